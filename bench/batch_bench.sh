#!/usr/bin/env bash
# A batch against single calls: the time per tap and per typed character
# beyond the command's own pauses (60 ms for a tap, 24 ms for a character),
# medians of 100, on both transports of the virtual simulator. A single call
# pays start-up, discovery and the opening of its channel each time (on the
# CoreDevice transport also the probe, its 200 ms tail and the 80 ms drain);
# a batch line pays only the delivery of its messages and the round trip of
# the line and its answer through two pipes.
# Needs a Release build: cmake --preset bench && cmake --build --preset bench
# (bench/batch_bench.sh [BUILD_DIR], build-bench by default).
set -euo pipefail
dir=${1:-build-bench}
# Said before anything runs, in place of hyperfine's "No such file".
if [ ! -x "$dir/glimra" ] || [ ! -e "$dir/demo/Developer/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit" ]; then
  echo "batch_bench: no bench build in $dir ($dir/glimra and its virtual simulator): build it from the repository's root with" >&2
  echo "  cmake --preset bench && cmake --build --preset bench" >&2
  exit 1
fi
dir=$(realpath "$dir")
kit="$dir/demo/Developer/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-100}

# One developer directory per transport: the legacy device has no guest HID
# daemon; the CoreDevice one has the virtual daemon with its default delays.
for transport in legacy coredevice; do
  mkdir -p "$work/$transport/VirtualSimulator" "$work/$transport/Library/PrivateFrameworks/SimulatorKit.framework"
  ln -s "$kit" "$work/$transport/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit"
  extra=""
  [ "$transport" = coredevice ] && extra=', "dtuhid": {}'
  echo "{\"devices\": [{\"udid\": \"BENCH\", \"state\": \"Booted\"$extra}]}" >"$work/$transport/VirtualSimulator/devices.json"
done

for transport in legacy coredevice; do
  run="env GLIMRA_DEVELOPER_DIR=$work/$transport GLIMRA_HID=$transport $dir/glimra"
  echo "batch_bench: $transport: $runs single calls each of tap and text a (3 warm-up runs)"
  hyperfine -N --style none --warmup 3 --runs "$runs" --export-json "$work/$transport-single.json" \
    -n tap "$run tap 100 200 390 844" -n text "$run text a" >/dev/null
  echo "batch_bench: $transport: one batch of $runs taps and $runs lines of text a, each line timed to its answer"
  python3 - "$dir/glimra" "$work/$transport" "$transport" "$runs" "$work/$transport-batch.json" <<'PY'
import json, os, subprocess, sys, time
glimra, developer, transport, runs, out = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
env = dict(os.environ, GLIMRA_DEVELOPER_DIR=developer, GLIMRA_HID=transport)
p = subprocess.Popen([glimra, "batch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, bufsize=0)

def timed(line):
    start = time.perf_counter()
    p.stdin.write(line.encode() + b"\n")
    answer = p.stdout.readline()
    assert answer == b"ok\n", (line, answer)
    return time.perf_counter() - start

timed("probe")  # the session's opening, which a batch pays once
for _ in range(3):
    timed("tap 100 200 390 844"), timed("text a")
times = {"tap": [timed("tap 100 200 390 844") for _ in range(runs)],
         "text": [timed("text a") for _ in range(runs)]}
p.stdin.close()
assert p.wait() == 0
json.dump(times, open(out, "w"))
PY
done

python3 - "$work" "$runs" <<'PY'
import json, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
pauses = {"tap": 60.0, "text": 24.0}
print(f"beyond the pauses (tap 60 ms, one character 24 ms), medians of {runs}, in ms:")
print(f"{'transport':11s} {'command':8s} {'single call':>12s} {'batch line':>11s} {'ratio':>7s}")
for transport in ("legacy", "coredevice"):
    single = {r["command"]: r["median"] * 1e3 for r in json.load(open(f"{work}/{transport}-single.json"))["results"]}
    batch = {k: statistics.median(v) * 1e3 for k, v in json.load(open(f"{work}/{transport}-batch.json")).items()}
    for command in ("tap", "text"):
        s, b = single[command] - pauses[command], batch[command] - pauses[command]
        print(f"{transport:11s} {command:8s} {s:12.3f} {b:11.3f} {s / b:7.1f}")
PY
