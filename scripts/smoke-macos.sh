#!/usr/bin/env bash
# Live smoke test: glimra against the booted iOS Simulator of this Mac.
#
#   bash scripts/smoke-macos.sh                          # runs build/glimra
#   GLIMRA=~/.local/bin/glimra bash scripts/smoke-macos.sh
#
# Needs a booted device (xcrun simctl boot NAME, or Simulator.app) and
# python3 (part of Xcode's tools). First it waits, retrying axtree for up to
# GLIMRA_SMOKE_WAIT seconds (60), until the frontmost app's element has
# children: right after a boot or an app launch the tree can be empty for a
# while. Then it runs probe, a tap, a text, a key and axtree, and checks each
# one's exit status and the form of its output. Last it prints the median
# wall time of GLIMRA_SMOKE_RUNS runs (5) of probe, the tap, the text and
# axtree. It sends real input: a tap on the status bar (which scrolls a list
# to the top), the text "glimra" to whatever has focus, and Escape. Not part
# of the test suite; it prints one line per check and ends with 0 when all
# pass.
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

wait_seconds=${GLIMRA_SMOKE_WAIT:-60}
runs=${GLIMRA_SMOKE_RUNS:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# The tree is ready when axtree prints a document whose root has children.
python3 - "$glimra" "$wait_seconds" <<'PY' || exit 1
import json, subprocess, sys, time
glimra, limit = sys.argv[1], float(sys.argv[2])
start = time.monotonic()
while True:
    run = subprocess.run([glimra, "axtree"], capture_output=True)
    try:
        tree = json.loads(run.stdout)
        state = f"{len(tree['root']['children'])} children" if tree.get("root") else f"error {tree.get('error')!r}"
        ready = run.returncode == 0 and bool(tree.get("root")) and bool(tree["root"]["children"])
    except (ValueError, TypeError, KeyError, AttributeError):
        state, ready = f"status {run.returncode}, output {run.stdout[:80]!r}, stderr {run.stderr[:200]!r}", False
    waited = time.monotonic() - start
    if ready:
        print(f"ok    the accessibility tree has children after {waited:.1f} s")
        sys.exit(0)
    if waited >= limit:
        print(f"FAIL  the accessibility tree had no children within {limit:g} s (last: {state})")
        sys.exit(1)
    time.sleep(1)
PY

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

# Each command's wall time, as a caller sees it: the median of a few runs,
# every one of which must succeed.
if [ "$runs" -gt 0 ]; then
  python3 - "$glimra" "$runs" <<'PY' || failures=$((failures + 1))
import statistics, subprocess, sys, time
glimra, runs = sys.argv[1], int(sys.argv[2])
failed = False
for args in (["probe"], ["tap", "0.5", "0.02", "1", "1"], ["text", "glimra"], ["axtree"]):
    times = []
    for _ in range(runs):
        start = time.monotonic()
        run = subprocess.run([glimra, *args], capture_output=True)
        times.append(time.monotonic() - start)
        if run.returncode != 0:
            print(f"FAIL  time {' '.join(args)}: status {run.returncode}, stderr {run.stderr.decode(errors='replace').strip()!r}")
            failed = True
            break
    else:
        print(f"time  {' '.join(args):<22} median {statistics.median(times) * 1000:7.1f} ms of {runs} runs")
sys.exit(1 if failed else 0)
PY
fi

if [ "$failures" -eq 0 ]; then
  echo "smoke: all checks pass"
else
  echo "smoke: $failures check(s) failed"
fi
[ "$failures" -eq 0 ]
