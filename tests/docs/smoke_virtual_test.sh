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

# xcrun logs each call, one [argument] at a time, and so does open;
# launching Settings puts STANDIN_FILLED (when set) in place of the device
# set, as turning accessibility on does on a real device;
# STANDIN_XCRUN_FAIL fails each call. Shutting down and booting change the
# device's state; a boot is a fresh one: the guest HID daemon is gone
# (dtuhid.started), the boot's time is noted for the virtual Settings
# below, and Device Hub, once opened, attaches again ("hubAttached"). The
# guest's dtuhidd.active reads 1 while the daemon or Device Hub is there.
# Opening Device Hub attaches it to the booted devices, unless
# STANDIN_HUB_DEAD is set.
stubs=$scratch/stubs
mkdir -p "$stubs"
cat >"$stubs/xcrun" <<'EOF'
#!/usr/bin/env python3
import json, os, sys, time
args = sys.argv[1:]
with open(os.environ["STANDIN_LOG"], "a") as log:
    log.write(("[open]" if os.path.basename(sys.argv[0]) == "open" else "") + "".join(f"[{a}]" for a in args) + "\n")
sim = os.path.join(os.environ["GLIMRA_DEVELOPER_DIR"], "VirtualSimulator")
hub_open = os.path.join(os.environ.get("STANDIN_STATE", "/nonexistent"), "hub-open")

def device_set():
    with open(os.path.join(sim, "devices.json")) as f:
        return json.load(f)

def save(devices):
    with open(os.path.join(sim, "devices.json"), "w") as f:
        json.dump(devices, f)

def find(devices, name):
    for d in devices["devices"]:
        if d["udid"].lower() == name.lower() or (name == "booted" and d.get("state") == "Booted"):
            return d
    sys.exit(f"Invalid device: {name}")

if os.path.basename(sys.argv[0]) == "open":
    if not os.environ.get("STANDIN_HUB_DEAD"):
        open(hub_open, "w").close()
        devices = device_set()
        for d in devices["devices"]:
            if d.get("state") == "Booted":
                d["hubAttached"] = True
        save(devices)
    sys.exit(0)
if os.environ.get("STANDIN_XCRUN_FAIL"):
    print(f"Invalid device: {args[2]}", file=sys.stderr)
    sys.exit(148)
