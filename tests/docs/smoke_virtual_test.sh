#!/usr/bin/env bash
# scripts/smoke-macos.sh against the virtual simulator: it passes on a
# working device (and the tap reaches it) and times the commands, fails,
# naming the check, when the device's SimulatorKit is missing, and fails
# after its wait when the accessibility tree stays empty.
#
# Usage: smoke_virtual_test.sh SMOKE_SCRIPT GLIMRA DEMO_DEVELOPER_DIR GLIMRA_HIDLOG
set -u
smoke=$1 glimra=$2 demo=$3 hidlog=$4
kit=Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit
# The developer directory two levels below a folder of its own, as in an
# Xcode, so that the SharedFrameworks folder beside it is nobody else's.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dir=$scratch/Xcode.app/Contents/Developer
mkdir -p "$dir/VirtualSimulator" "$(dirname "$dir/$kit")"
cp "$demo/VirtualSimulator/devices.json" "$dir/VirtualSimulator/"
ln -s "$demo/$kit" "$dir/$kit"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

export GLIMRA_SMOKE_RUNS=1
out=$(GLIMRA=$glimra GLIMRA_DEVELOPER_DIR=$dir bash "$smoke")
status=$?
echo "$out"
[ "$status" -eq 0 ] || fail "smoke on a working device: status $status"
[ "$(echo "$out" | grep -c '^ok ')" -eq 7 ] || fail "smoke on a working device: not 7 passing checks"
echo "$out" | head -n 1 | grep -q '^ok    the accessibility tree has children after ' || fail "smoke did not wait for the tree first"
for command in probe "tap 0.5 0.02 1 1" "text glimra" axtree; do
  echo "$out" | grep -Eq "^time  $command +median +[0-9.]+ ms of 1 runs\$" || fail "no time for $command"
done
# What the device received, without the times: the tap, g l i m r a,
# Escape; then the timed tap and text.
received=$("$hidlog" "$dir"/VirtualSimulator/*/hid.log | sed 's/^ *+[0-9.]* ms  //' | tr -s ' ')
tap="touch down x 0.500000 y 0.020000
touch up x 0.500000 y 0.020000"
word=""
for usage in 0A 0F 0C 10 15 04; do
  word="$word
key down 0x$usage
key up 0x$usage"
done
want="$tap$word
key down 0x29
key up 0x29
$tap$word"
[ "$received" = "$want" ] || fail "the device received:
$received"

rm "$dir/$kit"
out=$(GLIMRA=$glimra GLIMRA_DEVELOPER_DIR=$dir bash "$smoke")
status=$?
echo "$out"
[ "$status" -eq 1 ] || fail "smoke without SimulatorKit: status $status, want 1"
echo "$out" | grep -q '^FAIL  probe prints ok: status 3' || fail "smoke without SimulatorKit: probe not reported"
echo "$out" | grep -q 'stderr: glimra: no-simulatorkit' || fail "smoke without SimulatorKit: diagnostic not shown"

# An app whose element has no children: the wait ends with one clear line
# and nothing is sent.
rm -rf "$dir/VirtualSimulator"
mkdir -p "$dir/VirtualSimulator"
echo '{"devices": [{"udid": "D1", "state": "Booted", "accessibility": {"frontmost": {"accessibilityRole": "AXApplication"}}}]}' \
  >"$dir/VirtualSimulator/devices.json"
out=$(GLIMRA=$glimra GLIMRA_DEVELOPER_DIR=$dir GLIMRA_SMOKE_WAIT=2 bash "$smoke")
status=$?
echo "$out"
[ "$status" -eq 1 ] || fail "smoke on an empty tree: status $status, want 1"
[ "$out" = "FAIL  the accessibility tree had no children within 2 s (last: 0 children)" ] || fail "smoke on an empty tree: $out"
[ ! -e "$dir/VirtualSimulator/D1/hid.log" ] || fail "smoke on an empty tree sent input"

out=$(GLIMRA=$dir/nosuch bash "$smoke" 2>&1)
status=$?
if [ "$status" -ne 1 ] || [ "$out" != "smoke: no glimra at $dir/nosuch (build it, or set GLIMRA)" ]; then
  fail "missing binary: $status $out"
fi

[ "$failures" -eq 0 ]
