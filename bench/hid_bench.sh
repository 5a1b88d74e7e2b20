#!/usr/bin/env bash
# HID delivery over both transports, on one virtual device that has both
# channels: the wall time of tap, of a default swipe and of typing a
# 100-character text, with GLIMRA_HID=legacy and with GLIMRA_HID=coredevice,
# against the sum of their fixed waits, with each transport's probe
# (start-up, discovery and opening the channel) as its floor. Prints the
# time each transport adds per event beyond its waits and its start-up, the
# CoreDevice session's opening cost beyond the daemon's reply and the tail,
# and one event's own cost, from the device's logs.
# Needs a Release build: cmake --preset bench && cmake --build --preset bench
# (bench/hid_bench.sh [BUILD_DIR], build-bench by default). A figure beyond
# the waits that comes out below zero is noise of the machine, and is
# printed as "below the noise (-n ms)".
set -euo pipefail
dir=${1:-build-bench}
# Said before anything runs, in place of hyperfine's "No such file".
if [ ! -x "$dir/glimra" ] || [ ! -e "$dir/demo/Developer/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit" ]; then
  echo "hid_bench: no bench build in $dir ($dir/glimra and its virtual simulator): build it from the repository's root with" >&2
  echo "  cmake --preset bench && cmake --build --preset bench" >&2
  exit 1
fi
dir=$(realpath "$dir")
kit="$dir/demo/Developer/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A developer directory of its own, so the demo device's logs stay small.
# The daemon's reply delay is the virtual daemon's default, and subtracted.
reply_ms=5
mkdir -p "$work/dev/VirtualSimulator" "$work/dev/Library/PrivateFrameworks/SimulatorKit.framework"
ln -s "$kit" "$work/dev/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit"
printf '{"devices": [{"udid": "BENCH", "state": "Booted", "dtuhid": {"replyMs": %d}}]}\n' "$reply_ms" \
  >"$work/dev/VirtualSimulator/devices.json"
log=$work/dev/VirtualSimulator/BENCH
run="env GLIMRA_DEVELOPER_DIR=$work/dev"
# 100 characters, every one with a key; 13 of them shifted.
text='The Quick Brown Fox Jumps Over The Lazy Dog! 0123456789 pack my box with five dozen liquor jugs? OK.'

runs=${RUNS:-30}
# Each command's start is told as hyperfine reaches it: the whole run takes
# a few minutes, mostly the text's pauses (2.4 s a run, on each transport).
echo "hid_bench: 3 warm-up runs and $runs timed runs of each of probe, tap, swipe and a 100-character text, per transport"
benches=()
for transport in legacy coredevice; do
  benches+=(-n "$transport probe" "$run GLIMRA_HID=$transport $dir/glimra probe")
  benches+=(-n "$transport tap" "$run GLIMRA_HID=$transport $dir/glimra tap 100 200 390 844")
  benches+=(-n "$transport swipe" "$run GLIMRA_HID=$transport $dir/glimra swipe 10 20 300 600 390 844")
  benches+=(-n "$transport text" "$run GLIMRA_HID=$transport $dir/glimra text '$text'")
done
hyperfine -N --style basic --warmup 3 --runs "$runs" --export-json "$work/out.json" "${benches[@]}" |
  while IFS= read -r line; do
    case $line in "Benchmark "*": "*) echo "hid_bench: timing ${line#*: }" ;; esac
  done
python3 - "$work/out.json" "$text" "$reply_ms" <<'PY'
import json, string, sys
r = {x["command"]: x["median"] * 1e3 for x in json.load(open(sys.argv[1]))["results"]}
text, reply = sys.argv[2], float(sys.argv[3])
shifted = sum(c in string.ascii_uppercase or c in '~!@#$%^&*()_+{}|:"<>?' for c in text)
# The CoreDevice transport's own waits: the tail after the daemon's reply
# (inside its probe, the floor) and the drain after a command's last event.
TAIL, DRAIN = 200.0, 80.0
legacy_probe, core_probe = r["legacy probe"], r["coredevice probe"]


def beyond(ms, events=None):
    """A cost left after the waits: below zero it is the machine's noise, not a cost."""
    if ms < 0:
        return f"below the noise ({ms:.3f} ms)"
    return f"{ms:7.3f} ms" + (f" = {ms / events:6.3f} ms per event ({events} events)" if events else "")


print(f"probe  legacy      median {legacy_probe:8.3f} ms   (start-up floor)")
print(f"probe  coredevice  median {core_probe:8.3f} ms   (start-up floor; beyond the legacy probe, the reply "
      f"({reply:g} ms) and the tail, to open the session: {beyond(core_probe - legacy_probe - reply - TAIL)})")
# name, events, pauses in ms
for name, events, pauses in (("tap", 2, 60.0), ("swipe", 20, 18 * 16.666),
                             ("text", 2 * len(text) + 2 * shifted, len(text) * 24.0)):
    for transport, floor, waits in (("legacy", legacy_probe, 0.0), ("coredevice", core_probe, DRAIN)):
        wall = r[f"{transport} {name}"]
        extra = wall - floor - pauses - waits
        print(f"{name:6s} {transport:10s}  median {wall:8.3f} ms   pauses {pauses:8.3f} ms"
              + (f" + drain {DRAIN:g} ms" if waits else "")
              + f"   beyond those and start-up {beyond(extra, events)}")
PY

# One event on its own, from the device's logs: the time between two send
# calls with no pause between them (Shift down and the key down, the key up
# and Shift up), over one more run of the text on each transport.
rm -f "$log/hid.log" "$log/hid-shadowed.log" "$log/dtuhid.log" "$log/dtuhid.started"
echo "hid_bench: one more run of the text on each transport, for the gaps between events in the logs"
$run GLIMRA_HID=legacy "$dir/glimra" text "$text"
$run GLIMRA_HID=coredevice "$dir/glimra" text "$text"
python3 - "$log/hid.log" "$log/dtuhid.log" <<'PY'
import json, statistics, struct, sys
legacy = []
for line in open(sys.argv[1]):
    t, hex = line.split()
    usage, direction = struct.unpack_from("<II", bytes.fromhex(hex), 48)
    legacy.append((int(t), usage, direction))
core = []
for line in open(sys.argv[2]):
    t, peer, outcome, message = line.split(" ", 3)
    payload = json.loads(message)["payload"]
    if outcome != "probe":
        core.append((int(t), payload["usageCode"], payload["state"]))
core.sort()
for name, events in (("legacy", legacy), ("coredevice", core)):
    gaps = [(b[0] - a[0]) / 1e6 for a, b in zip(events, events[1:])
            if (a[1], a[2]) == (0xE1, 1) or (b[1], b[2]) == (0xE1, 2)]
    print(f"one event  {name:10s} (back to back in its log): median {statistics.median(gaps):.3f} ms, "
          f"max {max(gaps):.3f} ms over {len(gaps)}")
PY
