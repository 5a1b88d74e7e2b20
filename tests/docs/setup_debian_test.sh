#!/usr/bin/env bash
# scripts/setup-debian.sh against stand-ins for dpkg-query, id, sudo and
# apt-get on a PATH of their own: silent when nothing is missing; as root it
# runs apt-get itself; otherwise through sudo, which it says first; with
# neither it stops, naming what is missing and what to do, and installs
# nothing. Node.js 20 or newer and npm are checked, never installed: a
# missing or older one gets a message, and the rest goes on.
#
# Usage: setup_debian_test.sh SETUP_SCRIPT
# The stand-ins' bodies are single-quoted: they expand when they run.
# shellcheck disable=SC2016
set -u
script=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL  $1"
  [ ! -s "$tmp/out" ] || sed 's/^/      stdout: /' "$tmp/out"
  [ ! -s "$tmp/err" ] || sed 's/^/      stderr: /' "$tmp/err"
  [ ! -s "$tmp/log" ] || sed 's/^/      called: /' "$tmp/log"
  failures=$((failures + 1))
}

base=$tmp/base
mkdir -p "$base"
for tool in grep env; do
  ln -s "$(command -v "$tool")" "$base/$tool"
done
standins=$tmp/standins
mkdir -p "$standins"
standin() { # NAME BODY: a /bin/sh stand-in
  printf '#!/bin/sh\n%s\n' "$2" >"$standins/$1"
  chmod +x "$standins/$1"
}
# A package is installed unless STANDIN_MISSING names it.
standin dpkg-query 'for p in $STANDIN_MISSING; do [ "$p" != "$3" ] || exit 1; done; printf "install ok installed"'
standin id '[ "$1" = -u ] && echo "$STANDIN_UID"'
standin sudo 'echo "sudo" >>"$STANDIN_LOG"; exec "$@"'
standin apt-get 'echo "apt-get $* ($DEBIAN_FRONTEND)" >>"$STANDIN_LOG"'
# node -p prints the major version it is given, node --version all of it.
standin node 'if [ "$1" = -p ]; then echo "${STANDIN_NODE%%.*}"; else echo "v$STANDIN_NODE"; fi'
standin npm 'echo 11.0.0'

# run UID MISSING SUDO [NODE [NPM]]: the script as user UID, with the
# packages MISSING missing, sudo there when SUDO is yes, node of version
# NODE (20.11.1 by default; none when empty) and npm unless NPM is no; sets
# status.
run() {
  local bin=$tmp/bin tool node=${4-20.11.1}
  rm -rf "$bin" "$tmp/log"
  mkdir -p "$bin"
  for tool in dpkg-query id apt-get; do ln -s "$standins/$tool" "$bin/$tool"; done
  [ "$3" != yes ] || ln -s "$standins/sudo" "$bin/sudo"
  [ -z "$node" ] || ln -s "$standins/node" "$bin/node"
  [ "${5-yes}" = no ] || ln -s "$standins/npm" "$bin/npm"
  env -i PATH="$bin:$base" STANDIN_UID="$1" STANDIN_MISSING="$2" STANDIN_LOG="$tmp/log" STANDIN_NODE="$node" \
    "$BASH" "$script" >"$tmp/out" 2>"$tmp/err"
  status=$?
}
install_calls() { # PREFIX: the two apt-get calls, each after PREFIX
  printf '%sapt-get update -qq (noninteractive)\n' "$1"
  printf '%sapt-get install -y -qq --no-install-recommends zsh shellcheck (noninteractive)\n' "$1"
}

# Nothing missing: silent, whoever runs it.
for uid in 0 1000; do
  run "$uid" "" no
  if [ "$status" -ne 0 ] || [ -s "$tmp/out" ] || [ -s "$tmp/err" ] || [ -e "$tmp/log" ]; then
    fail "nothing missing, uid $uid: status $status, want 0 and no word"
  fi
done

# Root: apt-get itself, no sudo and no word of it.
run 0 "zsh shellcheck" yes
install_calls "" >"$tmp/want"
if [ "$status" -ne 0 ] || ! cmp -s "$tmp/log" "$tmp/want" || grep -q sudo "$tmp/out" ||
  [ "$(cat "$tmp/out")" != "Installing: zsh shellcheck" ]; then
  fail "root: status $status"
fi

# Not root, with sudo: it says so first, then each apt-get goes through it.
run 1000 "zsh shellcheck" yes
install_calls $'sudo\n' >"$tmp/want"
if [ "$status" -ne 0 ] || ! cmp -s "$tmp/log" "$tmp/want" ||
  ! head -n 1 "$tmp/out" | grep -q 'needs root: apt-get runs through sudo'; then
  fail "not root, with sudo: status $status"
fi

# Neither: one plain message, what is missing, nothing run.
run 1000 "zsh shellcheck" no
if [ "$status" -ne 1 ] || [ -e "$tmp/log" ] || [ -s "$tmp/out" ] ||
  ! grep -q 'missing packages: zsh shellcheck$' "$tmp/err" ||
  ! grep -q 'needs root or sudo, and this is neither root nor has sudo: run this script as root' "$tmp/err" ||
  ! grep -q 'apt-get install --no-install-recommends zsh shellcheck$' "$tmp/err"; then
  fail "neither root nor sudo: status $status"
fi

# Node.js: no word for 20 and newer; for a missing or older node, or a
# missing npm, one message on standard error naming it and how to get them,
# nothing installed, and the packages still checked and installed.
for node in 20.0.0 22.3.0; do
  run 0 "" no "$node"
  if [ "$status" -ne 0 ] || [ -s "$tmp/out" ] || [ -s "$tmp/err" ] || [ -e "$tmp/log" ]; then
    fail "node $node: status $status, want 0 and no word"
  fi
done
for case in "|yes|node is missing" "18.19.0|yes|node is version v18.19.0, older than 20" "20.11.1|no|npm is missing"; do
  IFS="|" read -r node npm said <<<"$case"
  run 0 "" no "$node" "$npm"
  if [ "$status" -ne 0 ] || [ -e "$tmp/log" ] || [ -s "$tmp/out" ] ||
    ! grep -q "the MCP server (mcp/) needs Node.js 20 or newer with npm, and $said\.$" "$tmp/err" ||
    ! grep -q "Debian 12's nodejs package is version 18, too old: install Node.js 20 or newer" "$tmp/err"; then
    fail "node '$node', npm $npm: status $status, want 0 and '$said'"
  fi
done
run 0 "zsh shellcheck" no ""
install_calls "" >"$tmp/want"
if [ "$status" -ne 0 ] || ! cmp -s "$tmp/log" "$tmp/want" || ! grep -q "node is missing" "$tmp/err"; then
  fail "no node, packages missing: status $status, want the packages installed all the same"
fi

if [ "$failures" -eq 0 ]; then echo "setup-debian: all checks pass"; fi
[ "$failures" -eq 0 ]
