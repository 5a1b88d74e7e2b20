#!/usr/bin/env bash
# From a fresh Debian 12 machine: installs what is missing, builds glimra
# and runs each of its commands against the virtual simulator's demo device.
# Each command is shown quoted, so that it pastes back as the same call.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh

# The build is quiet but for its end: its whole output goes to a log, whose
# tail is shown when it fails.
log=build/demo-build.log
echo "Building glimra in build/ (about half a minute the first time; the output goes to $log)"
mkdir -p build
status=0
bash scripts/build.sh --preset default >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "demo: the build failed with status $status; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit "$status"
fi

# Start the demo device's logs afresh, so that they show this run alone and
# the demo app, which replays what landed on it, starts on its first screen.
rm -f build/demo/Developer/VirtualSimulator/*/hid.log build/demo/Developer/VirtualSimulator/*/hid-shadowed.log \
  build/demo/Developer/VirtualSimulator/*/dtuhid.log build/demo/Developer/VirtualSimulator/*/ax.log

# show WORDS...: prints a command line as "$ WORDS", each word quoted for the
# shell.
show() {
  printf '$'
  printf ' %q' "$@"
  printf '\n'
}
run() {
  show glimra "$@"
  set +e
  ./build/glimra "$@"
  echo "(exit status $?)"
  set -e
}
run probe
echo "# the same demo device in the Xcode 27 layout: SimulatorKit beside the developer directory"
GLIMRA_DEVELOPER_DIR=$PWD/build/demo27/Xcode.app/Contents/Developer run probe
echo "# the demo app's sign-in screen: tap-on focuses the email field, the text lands in it, find reads it back"
run tap-on id=email
run text "Hello, world!"
run find id=email
echo "# a tap by coordinates on the password field, a chord (which the app ignores), and what is at that point"
run tap 195 312 390 844
run key cmd a
run at 195 312
echo "# Sign In goes to the welcome screen: wait for it, then the changed screen, flat and as the whole tree"
run tap-on id=signIn
run wait label=Welcome timeout=5
run swipe 195 700 195 200 390 844
run find
run axtree
hidlog=$(find build/demo/Developer/VirtualSimulator -name hid.log | sort | head -n 1)
if [ -z "$hidlog" ]; then
  echo "demo: the demo device has no hid.log: it received nothing" >&2
  exit 1
fi
printf '$ build/glimra-hidlog %q   # what the virtual device received\n' "$hidlog"
./build/glimra-hidlog "$hidlog"
