#!/usr/bin/env bash
# scripts/smoke-macos.sh against the virtual simulator, with a stand-in for
# xcrun: it passes on a working device (and the tap reaches it) and times
# the commands; on a bare app element it turns accessibility on in the
# device, relaunches Settings and passes once the tree fills, or fails after
# its second wait; it fails, naming the check, when the device's
# SimulatorKit is missing; and without GLIMRA it picks the installed glimra,
# then the install script's build, then build/, and says which.
#
# Usage: smoke_virtual_test.sh SMOKE_SCRIPT GLIMRA DEMO_DEVELOPER_DIR GLIMRA_HIDLOG
# The stand-in's body is single-quoted: it expands when it runs.
# shellcheck disable=SC2016
set -u
smoke=$1 glimra=$2 demo=$3 hidlog=$4
kit=Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The demo device, and the same device with a bare app element, as a fresh
# simulator with accessibility off shows it.
udid=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["devices"][0]["udid"])' \
  "$demo/VirtualSimulator/devices.json")
ready=$demo/VirtualSimulator/devices.json
bare=$scratch/bare.json
printf '{"devices": [{"udid": "%s", "state": "Booted", "accessibility": {"frontmost": {"accessibilityRole": "AXApplication"}}}]}\n' \
  "$udid" >"$bare"

# layout DEVICES_JSON: a fresh developer directory with that device set,
# two levels below a folder of its own, as in an Xcode, so that the
# SharedFrameworks folder beside it is nobody else's.
dir=$scratch/Xcode.app/Contents/Developer
layout() {
  rm -rf "$scratch/Xcode.app"
  mkdir -p "$dir/VirtualSimulator" "$(dirname "$dir/$kit")"
  cp "$1" "$dir/VirtualSimulator/devices.json"
  ln -s "$demo/$kit" "$dir/$kit"
}

# xcrun logs each call, one [argument] at a time; launching Settings puts
# STANDIN_FILLED (when set) in place of the device set, as turning
# accessibility on does on a real device; STANDIN_XCRUN_FAIL fails each call.
stubs=$scratch/stubs
mkdir -p "$stubs"
cat >"$stubs/xcrun" <<'EOF'
#!/bin/sh
for a in "$@"; do printf "[%s]" "$a"; done >>"$STANDIN_LOG"; echo >>"$STANDIN_LOG"
if [ -n "$STANDIN_XCRUN_FAIL" ]; then echo "Invalid device: $3" >&2; exit 148; fi
case "$1 $2 $4" in
  "simctl launch com.apple.Preferences")
    [ -z "$STANDIN_FILLED" ] || cp "$STANDIN_FILLED" "$GLIMRA_DEVELOPER_DIR/VirtualSimulator/devices.json"
    echo "com.apple.Preferences: 4242" ;;
esac
EOF
chmod +x "$stubs/xcrun"

# smoke [VAR=VALUE...]: the smoke script with GLIMRA, the developer
# directory and the stand-in first on PATH, one timed run, and the given
# settings; sets out and status.
smoke() {
  rm -f "$scratch/xcrun.log"
  out=$(env PATH="$stubs:$PATH" GLIMRA="$glimra" GLIMRA_DEVELOPER_DIR="$dir" GLIMRA_SMOKE_RUNS=1 \
    STANDIN_LOG="$scratch/xcrun.log" STANDIN_FILLED="" STANDIN_XCRUN_FAIL="" "$@" bash "$smoke")
  status=$?
  echo "$out"
}
xcrun_calls() { cat "$scratch/xcrun.log" 2>/dev/null; }
# The calls that turn accessibility on in DEVICE and relaunch Settings.
turned_on() {
  local key
  for key in AccessibilityEnabled ApplicationAccessibilityEnabled; do
    echo "[simctl][spawn][$1][defaults][write][com.apple.Accessibility][$key][-bool][true]"
  done
  echo "[simctl][terminate][$1][com.apple.Preferences]"
  echo "[simctl][launch][$1][com.apple.Preferences]"
}

# What a passing run shows and what the device then received: the tap,
# g l i m r a, Escape; then the timed tap and text.
tap="touch down x 0.500000 y 0.020000
touch up x 0.500000 y 0.020000"
word=""
for usage in 0A 0F 0C 10 15 04; do
  word="$word
