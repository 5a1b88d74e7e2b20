#!/usr/bin/env bash
# The whole test suite from a fresh Debian 12 machine: installs what is
# missing, then builds and tests plainly, runs the fuzz targets for a short
# while, the thread tests under ThreadSanitizer, and the whole suite again
# with AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh

jobs=$(nproc)
status=0
stage() {
  echo "== $1"
  shift
  "$@" || status=1
}

stage "plain build" bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage "plain tests" ctest --test-dir build -j "$((jobs * 2))" --output-on-failure
stage "fuzz targets, ${FUZZ_SECONDS:-20} s each" bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
stage "ThreadSanitizer: the tests labelled tsan" bash scripts/tsan.sh
stage "ASan+UBSan build" bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DGLIMRA_SANITIZERS=address,undefined
stage "ASan+UBSan tests" ctest --test-dir build-asan -j "$((jobs * 2))" --output-on-failure
exit $status
