#!/usr/bin/env bash
# Builds build-tsan (ThreadSanitizer) and runs the tests labelled tsan, those
# where threads meet (tests/tsan_label.cmake says which): the presets named
# tsan. Any ThreadSanitizer report fails its test.
# scripts/tsan.sh [extra ctest options...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --preset tsan
ctest --preset tsan -j "$(nproc)" "$@"