key down 0x$usage
key up 0x$usage"
done
received_want="$tap$word
key down 0x29
key up 0x29
$tap$word"
passed() { # WHAT: the checks of a passing run
  [ "$status" -eq 0 ] || fail "$1: status $status"
  [ "$(echo "$out" | grep -c '^ok ')" -eq 7 ] || fail "$1: not 7 passing checks"
  echo "$out" | head -n 1 | grep -Fqx "smoke: running $glimra (GLIMRA)" || fail "$1: the binary is not named first"
  for command in probe "tap 0.5 0.02 1 1" "text glimra" axtree; do
    echo "$out" | grep -Eq "^time  $command +median +[0-9.]+ ms of 1 runs\$" || fail "$1: no time for $command"
  done
  echo "$out" | grep -q "app 'Glimra Demo' with 1 child\$" || fail "$1: the app's one child is not counted as such"
  received=$("$hidlog" "$dir/VirtualSimulator/$udid/hid.log" | sed 's/^ *+[0-9.]* ms  //' | tr -s ' ')
  [ "$received" = "$received_want" ] || fail "$1: the device received:
$received"
}

# A working device: the tree is there at once, accessibility is left alone.
layout "$ready"
smoke
passed "smoke on a working device"
echo "$out" | sed -n 2p | grep -q '^ok    the accessibility tree has children after ' || fail "smoke did not wait for the tree first"
[ -z "$(xcrun_calls)" ] || fail "smoke on a working device called xcrun: $(xcrun_calls)"

# A bare app element that fills once accessibility is on: GLIMRA_DEVICE's
# device gets both settings and a relaunched Settings, then all passes.
layout "$bare"
smoke GLIMRA_DEVICE="$udid" GLIMRA_SMOKE_WAIT=1 STANDIN_FILLED="$ready"
passed "smoke with accessibility turned on"
echo "$out" | sed -n 2,4p >"$scratch/got"
cat >"$scratch/want" <<EOF
note  the accessibility tree had no children within 1 s (last: 0 children)
note  turning accessibility on in $udid: AccessibilityEnabled and ApplicationAccessibilityEnabled in com.apple.Accessibility, then Settings relaunched
EOF
sed -n 1,2p "$scratch/got" | cmp -s - "$scratch/want" || fail "smoke with accessibility turned on: the path taken is not told"
sed -n 3p "$scratch/got" | grep -q '^ok    the accessibility tree has children [0-9.]* s after turning accessibility on$' ||
  fail "smoke with accessibility turned on: no second wait"
[ "$(xcrun_calls)" = "$(turned_on "$udid")" ] || fail "smoke with accessibility turned on: xcrun calls $(xcrun_calls)"

# A bare element that stays bare, on the booted device (no GLIMRA_DEVICE):
# the second wait ends with one clear line and nothing is sent.
layout "$bare"
smoke GLIMRA_SMOKE_WAIT=1 GLIMRA_SMOKE_WAIT_AFTER_DEFAULTS=1
[ "$status" -eq 1 ] || fail "smoke on a tree that stays bare: status $status, want 1"
[ "$(echo "$out" | tail -n 1)" = "FAIL  the accessibility tree had no children within 1 s of turning accessibility on (last: 0 children)" ] ||
  fail "smoke on a tree that stays bare: the last line"
echo "$out" | grep -q '^note  turning accessibility on in booted: ' || fail "smoke on a tree that stays bare: the device is not named"
[ "$(xcrun_calls)" = "$(turned_on booted)" ] || fail "smoke on a tree that stays bare: xcrun calls $(xcrun_calls)"
[ ! -e "$dir/VirtualSimulator/$udid/hid.log" ] || fail "smoke on a tree that stays bare sent input"

# The settings can't be written: it stops there, naming the call.
layout "$bare"
smoke GLIMRA_SMOKE_WAIT=1 STANDIN_XCRUN_FAIL=1 2>/dev/null
[ "$status" -eq 1 ] || fail "smoke when xcrun fails: status $status, want 1"
[ "$(echo "$out" | tail -n 1)" = "FAIL  xcrun simctl spawn booted defaults write com.apple.Accessibility AccessibilityEnabled -bool true" ] ||
  fail "smoke when xcrun fails: the last line"
[ "$(xcrun_calls | wc -l)" -eq 1 ] || fail "smoke when xcrun fails: went on with $(xcrun_calls)"
[ ! -e "$dir/VirtualSimulator/$udid/hid.log" ] || fail "smoke when xcrun fails sent input"

