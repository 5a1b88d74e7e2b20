#!/usr/bin/env bash
# The bash completion as bash drives it: COMP_WORDS and COMP_CWORD in,
# COMPREPLY out. With a glimra binary and a developer directory without
# SimulatorKit, also checks that every name it offers is one that glimra
# resolves (the HID step then fails with no-simulatorkit) and that no
# modifier is offered as a key.
#
# Usage: bash_completion_test.sh COMPLETION [GLIMRA DEVELOPER_DIR]
set -u
completion=$1
glimra=${2:-}
developer_dir=${3:-}
failures=0

# shellcheck source=/dev/null
source "$completion"

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Completes the last of the words after "glimra".
offered() {
  COMP_WORDS=(glimra "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=(stale)
  _glimra
  echo "${COMPREPLY[*]-}"
}

expect() {
  local want=$1
  shift
  local got
  got=$(offered "$@")
  [ "$got" = "$want" ] || fail "glimra $* <TAB>: got '$got', want '$want'"
}

modifiers="cmd command meta super win ctrl control alt option shift"
keys="return enter escape esc backspace delete tab space right left down up cmd+a selectall copy cmd+c cmd+v paste"

complete -p glimra 2>/dev/null | grep -q -- '-F _glimra' || fail "glimra has no completion function"

# Command words.
expect "probe tap swipe text key axtree find at tap-on wait batch" ""
expect "swipe" s
expect "tap text tap-on" t
expect "tap-on" tap-
expect "axtree at" a
expect "axtree" ax
expect "key" key
expect "" Key
expect "" nosuch

# Key and modifier names, while every word before is a modifier.
expect "$modifiers $keys" key ""
expect "cmd command ctrl control cmd+a copy cmd+c cmd+v" key c
expect "super shift space selectall" key s
expect "paste" key cmd pa
expect "$modifiers $keys" key cmd shift ""
expect "enter escape esc" key CMD Shift e
# The word being completed matches in any case too; command words do not.
expect "shift" key CMD Sh
expect "enter escape esc" key E
expect "selectall" key cmd SeL
expect "cmd+v" key Cmd+V
expect "" T
expect "" key a ""
expect "" key cmd+a ""
expect "" key cmd return ""
expect "" key nosuch

# Nothing for the other commands' arguments (and no file names).
expect "" tap ""
expect "" tap 100 ""
expect "" swipe ""
expect "" text ""
expect "" probe ""
expect "" axtree ""
expect "" find ""
expect "" tap-on id=a ""
expect "" batch ""

# Every offered name resolves: a key alone, a modifier before a key; a
# modifier alone does not.
if [ -n "$glimra" ]; then
  run() {
    GLIMRA_DEVELOPER_DIR=$developer_dir "$glimra" key "$@" 2>&1
    echo "status $?"
  }
  resolved=$'glimra: no-simulatorkit\nstatus 3'
  for name in $keys; do
    got=$(run "$name")
    [ "$got" = "$resolved" ] || fail "key $name: $got"
  done
  for name in $modifiers; do
    got=$(run "$name" a)
    [ "$got" = "$resolved" ] || fail "key $name a: $got"
    got=$(run "$name")
    [ "$got" = $'glimra: unknown-key '"$name"$'\nstatus 2' ] || fail "key $name alone: $got"
  done
  got=$(run nosuch)
  [ "$got" = $'glimra: unknown-key nosuch\nstatus 2' ] || fail "key nosuch: $got"
fi

[ "$failures" -eq 0 ] && echo "bash completion: all cases pass"
[ "$failures" -eq 0 ]
