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
# form of its output, and prints the median wall time of GLIMRA_SMOKE_RUNS
# runs (5) of probe, the tap, the text and axtree. It sends real input: a
# tap on the status bar (which scrolls a list to the top), the text
# "glimra" to whatever has focus, and Escape.
#
# Then the rows, which prove that input lands, not only that it was sent:
# one per input channel, GLIMRA_HID unset, "legacy" and "coredevice", each
# on a fresh boot of the device (shutdown, boot, bootstatus -b, Settings
# launched, the tree awaited as above), since the guest's HID daemon, once
# started, stays for the boot and changes what the legacy channel reaches.
# Each row finds Settings' search field in axtree, taps its centre, types
# "glimra", reads the field's value back from axtree (for up to
# GLIMRA_SMOKE_READ_WAIT seconds, 10), prints the text read and the median
# time of GLIMRA_SMOKE_RUNS runs of probe, the tap and the text. With
# GLIMRA_SMOKE_DEVICE_HUB=1 (Xcode 27) the three rows run again with Device
# Hub attached: it is opened (open -b com.apple.dt.Devices) after the boot,
# and the row waits up to GLIMRA_SMOKE_HUB_WAIT seconds (60) for the guest's
# com.apple.coredevice.dtuhidd.active to read 1. The verdict: the unset row
# must land at least once, and wherever a forced row landed, the unset row
# of the same Device Hub setting must land too. GLIMRA_SMOKE_ROWS=none
# skips the rows (and their reboots). Not part of the test suite; it prints
# one line per check and ends with 0 when all pass.
set -u
repo=$(cd "$(dirname "$0")/.." && pwd)
rows=${GLIMRA_SMOKE_ROWS:-all}
case $rows in
  all | none) ;;
  *)
    echo "smoke: GLIMRA_SMOKE_ROWS is all or none, not $rows" >&2
    exit 1
    ;;
esac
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
device_hub=${GLIMRA_SMOKE_DEVICE_HUB:-0}
hub_wait=${GLIMRA_SMOKE_HUB_WAIT:-60}
read_wait=${GLIMRA_SMOKE_READ_WAIT:-10}
# Between the tap and the text: the field takes focus and the keyboard
# comes up in an animation of its own.
focus_wait=${GLIMRA_SMOKE_FOCUS_WAIT:-1}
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

# tree_ready: waits for the frontmost app's tree to have children; when the
# root stays bare, turns accessibility on in the device and waits again.
tree_ready() {
  wait_for_tree "$wait_seconds"
  case $? in
    0) ;;
    1)
      turn_accessibility_on || return 1
      wait_for_tree "$wait_after_defaults" "turning accessibility on" || return 1
      ;;
    *) return 1 ;;
  esac
}

tree_ready || exit 1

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

# --- The rows: does input land, on each channel, on a fresh boot? ---

# The guest's own notify state of its HID daemon: 1 once it started in this
# boot. Only the guest sees it; the host's notify center reads 0.
DAEMON_FLAG=com.apple.coredevice.dtuhidd.active
daemon_flag() {
  local value
  value=$(xcrun simctl spawn "$device" notifyutil -g "$DAEMON_FLAG" 2>/dev/null) || {
    echo "unreadable"
    return
  }
  echo "${value##* }"
}

# Device Hub attaches the guest HID daemon to every booted device; it is
# opened for each row that wants it (again after each boot) and left open:
# quitting it would shut the device down.
attach_device_hub() {
  local start=$SECONDS flag
  if ! open -b com.apple.dt.Devices; then
    echo "FAIL  open -b com.apple.dt.Devices"
    return 1
  fi
  while :; do
    flag=$(daemon_flag)
    if [ "$flag" = 1 ]; then
      echo "ok    Device Hub attached: $DAEMON_FLAG reads 1 after $((SECONDS - start)) s"
      return 0
    fi
    if [ $((SECONDS - start)) -ge "$hub_wait" ]; then
      echo "note  Device Hub opened, but $DAEMON_FLAG still reads $flag after $hub_wait s: the row runs as it is"
      return 0
    fi
    sleep 1
  done
}