# No tree at all (no booted device): no settings to write, one clear line.
layout "$bare"
echo '{"devices": []}' >"$dir/VirtualSimulator/devices.json"
smoke GLIMRA_SMOKE_WAIT=1
[ "$status" -eq 1 ] || fail "smoke without a booted device: status $status, want 1"
echo "$out" | tail -n 1 | grep -q "^FAIL  the accessibility tree had no children within 1 s (last: status 3, .*no-booted-device" ||
  fail "smoke without a booted device: the last line"
[ -z "$(xcrun_calls)" ] || fail "smoke without a booted device called xcrun: $(xcrun_calls)"

layout "$ready"
rm "$dir/$kit"
smoke
[ "$status" -eq 1 ] || fail "smoke without SimulatorKit: status $status, want 1"
echo "$out" | grep -q '^FAIL  probe prints ok: status 3' || fail "smoke without SimulatorKit: probe not reported"
echo "$out" | grep -q 'stderr: glimra: no-simulatorkit' || fail "smoke without SimulatorKit: diagnostic not shown"

out=$(GLIMRA=$dir/nosuch bash "$smoke" 2>&1)
status=$?
if [ "$status" -ne 1 ] || [ "$out" != "smoke: no glimra at $dir/nosuch (build it, or set GLIMRA)" ]; then
  fail "missing binary: $status $out"
fi

# Which glimra runs without GLIMRA. The script from a clone of its own,
# with candidates that each log their name and run the real tool, on a PATH
# where no other glimra is found.
clone=$scratch/clone
mkdir -p "$clone/scripts" "$scratch/onpath"
cp "$smoke" "$clone/scripts/smoke-macos.sh"
path=""
while IFS= read -r entry; do
  [ -z "$entry" ] || [ -x "$entry/glimra" ] || path="$path${path:+:}$entry"
done <<EOF
$(echo "$PATH" | tr ':' '\n')
EOF
candidate() { # NAME FILE
  mkdir -p "$(dirname "$2")"
  printf '#!/bin/sh\necho %s >>"%s"\nexec "%s" "$@"\n' "$1" "$scratch/chosen" "$glimra" >"$2"
  chmod +x "$2"
}
layout "$ready"
# The candidates present (GLIMRA, path, install, build) | the one that runs | how the script names it.
while IFS='|' read -r present want from; do
  rm -rf "$clone/build-install" "$clone/build" "$scratch/onpath/glimra" "$scratch/chosen"
  settings=()
  for c in $present; do
    case $c in
      GLIMRA) candidate GLIMRA "$scratch/given"; settings=("GLIMRA=$scratch/given") ;;
      path) candidate path "$scratch/onpath/glimra" ;;
      install) candidate install "$clone/build-install/glimra" ;;
      build) candidate build "$clone/build/glimra" ;;
    esac
  done
  case $want in
    GLIMRA) file=$scratch/given ;;
    path) file=$scratch/onpath/glimra ;;
    install) file=$clone/build-install/glimra ;;
    build) file=$clone/build/glimra ;;
  esac
  out=$(env -u GLIMRA PATH="$scratch/onpath:$stubs:$path" GLIMRA_DEVELOPER_DIR="$dir" GLIMRA_SMOKE_RUNS=0 \
    STANDIN_LOG="$scratch/xcrun.log" "${settings[@]}" bash "$clone/scripts/smoke-macos.sh" 2>&1)
  status=$?
  if [ "$want" = none ]; then
    if [ "$status" -ne 1 ] || [ "$out" != "smoke: no glimra on PATH, in build-install/ or in build/ (install it, build it, or set GLIMRA)" ]; then
      fail "no glimra anywhere: status $status, $out"
    fi
    continue
  fi
  if [ "$status" -ne 0 ] || [ "$(echo "$out" | head -n 1)" != "smoke: running $file ($from)" ] ||
    [ "$(sort -u "$scratch/chosen")" != "$want" ]; then
    fail "with $present: status $status, want $want to run; it ran: $(sort -u "$scratch/chosen" | tr '\n' ' ')
$out"
  fi
done <<'EOF'
GLIMRA path install build|GLIMRA|GLIMRA
path install build|path|the installed glimra, on PATH
install build|install|the install script's build
build|build|the build folder
|none|
EOF

[ "$failures" -eq 0 ] && echo "smoke self-test: all checks pass"
[ "$failures" -eq 0 ]
