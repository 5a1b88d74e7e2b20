#!/usr/bin/env bash
# The whole test suite from a fresh Debian 12 machine: installs what is
# missing, then builds and tests plainly, runs the fuzz targets for a short
# while, the thread tests under ThreadSanitizer, and the whole suite again
# with AddressSanitizer + UndefinedBehaviorSanitizer, each with its preset.
# Every stage runs whatever failed before it; the last line names the
# stages that failed, or says that all passed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh

jobs=$(nproc)
status=0
failed=""
stage() {
  local name=$1
  shift
  echo "== $name"
  if ! "$@"; then
    status=1
    failed="$failed${failed:+; }$name"
  fi
}

stage "plain build" bash scripts/build.sh --preset default
stage "plain tests" ctest --preset default -j "$((jobs * 2))"
stage "MCP server (mcp/): npm ci, build, tests" bash -c 'cd mcp && npm ci --no-audit --no-fund && npm run build && npm test'
stage "fuzz targets, ${FUZZ_SECONDS:-20} s each" bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
stage "ThreadSanitizer: the tests labelled tsan" bash scripts/tsan.sh
stage "ASan+UBSan build" bash scripts/build.sh --preset asan
stage "ASan+UBSan tests" ctest --preset asan -j "$((jobs * 2))"

if [ "$status" -eq 0 ]; then
  echo "== test.sh: all stages passed"
else
  echo "== test.sh: FAILED: $failed"
fi
exit $status
