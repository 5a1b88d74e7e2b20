#!/usr/bin/env bash
# Builds the fuzz targets (the preset fuzz, in build-fuzz) and runs each for
# SECONDS (default 60) from its seed corpus in fuzz/corpus/<target>/:
# scripts/fuzz.sh [SECONDS]
# Fails on a crash, a sanitizer report or a failed check; the input that
# did it is kept in build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
# The fuzz preset's folder.
dir=build-fuzz

bash scripts/build.sh --preset fuzz
# The targets that fuzz/CMakeLists.txt defines, as its configure wrote them.
mapfile -t targets <"$dir/fuzz/targets.txt"

# The targets run side by side; new inputs go to a scratch corpus in the
# build folder, so the committed seeds stay as they are.
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t" "$dir/artifacts/$t"
  "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$t/" "$dir/corpus/$t" "fuzz/corpus/$t" >"$dir/fuzz_$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/fuzz_$t.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz_$t: ok, $runs runs in ${seconds}s"
  else
    echo "fuzz_$t: FAILED (log $dir/fuzz_$t.log)"
    tail -n 40 "$dir/fuzz_$t.log"
    status=1
  fi
done
exit $status
