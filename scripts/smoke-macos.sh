#!/usr/bin/env bash
# Live smoke test: glimra against the booted iOS Simulator of this Mac.
#
#   bash scripts/smoke-macos.sh                          # the glimra it finds
#   GLIMRA=build/glimra bash scripts/smoke-macos.sh      # this one
#
# Without GLIMRA it runs the installed glimra on PATH, else the install
# script's build (build-install/glimra), else build/glimra, and it says which.
# Needs a booted device (xcrun simctl list devices available, then xcrun
# simctl boot UDID) and python3 (part of Xcode's tools). First it waits,
# retrying axtree for up to GLIMRA_SMOKE_WAIT seconds (20), until the
# frontmost app's element has children: right after a boot or an app launch
# the tree can be empty for a while. When the element is still bare, it
# turns accessibility on in the device (a fresh simulator may keep it off):
# it writes AccessibilityEnabled and ApplicationAccessibilityEnabled in
# com.apple.Accessibility with xcrun simctl spawn, on GLIMRA_DEVICE or else
# the booted device, relaunches Settings and waits up to
# GLIMRA_SMOKE_WAIT_AFTER_DEFAULTS seconds (60) more. Then it runs probe, a
# tap, a text, a key and axtree, and checks each one's exit status and the
# form of its output. Last it prints the median wall time of
# GLIMRA_SMOKE_RUNS runs (5) of probe, the tap, the text and axtree. It
# sends real input: a tap on the status bar (which scrolls a list to the
# top), the text "glimra" to whatever has focus, and Escape. Not part of the
# test suite; it prints one line per check and ends with 0 when all pass.
set -u
repo=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${GLIMRA:-}" ]; then
  glimra=$GLIMRA from="GLIMRA"
elif glimra=$(command -v glimra); then
  from="the installed glimra, on PATH"
elif [ -x "$repo/build-install/glimra" ]; then
  glimra=$repo/build-install/glimra from="the install script's build"
elif [ -x "$repo/build/glimra" ]; then
  glimra=$repo/build/glimra from="the build folder"
else
  echo "smoke: no glimra on PATH, in build-install/ or in build/ (install it, build it, or set GLIMRA)" >&2
  exit 1
fi
if [ ! -x "$glimra" ]; then
  echo "smoke: no glimra at $glimra (build it, or set GLIMRA)" >&2
  exit 1
fi
if ! command -v python3 >/dev/null; then
  echo "smoke: python3 is needed to check the axtree document" >&2
  exit 1
fi
echo "smoke: running $glimra ($from)"

wait_seconds=${GLIMRA_SMOKE_WAIT:-20}
wait_after_defaults=${GLIMRA_SMOKE_WAIT_AFTER_DEFAULTS:-60}
runs=${GLIMRA_SMOKE_RUNS:-5}
device=${GLIMRA_DEVICE:-booted}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# wait_for_tree SECONDS [SINCE]: retries axtree for up to SECONDS until its
# document's root has children, and says how long that took (since SINCE,
# when given). Ends with 0 when ready, 1 when the root stayed bare, 2 on
# anything else.
wait_for_tree() {
  python3 - "$glimra" "$1" "${2:-}" <<'PY'
import json, subprocess, sys, time
glimra, limit, since = sys.argv[1], float(sys.argv[2]), sys.argv[3]
start = time.monotonic()
while True:
    run = subprocess.run([glimra, "axtree"], capture_output=True)
    bare = False
    try:
        tree = json.loads(run.stdout)
        root = tree.get("root")
        if root:
            count = len(root["children"])
            state = "1 child" if count == 1 else f"{count} children"
            bare = run.returncode == 0 and count == 0
        else:
            state = f"error {tree.get('error')!r}"
        ready = run.returncode == 0 and bool(root) and count > 0
    except (ValueError, TypeError, KeyError, AttributeError):
        state, ready = f"status {run.returncode}, output {run.stdout[:80]!r}, stderr {run.stderr[:200]!r}", False
    waited = time.monotonic() - start
    if ready:
        print(f"ok    the accessibility tree has children {waited:.1f} s after {since}" if since else
              f"ok    the accessibility tree has children after {waited:.1f} s")
        sys.exit(0)
    if waited >= limit:
        # A bare element after the first wait is a step on the way, not yet a failure.
        print(f"{'note' if bare and not since else 'FAIL'}  the accessibility tree had no children within {limit:g} s"
              + (f" of {since}" if since else "") + f" (last: {state})")
        sys.exit(1 if bare else 2)
    time.sleep(1)
PY
}

# A fresh simulator may keep accessibility off, and then the app's element
# stays bare: the two settings that turn it on, and Settings relaunched to
# read them.
turn_accessibility_on() {
  local key
  echo "note  turning accessibility on in $device: AccessibilityEnabled and ApplicationAccessibilityEnabled in com.apple.Accessibility, then Settings relaunched"
  for key in AccessibilityEnabled ApplicationAccessibilityEnabled; do
    if ! xcrun simctl spawn "$device" defaults write com.apple.Accessibility "$key" -bool true; then
      echo "FAIL  xcrun simctl spawn $device defaults write com.apple.Accessibility $key -bool true"
      return 1
    fi
  done
  # Settings may not be running: nothing to end then.
  xcrun simctl terminate "$device" com.apple.Preferences 2>/dev/null
  if ! xcrun simctl launch "$device" com.apple.Preferences >/dev/null; then
    echo "FAIL  xcrun simctl launch $device com.apple.Preferences"
    return 1
  fi
}

wait_for_tree "$wait_seconds"
case $? in
  0) ;;
  1)
    turn_accessibility_on || exit 1
    wait_for_tree "$wait_after_defaults" "turning accessibility on" || exit 1
    ;;
  *) exit 1 ;;
esac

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
            count = len(node["children"])
            print(f"      screen {screen[0]:g} x {screen[1]:g}, app {node['label']!r} with {count} "
                  + ("child" if count == 1 else "children"))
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
