#!/usr/bin/env bash
# scripts/demo.sh with stand-ins for the set-up, the build, glimra and
# glimra-hidlog: a failed build says so and shows the end of its log, with
# the build's status; a working one runs every command, and each command
# line it shows, pasted into bash, is the same call it made.
#
# Usage: demo_test.sh DEMO_SCRIPT
set -u
demo=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL  $1"
  [ ! -s "$tmp/out" ] || sed 's/^/      stdout: /' "$tmp/out"
  [ ! -s "$tmp/err" ] || sed 's/^/      stderr: /' "$tmp/err"
  failures=$((failures + 1))
}

repo=$tmp/repo
mkdir -p "$repo/scripts"
cp "$demo" "$repo/scripts/demo.sh"
printf '#!/bin/sh\n' >"$repo/scripts/setup-debian.sh"
# The stand-in of both tools: it writes its name and its arguments to the
# calls log (the count, then one per line), and glimra leaves the device's
# hid.log, as the real one does.
cat >"$tmp/tool" <<'EOF'
#!/usr/bin/env bash
{ basename "$0"; printf '%s\n' "$#" "$@"; } >>"$STANDIN_CALLS"
: >>build/demo/Developer/VirtualSimulator/DEMO/hid.log
EOF
chmod +x "$tmp/tool"
# The build: 60 numbered lines on both streams, then, as STANDIN_BUILD
# says, a status of 5 or a build folder with the two tools.
cat >"$repo/scripts/build.sh" <<'EOF'
#!/usr/bin/env bash
for i in $(seq 1 60); do echo "build line $i"; echo "build warning $i" >&2; done
if [ "$STANDIN_BUILD" = fail ]; then echo "error: the last words of the build" >&2; exit 5; fi
mkdir -p build/demo/Developer/VirtualSimulator/DEMO
cp "$STANDIN_TOOL" build/glimra
cp "$STANDIN_TOOL" build/glimra-hidlog
EOF

run() { # fail|ok: runs the demo of the copy from elsewhere; sets status
  rm -rf "$repo/build" "$tmp/calls"
  (cd "$tmp" && STANDIN_BUILD=$1 STANDIN_TOOL=$tmp/tool STANDIN_CALLS=$tmp/calls bash "$repo/scripts/demo.sh") \
    >"$tmp/out" 2>"$tmp/err"
  status=$?
}

# A failed build: the build's status, the word of about half a minute
# before anything else, the log's end on stderr (its last line, not its
# first), the whole output in the log, and no command run.
run fail
log=$repo/build/demo-build.log
if [ "$status" -ne 5 ]; then fail "a failed build: status $status, want 5"; fi
if ! head -n 1 "$tmp/out" | grep -q 'about half a minute'; then fail "a failed build: no word of the wait first"; fi
if grep -q 'build line' "$tmp/out"; then fail "a failed build: its output went to the terminal, not the log"; fi
if ! grep -q 'the build failed with status 5' "$tmp/err" || ! grep -q 'demo-build.log' "$tmp/err" ||
  ! grep -q 'error: the last words of the build' "$tmp/err" || grep -qx 'build line 1' "$tmp/err"; then
  fail "a failed build: stderr does not show the end of its log"
fi
if [ "$(grep -c '^build \(line\|warning\) ' "$log" 2>/dev/null)" != 120 ]; then fail "a failed build: the log lacks its output"; fi
if [ -e "$tmp/calls" ]; then fail "a failed build: a command ran"; fi

# A working build: the shown command lines, run by bash with the tools as
# functions that record their arguments, record what the demo's own calls
# did, word for word ("Hello, world!" as one argument).
run ok
shown=$(sed -n 's/^\$ //p' "$tmp/out")
# shellcheck disable=SC2317 # the functions are called through eval
replayed=$(
  cd "$repo" || exit 1
  record() {
    echo "$1"
    shift
    printf '%s\n' "$#" "$@"
  }
  glimra() { record glimra "$@"; }
  build/glimra-hidlog() { record glimra-hidlog "$@"; }
  eval "$shown"
)
if [ "$status" -ne 0 ] || [ "$(grep -c '^(exit status 0)$' "$tmp/out")" -ne 13 ]; then
  fail "a working build: status $status, want 0 and thirteen commands"
fi
if [ "$replayed" != "$(cat "$tmp/calls")" ] || ! grep -qx 'Hello, world!' "$tmp/calls"; then
  fail "the shown commands are not the calls made; pasted back they give:
$replayed"
fi
if [ "$(grep -c '^build line ' "$log" 2>/dev/null)" != 60 ]; then fail "a working build: the log lacks its output"; fi

if [ "$failures" -eq 0 ]; then echo "demo: all checks pass"; fi
[ "$failures" -eq 0 ]