# fresh_boot: the device shut down, booted and waited for.
fresh_boot() {
  # A device that is already shut down says so and is left as it is.
  xcrun simctl shutdown "$device" >/dev/null 2>&1
  if ! xcrun simctl boot "$device"; then
    echo "FAIL  xcrun simctl boot $device"
    return 1
  fi
  if ! xcrun simctl bootstatus "$device" -b >/dev/null; then
    echo "FAIL  xcrun simctl bootstatus $device -b"
    return 1
  fi
}

# launch_settings: Settings in front, with its tree.
launch_settings() {
  if ! xcrun simctl launch "$device" com.apple.Preferences >/dev/null; then
    echo "FAIL  xcrun simctl launch $device com.apple.Preferences"
    return 1
  fi
  tree_ready
}

# land TRANSPORT HUB: on the current boot, with GLIMRA_HID unset or set to
# TRANSPORT, taps Settings' search field, types a word and reads it back;
# then times probe, the tap and the text. Appends "HUB TRANSPORT yes|no
# ok|failed" (landed; the timed runs) to the results, and ends with 0.
land() {
  python3 - "$glimra" "$1" "$2" "$runs" "$focus_wait" "$read_wait" "$scratch/results" <<'PY'
import json, os, statistics, subprocess, sys, time
glimra, transport, hub, runs, focus_wait, read_wait, results = sys.argv[1:8]
runs, focus_wait, read_wait = int(runs), float(focus_wait), float(read_wait)
WORD = "glimra"
label = f"{transport}, {hub} Device Hub"
env = dict(os.environ)
env.pop("GLIMRA_HID", None)
if transport != "unset":
    env["GLIMRA_HID"] = transport

def glimra_run(*args):
    return subprocess.run([glimra, *map(str, args)], capture_output=True, env=env)

def said(run):
    return f"status {run.returncode}" + (f", {run.stderr.decode(errors='replace').strip()}" if run.stderr else "")

def elements(node):
    yield node
    for child in node.get("children", []):
        yield from elements(child)

def tree():
    try:
        doc = json.loads(glimra_run("axtree").stdout)
        return doc if isinstance(doc, dict) and doc.get("root") else None
    except ValueError:
        return None

def is_text_field(e):
    return e["role"] in ("AXSearchField", "AXTextField")

# Settings' search field: a search field by role, or a text field that
# says "search" in its label, identifier or (as a placeholder) value.
def search_field(doc):
    for e in elements(doc["root"]):
        words = " ".join((e["label"], e["identifier"], e["value"])).lower()
        if e["role"] == "AXSearchField" or (e["role"] == "AXTextField" and "search" in words):
            return e
    return None

def record(landed, timed_ok=True):
    with open(results, "a") as f:
        f.write(f"{hub} {transport} {'yes' if landed else 'no'} {'ok' if timed_ok else 'failed'}\n")
    sys.exit(0)

doc = tree()
field = search_field(doc) if doc else None
if not field:
    seen = [f"{e['role']} {e['label']!r}" for e in elements(doc["root"]) if is_text_field(e)] if doc else []
    print(f"FAIL  {label}: no search field in Settings' tree"
          + (f" (text fields: {', '.join(seen[:5])})" if seen else " (no text field at all)"))
    record(False)
origin = doc["root"]["frame"]
fx, fy, fw, fh = field["frame"]
x, y = fx + fw / 2 - origin[0], fy + fh / 2 - origin[1]
width, height = doc["screen"]
print(f"note  {label}: search field {field['role']} {field['label']!r}, tapping its centre {x:g} {y:g} in {width:g} x {height:g}")
tap = glimra_run("tap", x, y, width, height)
typed = None
if tap.returncode == 0:
    time.sleep(focus_wait)
    typed = glimra_run("text", WORD)
if tap.returncode != 0 or typed.returncode != 0:
    failed, run = ("tap", tap) if tap.returncode != 0 else ("text", typed)
    print(f"row   {label}: the {failed} ended with {said(run)}: did not land")
    record(False)

# The field's value once the word is in it, or the last value read.
value, landed, start = None, False, time.monotonic()
while True:
    doc = tree()
    now = search_field(doc) if doc else None
    if now and not (now["role"] == field["role"] and now["label"] == field["label"]):
        now = None
    # A field that gave way to another (the bar's own editor) may hold the word.
    holder = now or next((e for e in elements(doc["root"]) if WORD in e["value"].lower()), None) if doc else None
    if holder is not None:
        value = holder["value"]
        landed = WORD in value.lower()
    if landed or time.monotonic() - start >= read_wait:
        break
    time.sleep(0.5)
read = "nothing (no search field)" if value is None else repr(value)
print(f"row   {label}: typed {WORD!r}, read back {read}: {'landed' if landed else 'did not land'}")

# Each command's wall time on this channel, as a caller sees it.
timed_ok = True
for args in (["probe"], ["tap", x, y, width, height], ["text", WORD]):
    times = []
    for _ in range(runs):
        begin = time.monotonic()
        run = glimra_run(*args)
        times.append(time.monotonic() - begin)
        if run.returncode != 0:
            print(f"FAIL  {label}: time {args[0]}: {said(run)}")
            timed_ok = False
            break
    else:
        if runs:
            print(f"time  {label}: {args[0]:<6} median {statistics.median(times) * 1000:7.1f} ms of {runs} runs")
record(landed, timed_ok)
PY
}