command = args[1] if len(args) > 1 else ""
if command == "list":
    booted = [{"udid": d["udid"], "state": "Booted"} for d in device_set()["devices"] if d.get("state") == "Booted"]
    print(json.dumps({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-27-0": booted}}))
elif command in ("shutdown", "boot"):
    devices = device_set()
    d = find(devices, args[2])
    want = "Shutdown" if command == "shutdown" else "Booted"
    if d.get("state", "Shutdown") == want:
        sys.exit(f"Unable to {command} device in current state: {want}")
    d["state"] = want
    folder = os.path.join(sim, d["udid"])
    os.makedirs(folder, exist_ok=True)
    if command == "boot":
        d.pop("hubAttached", None)
        if os.path.exists(hub_open):
            d["hubAttached"] = True
        if os.path.exists(os.path.join(folder, "dtuhid.started")):
            os.remove(os.path.join(folder, "dtuhid.started"))
        with open(os.path.join(folder, "booted-at"), "w") as f:
            f.write(str(time.monotonic_ns()))
    save(devices)
elif command == "launch" and args[3] == "com.apple.Preferences":
    if os.environ.get("STANDIN_FILLED"):
        with open(os.environ["STANDIN_FILLED"]) as f:
            save(json.load(f))
    print("com.apple.Preferences: 4242")
elif command == "spawn" and args[3:5] == ["notifyutil", "-g"]:
    d = find(device_set(), args[2])
    started = os.path.exists(os.path.join(sim, d["udid"], "dtuhid.started")) or d.get("hubAttached")
    print(f"{args[5]} {1 if started else 0}")
EOF
chmod +x "$stubs/xcrun"
ln -s xcrun "$stubs/open"

# Settings, virtually: before each glimra call, the search field's value
# becomes what reached it since the boot, as read from the device's logs:
# keys that the legacy client delivered (hid.log, not hid-shadowed.log) or
# that the guest HID daemon handled (dtuhid.log), typed after a tap whose
# release was inside the field. Letters only, which the word needs.
cat >"$stubs/settings.py" <<'EOF'
import json, os, struct, sys
sim = os.path.join(os.environ["GLIMRA_DEVELOPER_DIR"], "VirtualSimulator")
with open(os.path.join(sim, "devices.json")) as f:
    devices = json.load(f)
name = os.environ.get("GLIMRA_DEVICE", "")
device = next((d for d in devices["devices"] if d.get("state") == "Booted" and (not name or d["udid"].lower() == name.lower())), None)
app = device and device.get("accessibility", {}).get("frontmost")
field = app and next((e for e in app.get("accessibilityChildren", []) if e.get("accessibilityLabel") == "Search"), None)
if not field:
    sys.exit(0)
folder = os.path.join(sim, device["udid"])
def lines(name):
    path = os.path.join(folder, name)
    return open(path).read().splitlines() if os.path.exists(path) else []
events = []  # (time, "up", x, y) or (time, "key", usage)
for line in lines("hid.log"):
    t, hexbytes = line.split()
    b = bytes.fromhex(hexbytes)
    kind, = struct.unpack_from("<I", b, 32)
    if kind == 11 and struct.unpack_from("<I", b, 48)[0] == 2:
        events.append((int(t), "up", *struct.unpack_from("<dd", b, 60)))
    elif kind == 1 and struct.unpack_from("<I", b, 52)[0] == 1:
        events.append((int(t), "key", struct.unpack_from("<I", b, 48)[0]))
for line in lines("dtuhid.log"):
    t, peer, outcome, message = line.split(" ", 3)
    m = json.loads(message)
    p = m["payload"]
    if outcome != "handled":
        continue
    if m["messageType"] == "IndigoDigitizerEvent" and p["eventType"] == 2:
        events.append((int(t), "up", p["pointOne"]["x"], p["pointOne"]["y"]))
    elif m["messageType"] == "IndigoKeyboardButtonEvent" and p["state"] == 1:
        events.append((int(t), "key", p["usageCode"]))
since = int(lines("booted-at")[0]) if lines("booted-at") else 0
_, _, width, height = app["accessibilityFrame"]
fx, fy, fw, fh = field["accessibilityFrame"]
focused, value = False, ""
for e in sorted(events):
    if e[0] < since:
        continue
    if e[1] == "up":
        focused = fx <= e[2] * width <= fx + fw and fy <= e[3] * height <= fy + fh
    elif focused and 0x04 <= e[2] <= 0x1D:
        value += chr(ord("a") + e[2] - 0x04)
if field.get("accessibilityValue") != value:
    field["accessibilityValue"] = value
    with open(os.path.join(sim, "devices.json"), "w") as f:
        json.dump(devices, f)
EOF
in_settings=$stubs/glimra-in-settings
printf '#!/bin/sh\npython3 "%s" || exit 1\nexec "%s" "$@"\n' "$stubs/settings.py" "$glimra" >"$in_settings"
chmod +x "$in_settings"

# smoke [VAR=VALUE...]: the smoke script with GLIMRA, the developer
# directory and the stand-ins first on PATH, one timed run, no rows, and
# the given settings; sets out and status.
smoke() {
  rm -f "$scratch/xcrun.log"
  rm -rf "$scratch/state"
  mkdir -p "$scratch/state"
  out=$(env PATH="$stubs:$PATH" GLIMRA="$glimra" GLIMRA_DEVELOPER_DIR="$dir" GLIMRA_SMOKE_RUNS=1 \
    GLIMRA_SMOKE_ROWS=none STANDIN_LOG="$scratch/xcrun.log" STANDIN_STATE="$scratch/state" STANDIN_FILLED="" \
    STANDIN_XCRUN_FAIL="" STANDIN_HUB_DEAD="" "$@" bash "$smoke")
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
for key in 0A:g 0F:l 0C:i 10:m 15:r 04:a; do
  word="$word
key down 0x${key%:*} ${key#*:}
key up 0x${key%:*} ${key#*:}"
done
received_want="$tap$word
key down 0x29 escape
key up 0x29 escape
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
    GLIMRA_SMOKE_ROWS=none STANDIN_LOG="$scratch/xcrun.log" "${settings[@]}" bash "$clone/scripts/smoke-macos.sh" 2>&1)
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

# The rows. Settings with its search field, on a device with both
# channels as on Xcode 27 ("dtuhid"), on one with the legacy one only, as
# on older Xcodes, on one whose HID daemon takes its time to set up a peer
# (so the CoreDevice channel drops what it sends), and without a search
# field.
settings_set() { # FILE DTUHID_JSON [FIELD_LABEL]
  python3 - "$1" "$udid" "$2" "${3-Search}" <<'PY'
import json, sys
path, udid, dtuhid, label = sys.argv[1:]
app = {"accessibilityRole": "AXApplication", "accessibilityLabel": "Settings", "accessibilityFrame": [0, 0, 402, 874],
       "accessibilityChildren": [
           {"accessibilityRole": "AXHeading", "accessibilityLabel": "Settings", "accessibilityFrame": [16, 60, 200, 40]},
           {"accessibilityRole": "AXTextField", "accessibilityLabel": label, "accessibilityValue": "",
            "accessibilityFrame": [16, 104, 370, 36]},
           {"accessibilityRole": "AXButton", "accessibilityLabel": "General", "accessibilityFrame": [0, 200, 402, 44]}]}
device = {"udid": udid, "state": "Booted", "accessibility": {"frontmost": app}}
if dtuhid != "none":
    device["dtuhid"] = json.loads(dtuhid)
json.dump({"devices": [device]}, open(path, "w"))
PY
}
# rows_run DEVICES_FILE [VAR=VALUE...]: the smoke script with its rows, in
# the virtual Settings.
rows_run() {
  local devices=$1
  shift
  layout "$devices"
  smoke GLIMRA="$in_settings" GLIMRA_SMOKE_ROWS=all GLIMRA_SMOKE_RUNS=0 GLIMRA_SMOKE_FOCUS_WAIT=0 \
    GLIMRA_SMOKE_READ_WAIT=1 "$@" >/dev/null
}
# The table the verdict prints: one line per Device Hub setting.
table() { echo "$out" | sed -n '/^rows  Device Hub/,/^[A-Za-z]/p' | sed -n '2,/^ /p' | grep '^ ' | tr -s ' '; }
# The calls that make one row's fresh boot, with Device Hub (with) or not.
boot_calls() {
  echo "[simctl][shutdown][$udid]"
  echo "[simctl][boot][$udid]"
  echo "[simctl][bootstatus][$udid][-b]"
  if [ "$1" = with ]; then
    echo "[open][-b][com.apple.dt.Devices]"
    echo "[simctl][spawn][$udid][notifyutil][-g][com.apple.coredevice.dtuhidd.active]"
  fi
  echo "[simctl][launch][$udid][com.apple.Preferences]"
  echo "[simctl][spawn][$udid][notifyutil][-g][com.apple.coredevice.dtuhidd.active]"
  echo "[simctl][spawn][$udid][notifyutil][-g][com.apple.coredevice.dtuhidd.active]"
}
both=$scratch/both.json legacy_only=$scratch/legacy-only.json slow=$scratch/slow.json no_field=$scratch/no-field.json
settings_set "$both" '{}'
settings_set "$legacy_only" none
settings_set "$slow" '{"setupMs": 1000}'
settings_set "$no_field" '{}' General

# Both channels, with Device Hub too, on the booted device (no
# GLIMRA_DEVICE): six rows on fresh boots, the legacy keys shadowed once
# Device Hub is there, and every landed row times its commands.
rows_run "$both" GLIMRA_SMOKE_DEVICE_HUB=1 GLIMRA_SMOKE_RUNS=1
[ "$status" -eq 0 ] || fail "rows with Device Hub: status $status"
[ "$(table)" = " without yes yes yes
 with yes no yes" ] || fail "rows with Device Hub: the table
$(table)"
for hub in without with; do
  for transport in unset legacy coredevice; do
    label="$transport, $hub Device Hub"
    echo "$out" | grep -Fqx "row   $label: a fresh boot of $udid" || fail "rows with Device Hub: no fresh boot for $label"
    echo "$out" | grep -Fqx "note  $label: search field AXTextField 'Search', tapping its centre 201 122 in 402 x 874" ||
      fail "rows with Device Hub: $label did not tap the field's centre"
    read_back="'glimra': landed"
    [ "$label" != "legacy, with Device Hub" ] || read_back="'': did not land"
    echo "$out" | grep -Fqx "row   $label: typed 'glimra', read back $read_back" || fail "rows with Device Hub: $label read back"
    for command in probe tap text; do
      echo "$out" | grep -Eq "^time  $label: $command +median +[0-9.]+ ms of 1 runs\$" || fail "rows with Device Hub: no time for $command in $label"
    done
  done
done
# The daemon's flag: nothing before the first input of a boot without
# Device Hub; started by the unset and coredevice rows, not by legacy.
flags=$(echo "$out" | grep '^note  com.apple.coredevice.dtuhidd.active reads' | sed 's/.* reads \([^ ]*\) .*/\1/' | tr -d '\n')
[ "$flags" = 010001111111 ] || fail "rows with Device Hub: the daemon's flag before and after each row: $flags"
echo "$out" | grep -q '^ok    Device Hub attached: com.apple.coredevice.dtuhidd.active reads 1 after [0-9]* s$' ||
  fail "rows with Device Hub: the attachment is not told"
echo "$out" | grep -Fqx "ok    the unset row landed, and wherever a forced row landed" || fail "rows with Device Hub: the verdict"
[ "$(xcrun_calls | sed -n '/shutdown/,$p')" = "$(for hub in without without without with with with; do boot_calls $hub; done)" ] ||
  fail "rows with Device Hub: the calls
$(xcrun_calls)"
[ -s "$dir/VirtualSimulator/$udid/hid-shadowed.log" ] || fail "rows with Device Hub: the legacy keys were not shadowed"

# row_case DEVICES | SETTINGS | STATUS | TABLE | A LINE THE OUTPUT HAS
while IFS='|' read -r devices extra want_status want_table want_line; do
  # shellcheck disable=SC2086 # the settings are words
  rows_run "${!devices}" $extra
  what="rows on $devices${extra:+ with $extra}"
  [ "$status" -eq "$want_status" ] || fail "$what: status $status, want $want_status"
  [ "$(table | tr '\n' ';')" = "$want_table" ] || fail "$what: the table $(table | tr '\n' ';')"
  echo "$out" | grep -Fqx "$want_line" || fail "$what: no line '$want_line' in
$out"
done <<'EOF'
legacy_only||0| without yes yes no;|row   coredevice, without Device Hub: the tap ended with status 3, glimra: no-hid-service: did not land
slow||1| without no yes no;|FAIL  legacy landed without Device Hub, the unset row did not
slow||1| without no yes no;|FAIL  the unset row never landed
no_field||1| without no no no;|FAIL  unset, without Device Hub: no search field in Settings' tree (text fields: AXTextField 'General')
both|GLIMRA_SMOKE_DEVICE_HUB=1 GLIMRA_SMOKE_HUB_WAIT=1 STANDIN_HUB_DEAD=1|0| without yes yes yes; with yes yes yes;|note  Device Hub opened, but com.apple.coredevice.dtuhidd.active still reads 0 after 1 s: the row runs as it is
EOF

# A value of GLIMRA_SMOKE_ROWS the script does not know.
out=$(GLIMRA=$glimra GLIMRA_SMOKE_ROWS=some bash "$smoke" 2>&1)
status=$?
if [ "$status" -ne 1 ] || [ "$out" != "smoke: GLIMRA_SMOKE_ROWS is all or none, not some" ]; then
  fail "an unknown GLIMRA_SMOKE_ROWS: status $status, $out"
fi

[ "$failures" -eq 0 ] && echo "smoke self-test: all checks pass"
[ "$failures" -eq 0 ]
