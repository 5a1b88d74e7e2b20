#!/usr/bin/env bash
# Start-up: the tool's discovery-only path (a bare call, which ends with the
# usage text, against the demo device set) side by side with a minimal
# program that links the same libraries and loads the same CoreSimulator.
# Needs a Release build with benchmarks: cmake --preset bench && cmake
# --build --preset bench (bench/startup.sh [BUILD_DIR], build-bench by
# default).
set -euo pipefail
dir=${1:-build-bench}
# Said before anything runs, in place of hyperfine's "No such file".
if [ ! -x "$dir/glimra" ] || [ ! -x "$dir/bench/minimal_start" ] || [ ! -e "$dir/demo/Developer/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit" ]; then
  echo "startup: no bench build in $dir ($dir/glimra and its virtual simulator): build it from the repository's root with" >&2
  echo "  cmake --preset bench && cmake --build --preset bench" >&2
  exit 1
fi
dir=$(realpath "$dir")
demo="$dir/demo/Developer"
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
# The bare call ends with status 2 (after the usage text) by design: -i lets
# it count, and the warning hyperfine 1.15 then prints for each such command
# (it has no way to expect one status) is left out of what is shown.
status=0
hyperfine -N --warmup 20 --runs "${RUNS:-300}" -i --export-json "$out" \
  -n glimra "env GLIMRA_DEVELOPER_DIR=$demo $dir/glimra" \
  -n glimra-xcode-select "$dir/glimra" \
  -n minimal "env GLIMRA_DEVELOPER_DIR=$demo $dir/bench/minimal_start" >/dev/null 2>"$err" || status=$?
grep -v -e 'Warning: Ignoring non-zero exit code\.' -e '^[[:space:]]*$' "$err" >&2 || true
[ "$status" -eq 0 ] || exit "$status"
python3 - "$out" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
floor = r["minimal"]["median"]
for name in ("glimra", "glimra-xcode-select", "minimal"):
    m = r[name]["median"]
    print(f"{name:20s} median {m*1e3:7.3f} ms   {m/floor:5.3f} x minimal")
PY
