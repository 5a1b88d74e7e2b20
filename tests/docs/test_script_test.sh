#!/usr/bin/env bash
# scripts/test.sh with stand-ins for the set-up, the build, fuzz and tsan
# scripts, ctest and npm: the stages' output goes to their logs, not the
# terminal; each test stage shows ctest's summary and the reason of each
# skipped test; a failed stage shows its status and the end of its log, the
# later stages still run, and the last line names the failed stages.
#
# Usage: test_script_test.sh TEST_SCRIPT
# shellcheck disable=SC2016 # the stand-ins' own code is in single quotes
set -u
script=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL  $1"
  [ ! -s "$tmp/out" ] || sed 's/^/      stdout: /' "$tmp/out"
  failures=$((failures + 1))
}

repo=$tmp/repo
mkdir -p "$repo/scripts" "$tmp/bin"
cp "$script" "$repo/scripts/test.sh"
printf '#!/bin/sh\n' >"$repo/scripts/setup-debian.sh"
# Every stand-in prints 30 numbered lines of its own on both streams, and
# fails with status 5 when STANDIN_FAIL names it.
cat >"$tmp/lines" <<'EOF_LINES'
for i in $(seq 1 30); do echo "$STANDIN line $i"; echo "$STANDIN warning $i" >&2; done
if [ "${STANDIN_FAIL-}" = "$STANDIN" ]; then echo "error: the last words of $STANDIN" >&2; exit 5; fi
EOF_LINES
standin() { # NAME PATH [MORE]: a stand-in script at PATH
  { echo '#!/usr/bin/env bash'; echo "STANDIN=$1"; cat "$tmp/lines"; echo "${3-}"; } >"$2"
  chmod +x "$2"
}
standin "build $*" "$repo/scripts/build.sh"
sed -i 's/^STANDIN=build .*/STANDIN="build $2"/' "$repo/scripts/build.sh"
standin fuzz "$repo/scripts/fuzz.sh" 'echo "fuzz_numbers: ok, 12 runs in ${1}s"'
standin tsan "$repo/scripts/tsan.sh" 'ctest --preset tsan'
# ctest: its preset's folder gets a LastTest.log with one passed and one
# skipped test, as ctest writes it; then its summary.
standin ctest "$tmp/bin/ctest" '
case $2 in default) dir=build ;; *) dir=build-$2 ;; esac
mkdir -p "$dir/Testing/Temporary"
cat >"$dir/Testing/Temporary/LastTest.log" <<EOF_LOG
1/2 Testing: Passes.Always
1/2 Test: Passes.Always
Output:
[ RUN      ] Passes.Always
[       OK ] Passes.Always (0 ms)
<end of output>
2/2 Testing: DeadFrames.OnlyWithLeaks
2/2 Test: DeadFrames.OnlyWithLeaks
Output:
[ RUN      ] DeadFrames.OnlyWithLeaks
/src/tests/unit/sanitizers_test.cpp:35: Skipped
no leak checker in this build
[  SKIPPED ] DeadFrames.OnlyWithLeaks (0 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] DeadFrames.OnlyWithLeaks
<end of output>
EOF_LOG
echo "100% tests passed, 0 tests failed out of 2 ($2)"'
sed -i 's/^STANDIN=ctest$/STANDIN="ctest $2"/' "$tmp/bin/ctest"
# npm, in mcp/: node's test runner closes with its counts.
mkdir -p "$repo/mcp"
standin "npm" "$tmp/bin/npm" '[ "$1" != test ] || printf "# pass 2\n# fail 0\n"'
sed -i 's/^STANDIN=npm$/STANDIN="npm $1"/' "$tmp/bin/npm"

run() { # [STANDIN_FAIL]: runs the copy from elsewhere; sets status
  rm -rf "$repo/build" "$repo/build-asan" "$repo/build-tsan"
  (cd "$tmp" && PATH=$tmp/bin:$PATH STANDIN_FAIL=${1-} FUZZ_SECONDS=3 bash "$repo/scripts/test.sh") >"$tmp/out" 2>&1
  status=$?
}

# All pass: one line per stage and its summary, the skipped test's reason
# under each test stage, no stage's own lines, and each stage's log whole.
run
if [ "$status" -ne 0 ] || [ "$(tail -n 1 "$tmp/out")" != "== test.sh: all stages passed" ]; then
  fail "all pass: status $status, or not the last line of a pass"
fi
if grep -q ' \(line\|warning\) [0-9]' "$tmp/out"; then fail "all pass: a stage's output reached the terminal"; fi
if [ "$(grep -c '^   skipped: DeadFrames.OnlyWithLeaks: no leak checker in this build$' "$tmp/out")" -ne 3 ]; then
  fail "all pass: the skipped test's reason is not shown under each of the three test stages"
fi
for summary in "100% tests passed, 0 tests failed out of 2 (default)" "100% tests passed, 0 tests failed out of 2 (asan)" \
  "100% tests passed, 0 tests failed out of 2 (tsan)" "fuzz_numbers: ok, 12 runs in 3s" "== fuzz targets, 3 s each" \
  "# pass 2" "# fail 0"; do
  grep -qF -- "$summary" "$tmp/out" || fail "all pass: no '$summary'"
done
for log in plain-build plain-tests mcp fuzz tsan asan-build asan-tests; do
  count=$(grep -c ' \(line\|warning\) [0-9]' "$repo/build/test-logs/$log.log" 2>/dev/null)
  if [ "${count:-0}" -lt 60 ]; then
    fail "all pass: build/test-logs/$log.log lacks its stage's output"
  fi
done
if [ "$(grep -c '^== ' "$tmp/out")" -ne 8 ]; then fail "all pass: not one line per stage and the last"; fi

# A failed build: its status and the end of its log (its last lines, not
# its first), the stages after it still run, and the last line names it.
run "build asan"
if [ "$status" -ne 1 ] || [ "$(tail -n 1 "$tmp/out")" != "== test.sh: FAILED: ASan+UBSan build" ]; then
  fail "a failed build: status $status, or the last line does not name it"
fi
if ! grep -q 'FAILED with status 5 .*build/test-logs/asan-build.log' "$tmp/out" ||
  ! grep -q 'error: the last words of build asan' "$tmp/out" || grep -q 'build asan line 1$' "$tmp/out"; then
  fail "a failed build: no status, or not the end of its log"
fi
grep -qF "out of 2 (asan)" "$tmp/out" || fail "a failed build: the stage after it did not run"

# Two failed stages, both named in order.
run "ctest default"
run_tsan=$(grep -c 'out of 2 (tsan)' "$tmp/out")
if [ "$status" -ne 1 ] || [ "$(tail -n 1 "$tmp/out")" != "== test.sh: FAILED: plain tests" ] || [ "$run_tsan" -ne 1 ]; then
  fail "failed tests: status $status, or the last line does not name them"
fi

if [ "$failures" -eq 0 ]; then echo "test.sh: all checks pass"; fi
[ "$failures" -eq 0 ]
