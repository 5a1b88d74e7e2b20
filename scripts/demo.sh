#!/usr/bin/env bash
# From a fresh Debian 12 machine: installs what is missing, builds glimra
# and runs each of its commands against the virtual simulator's demo device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Start the demo device's logs afresh, so that they show this run alone.
rm -f build/demo/Developer/VirtualSimulator/*/hid.log build/demo/Developer/VirtualSimulator/*/ax.log

run() {
  echo "\$ glimra $*"
  set +e
  ./build/glimra "$@"
  echo "(exit status $?)"
  set -e
}
run probe
echo "# the same demo device in the Xcode 27 layout: SimulatorKit beside the developer directory"
GLIMRA_DEVELOPER_DIR=$PWD/build/demo27/Xcode.app/Contents/Developer run probe
run tap 195 422 390 844
run swipe 195 700 195 200 390 844
run text "Hello, world!"
run key cmd a
run axtree
log=$(ls build/demo/Developer/VirtualSimulator/*/hid.log | head -n 1)
echo "\$ build/glimra-hidlog $log   # what the virtual device received"
./build/glimra-hidlog "$log"
