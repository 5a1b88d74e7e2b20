#!/usr/bin/env bash
# From a fresh Debian 12 machine: installs what is missing, builds glimra
# and runs each of its commands against the virtual simulator's demo device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

run() {
  echo "\$ glimra $*"
  set +e
  ./build/glimra "$@"
  echo "(exit status $?)"
  set -e
}
run probe
run tap 195 422 390 844
run swipe 195 700 195 200 390 844
run text "Hello, world!"
run key cmd a
run axtree
log=$(ls build/demo/Developer/VirtualSimulator/*/hid.log 2>/dev/null | head -n 1 || true)
if [ -n "$log" ] && [ -x build/glimra-hidlog ]; then
  echo "\$ glimra-hidlog $log   # what the virtual device received"
  ./build/glimra-hidlog "$log" | tail -n 40
fi