# row TRANSPORT HUB: one row on a fresh boot.
row() {
  local transport=$1 hub=$2
  echo "row   $transport, $hub Device Hub: a fresh boot of $device"
  if ! fresh_boot || { [ "$hub" = with ] && ! attach_device_hub; } || ! launch_settings; then
    echo "$hub $transport no ok" >>"$scratch/results"
    failures=$((failures + 1))
    return
  fi
  echo "note  $DAEMON_FLAG reads $(daemon_flag) before the row's input"
  land "$transport" "$hub"
  echo "note  $DAEMON_FLAG reads $(daemon_flag) after it"
}

# The verdict over the rows, and a table of them.
verdict() {
  python3 - "$scratch/results" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
settings = list(dict.fromkeys(r[0] for r in rows))
landed = {(r[0], r[1]): r[2] == "yes" for r in rows}
print("rows  Device Hub  unset  legacy  coredevice")
for hub in settings:
    print((f"      {hub:<10}  " + "  ".join(f"{'yes' if landed.get((hub, t)) else 'no':<{len(t)}}"
                                          for t in ("unset", "legacy", "coredevice"))).rstrip())
problems = [f"the timed runs of {r[1]}, {r[0]} Device Hub failed" for r in rows if r[3] != "ok"]
if not any(landed.get((hub, "unset")) for hub in settings):
    problems.append("the unset row never landed")
for hub in settings:
    forced = [t for t in ("legacy", "coredevice") if landed.get((hub, t))]
    if forced and not landed.get((hub, "unset")):
        problems.append(f"{' and '.join(forced)} landed {hub} Device Hub, the unset row did not")
for p in problems:
    print(f"FAIL  {p}")
if not problems:
    print("ok    the unset row landed, and wherever a forced row landed")
sys.exit(1 if problems else 0)
PY
}

if [ "$rows" = all ]; then
  # Every row on the same device, by its UDID: a shut-down device is no
  # longer "booted".
  if [ "$device" = booted ]; then
    device=$(xcrun simctl list -j devices booted | python3 -c '
import json, sys
booted = [d["udid"] for ds in json.load(sys.stdin)["devices"].values() for d in ds if d.get("state") == "Booted"]
print(booted[0] if booted else "")')
    if [ -z "$device" ]; then
      echo "FAIL  the rows: no booted device to reboot"
      exit 1
    fi
  fi
  export GLIMRA_DEVICE=$device
  settings=without
  if [ "$device_hub" = 1 ]; then
    settings="without with"
    echo "note  expected on Xcode 27: without Device Hub the flag reads 0 before each row's input and all"
    echo "      three rows read back 'glimra' (nothing started the guest's HID daemon before, so the legacy"
    echo "      channel still works); the unset and coredevice rows leave the flag at 1. With Device Hub the"
    echo "      flag reads 1 first, the unset and coredevice rows read back 'glimra', and the legacy row most"
    echo "      likely reads back nothing (public reports disagree on whether its keys still land). A word"
    echo "      with its first letters missing means the daemon dropped events before its services were"
    echo "      active: the wait after its reply is too short for this guest."
  fi
  : >"$scratch/results"
  for hub in $settings; do
    for transport in unset legacy coredevice; do
      row "$transport" "$hub"
    done
  done
  verdict || failures=$((failures + 1))
fi

if [ "$failures" -eq 0 ]; then
  echo "smoke: all checks pass"
else
  echo "smoke: $failures check(s) failed"
fi
[ "$failures" -eq 0 ]
