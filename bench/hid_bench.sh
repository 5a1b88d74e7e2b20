#!/usr/bin/env bash
# HID delivery: the wall time of tap, of a default swipe and of typing a
# 100-character text against the sum of their pauses, with probe (start-up,
# discovery and opening the client) as the floor, all in one run on the
# virtual simulator. Prints the time the tool adds per delivered message
# beyond its pauses and its start-up.
# Needs a Release build: bash scripts/build.sh build-bench
#   -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_BENCHMARKS=ON -DGLIMRA_BUILD_TESTS=OFF
set -euo pipefail
dir=$(realpath "${1:-build-bench}")
kit="$dir/demo/Developer/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A developer directory of its own, so the demo device's hid.log stays small.
mkdir -p "$work/dev/VirtualSimulator" "$work/dev/Library/PrivateFrameworks/SimulatorKit.framework"
ln -s "$kit" "$work/dev/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit"
echo '{"devices": [{"udid": "BENCH", "state": "Booted"}]}' >"$work/dev/VirtualSimulator/devices.json"
run="env GLIMRA_DEVELOPER_DIR=$work/dev $dir/glimra"
# 100 characters, every one with a key; 13 of them shifted.
text='The Quick Brown Fox Jumps Over The Lazy Dog! 0123456789 pack my box with five dozen liquor jugs? OK.'

runs=${RUNS:-30}
# Each command's start is told as hyperfine reaches it: the whole run takes
# a minute or two, mostly the text's pauses (2.4 s a run).
echo "hid_bench: 3 warm-up runs and $runs timed runs of each of probe, tap, swipe and a 100-character text"
hyperfine -N --style basic --warmup 3 --runs "$runs" --export-json "$work/out.json" \
  -n probe "$run probe" \
  -n tap "$run tap 100 200 390 844" \
  -n swipe "$run swipe 10 20 300 600 390 844" \
  -n text "$run text '$text'" |
  while IFS= read -r line; do
    case $line in "Benchmark "*": "*) echo "hid_bench: timing ${line#*: }" ;; esac
  done
python3 - "$work/out.json" "$text" <<'PY'
import json, string, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
text = sys.argv[2]
shifted = sum(c in string.ascii_uppercase or c in '~!@#$%^&*()_+{}|:"<>?' for c in text)
probe = r["probe"]["median"] * 1e3
print(f"probe  median {probe:8.3f} ms   (start-up floor)")
# name, messages, pauses in ms
for name, messages, pauses in (("tap", 2, 60.0), ("swipe", 20, 18 * 16.666),
                               ("text", 2 * len(text) + 2 * shifted, len(text) * 24.0)):
    wall = r[name]["median"] * 1e3
    extra = wall - probe - pauses
    print(f"{name:6s} median {wall:8.3f} ms   pauses {pauses:8.3f} ms   "
          f"beyond pauses and start-up {extra:7.3f} ms = {extra / messages:6.3f} ms per message ({messages} messages)")
PY

# One delivery on its own, from the device's log: the time between two
# messages that have no pause between them (Shift down and the key down,
# the key up and Shift up), over one more run of the text.
rm -f "$work/dev/VirtualSimulator/BENCH/hid.log"
echo "hid_bench: one more run of the text, for the gaps between messages in hid.log"
$run text "$text"
python3 - "$work/dev/VirtualSimulator/BENCH/hid.log" <<'PY'
import statistics, struct, sys
events = []
for line in open(sys.argv[1]):
    t, hex = line.split()
    usage, direction = struct.unpack_from("<II", bytes.fromhex(hex), 48)
    events.append((int(t), usage, direction))
gaps = [(b[0] - a[0]) / 1e6 for a, b in zip(events, events[1:])
        if (a[1], a[2]) == (0xE1, 1) or (b[1], b[2]) == (0xE1, 2)]
print(f"one delivery (back to back in hid.log): median {statistics.median(gaps):.3f} ms, "
      f"max {max(gaps):.3f} ms over {len(gaps)}")
PY
