#!/usr/bin/env bash
# HID delivery: the wall time of tap and of a default swipe against the sum
# of their pauses, with probe (start-up, discovery and opening the client)
# as the floor, all in one run on the virtual simulator. Prints the time the
# tool adds per delivered message beyond its pauses and its start-up.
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

hyperfine -N --warmup 3 --runs "${RUNS:-30}" --export-json "$work/out.json" \
  -n probe "$run probe" \
  -n tap "$run tap 100 200 390 844" \
  -n swipe "$run swipe 10 20 300 600 390 844" >/dev/null
python3 - "$work/out.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
probe = r["probe"]["median"] * 1e3
print(f"probe  median {probe:8.3f} ms   (start-up floor)")
# name, messages, pauses in ms
for name, messages, pauses in (("tap", 2, 60.0), ("swipe", 20, 18 * 16.666)):
    wall = r[name]["median"] * 1e3
    extra = wall - probe - pauses
    print(f"{name:6s} median {wall:8.3f} ms   pauses {pauses:8.3f} ms   "
          f"beyond pauses and start-up {extra:7.3f} ms = {extra / messages:6.3f} ms per message ({messages} messages)")
PY
