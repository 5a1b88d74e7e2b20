#!/usr/bin/env bash
# The whole test suite from a fresh Debian 12 machine: installs what is
# missing, then builds and tests twice, plainly and with AddressSanitizer +
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh

jobs=$(nproc)
status=0
for config in plain asan; do
  case $config in
    plain) dir=build; opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan) dir=build-asan; opts=(-DCMAKE_BUILD_TYPE=Debug -DGLIMRA_SANITIZERS=address,undefined) ;;
  esac
  echo "== $config build"
  bash scripts/build.sh "$dir" "${opts[@]}"
  echo "== $config tests"
  ctest --test-dir "$dir" -j "$((jobs * 2))" --output-on-failure || status=1
done
exit $status
