#!/usr/bin/env zsh
# The zsh completion function with the completion system's functions stubbed:
# each stub records what it would offer. Checks the command words, the key
# and modifier names, and that nothing is offered once a key was given.
#
# Usage: zsh_completion_test.zsh COMPLETION_DIR
emulate -L zsh
fpath=($1 $fpath)
autoload -Uz _glimra
integer failures=0
typeset -a offers

_describe() { offers+=("${(@)${(P)4}%%:*}") }
compadd() { [[ $1 == -a ]] && offers+=("${(@P)2}") }
_alternative() {
  local entry
  for entry in "$@"; do eval "${entry#*:*:}"; done
}
_message() { offers+=("message: $*") }

# Completes the last of the words after "glimra".
expect() {
  local want=$1
  shift
  local -a words=(glimra "$@")
  local CURRENT=$#words
  offers=()
  _glimra
  [[ "${offers[*]}" == "$want" ]] || { print -u2 "FAIL: glimra $* <TAB>: got '${offers[*]}', want '$want'"; (( failures++ )) }
}

modifiers="cmd command meta super win ctrl control alt option shift"
keys="return enter escape esc backspace delete tab space right left down up cmd+a selectall copy cmd+c cmd+v paste"

expect "probe tap swipe text key axtree" ""
expect "$modifiers $keys" key ""
expect "$modifiers $keys" key cmd ""
expect "$modifiers $keys" key CMD Shift ""
expect "" key a ""
expect "" key cmd paste ""
expect "message: x (number)" tap ""
expect "message: count (number)" tap 1 2 3 4 ""
expect "" tap 1 2 3 4 5 ""
expect "message: ms (number)" swipe 1 2 3 4 5 6 ""
expect "message: string to type" text ""
expect "" probe ""

(( failures == 0 )) && print "zsh completion: all cases pass"
(( failures == 0 ))
