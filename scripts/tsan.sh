#!/usr/bin/env bash
# Builds build-tsan (ThreadSanitizer) and runs the tests labelled tsan, those
# where threads meet (tests/tsan_label.cmake says which). Any
# ThreadSanitizer report fails its test.
# scripts/tsan.sh [extra ctest options...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DGLIMRA_SANITIZERS=thread
ctest --test-dir build-tsan -L tsan -j "$(nproc)" --output-on-failure "$@"
