#!/usr/bin/env bash
# The whole test suite from a fresh Debian 12 machine: installs what is
# missing, then builds and tests plainly, tests the MCP server (mcp/) over
# the plain build, runs the fuzz targets for a short
# while (FUZZ_SECONDS each, 20 by default), the thread tests under
# ThreadSanitizer, and the whole suite again with AddressSanitizer +
# UndefinedBehaviorSanitizer, each with its preset.
# Each stage's output goes to its log in build/test-logs/; what is shown is
# one line per stage, the tests' summary and the reason of every skipped
# test, and, when a stage fails, the end of its log. Every stage runs
# whatever failed before it; the last line names the stages that failed, or
# says that all passed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}
logs=build/test-logs
mkdir -p "$logs"
status=0
failed=""

# skipped DIR: each test that the last ctest run in DIR skipped, with the
# reason its GTEST_SKIP gave (the lines between gtest's "file:line: Skipped"
# and its "[  SKIPPED ]").
skipped() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, "Test: ") + 6); inside = 0; reason = ""; next }
    inside && /^\[  SKIPPED \] / {
      print "   skipped: " name ": " (reason == "" ? "(no reason given)" : reason)
      inside = 0
      next
    }
    inside { reason = reason (reason == "" ? "" : " ") $0; next }
    /: Skipped$/ { inside = 1 }
  ' "$log"
}

# stage NAME LOG TESTDIR COMMAND...: runs the command with its output in
# build/test-logs/LOG.log. TESTDIR is the build folder whose tests it runs,
# or "-".
stage() {
  local name=$1 log=$logs/$2.log tests=$3 start=$SECONDS code=0
  shift 3
  echo "== $name"
  [ "$tests" = - ] || rm -f "$tests/Testing/Temporary/LastTest.log"
  "$@" >"$log" 2>&1 || code=$?
  if [ "$code" -eq 0 ]; then
    echo "   passed in $((SECONDS - start)) s (output in $log)"
    # ctest's summary, the fuzz targets' one line each, node's test counts.
    grep -E '^[0-9]+% tests passed|^fuzz_[a-z_]+: |^# (pass|fail|skipped) ' "$log" | sed 's/^/   /' || true
  else
    status=1
    failed="$failed${failed:+; }$name"
    echo "   FAILED with status $code after $((SECONDS - start)) s; the end of $log:"
    tail -n 40 "$log" | sed 's/^/   /'
  fi
  [ "$tests" = - ] || skipped "$tests"
}

stage "plain build" plain-build - bash scripts/build.sh --preset default
stage "plain tests" plain-tests build ctest --preset default -j "$((jobs * 2))"
stage "MCP server (mcp/): npm ci, build, tests" mcp - bash -c 'cd mcp && npm ci --no-audit --no-fund && npm run build && npm test'
stage "fuzz targets, $fuzz_seconds s each" fuzz - bash scripts/fuzz.sh "$fuzz_seconds"
stage "ThreadSanitizer: the tests labelled tsan" tsan build-tsan bash scripts/tsan.sh
stage "ASan+UBSan build" asan-build - bash scripts/build.sh --preset asan
stage "ASan+UBSan tests" asan-tests build-asan ctest --preset asan -j "$((jobs * 2))"

if [ "$status" -eq 0 ]; then
  echo "== test.sh: all stages passed"
else
  echo "== test.sh: FAILED: $failed"
fi
exit $status
