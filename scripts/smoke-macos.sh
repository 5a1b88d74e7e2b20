#!/usr/bin/env bash
# Live smoke test: glimra against the booted iOS Simulator of this Mac.
#
#   bash scripts/smoke-macos.sh                          # runs build/glimra
#   GLIMRA=~/.local/bin/glimra bash scripts/smoke-macos.sh
#
# Needs a booted device (xcrun simctl boot NAME, or Simulator.app) and
# python3 (part of Xcode's tools). Runs probe, a tap, a text, a key and
# axtree, and checks each one's exit status and the form of its output. It
# sends real input: a tap on the status bar (which scrolls a list to the
# top), the text "glimra" to whatever has focus, and Escape. Not part of the
# test suite; it prints one line per check and ends with 0 when all pass.
set -u
glimra=${GLIMRA:-$(dirname "$0")/../build/glimra}
if [ ! -x "$glimra" ]; then
  echo "smoke: no glimra at $glimra (build it, or set GLIMRA)" >&2
  exit 1
fi
if ! command -v python3 >/dev/null; then
  echo "smoke: python3 is needed to check the axtree document" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# check NAME STATUS STDOUT ARGS...: runs glimra ARGS and compares its status,
# its standard output byte for byte, and an empty standard error.
check() {
  local name=$1 want_status=$2 want_out=$3
  shift 3
  "$glimra" "$@" >"$scratch/out" 2>"$scratch/err"
  local status=$?
  printf '%s' "$want_out" >"$scratch/want"
  if [ "$status" -eq "$want_status" ] && cmp -s "$scratch/out" "$scratch/want" && [ ! -s "$scratch/err" ]; then
    echo "ok    $name"
  else
    echo "FAIL  $name: status $status (want $want_status)"
    [ -s "$scratch/err" ] && sed 's/^/      stderr: /' "$scratch/err"
    cmp -s "$scratch/out" "$scratch/want" || sed 's/^/      stdout: /' "$scratch/out"
    failures=$((failures + 1))
  fi
}

check "probe prints ok" 0 $'ok\n' probe
check "tap on the status bar" 0 "" tap 0.5 0.02 1 1
check "text types a word" 0 "" text glimra
check "key presses Escape" 0 "" key esc

"$glimra" axtree >"$scratch/tree" 2>"$scratch/err"
status=$?
if python3 - "$scratch/tree" "$status" "$scratch/err" <<'PY'
import json, sys
path, status, err = sys.argv[1], int(sys.argv[2]), open(sys.argv[3]).read()
raw = open(path, "rb").read()
problems = []
if status != 0: problems.append(f"status {status}")
if err: problems.append(f"stderr {err.strip()!r}")
if raw.count(b"\n") != 1 or not raw.endswith(b"\n"): problems.append("not one line")
try:
    tree = json.loads(raw)
except ValueError as e:
    problems.append(f"not JSON: {e}")
    tree = None
if tree is not None:
    keys = list(tree) if isinstance(tree, dict) else []
    screen = tree.get("screen") if keys else None
    if not keys or keys[0] != "screen":
        problems.append("first key is not \"screen\"")
    elif not (isinstance(screen, list) and len(screen) == 2 and all(isinstance(v, (int, float)) for v in screen)):
        problems.append("\"screen\" is not two numbers")
    if "error" in tree:
        problems.append(f"the capture failed: {tree['error']}")
    elif keys != ["screen", "root"]:
        problems.append(f"keys {keys}")
    else:
        node = tree["root"]
        want = ["role", "label", "value", "identifier", "frame", "enabled", "actions", "children"]
        if list(node) != want:
            problems.append(f"root keys {list(node)}")
        else:
            print(f"      screen {screen[0]:g} x {screen[1]:g}, app {node['label']!r} with {len(node['children'])} children")
for p in problems:
    print(f"      {p}")
sys.exit(1 if problems else 0)
PY
then
  echo "ok    axtree prints one JSON document with \"screen\" and \"root\""
else
  echo "FAIL  axtree"
  failures=$((failures + 1))
fi

# A usage error, which sends nothing.
"$glimra" key nosuchkey >"$scratch/out" 2>"$scratch/err"
status=$?
if [ "$status" -eq 2 ] && [ ! -s "$scratch/out" ] && [ "$(cat "$scratch/err")" = "glimra: unknown-key nosuchkey" ]; then
  echo "ok    an unknown key ends with status 2"
else
  echo "FAIL  an unknown key: status $status, stderr $(cat "$scratch/err")"
  failures=$((failures + 1))
fi

if [ "$failures" -eq 0 ]; then
  echo "smoke: all checks pass"
else
  echo "smoke: $failures check(s) failed"
fi
[ "$failures" -eq 0 ]
