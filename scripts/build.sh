#!/usr/bin/env bash
# Configures and builds one build folder, showing only the build:
#   scripts/build.sh --preset NAME [cmake options...]   # a preset of CMakePresets.json
#   scripts/build.sh DIR [cmake options...]             # any folder, any settings
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ] || { [ "$1" = --preset ] && [ $# -lt 2 ]; }; then
  echo "usage: scripts/build.sh --preset NAME [cmake options...] | DIR [cmake options...]" >&2
  exit 2
fi
if [ "$1" = --preset ]; then
  preset=$2
  shift 2
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset"
else
  dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "$@" >/dev/null
  ninja -C "$dir"
fi
