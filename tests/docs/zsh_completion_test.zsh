#!/usr/bin/env zsh
# The zsh completion function with the completion system's functions stubbed:
# each stub records what it would offer. Checks the command words, the key
# and modifier names, and that nothing is offered once a key was given.
# Then, where zsh/zpty is there, an interactive zsh with the real completion
# system completes a few lines: what the line reads after one Tab (names
# match the typed word in any case, command words only exactly).
#
# Usage: zsh_completion_test.zsh COMPLETION_DIR
emulate -L zsh
fpath=($1 $fpath)
autoload -Uz _glimra
integer failures=0
typeset -a offers

_describe() { offers+=("${(@)${(P)4}%%:*}") }
compadd() {
  local -A opts
  zparseopts -D -A opts M: a
  (( ${+opts[-a]} )) && offers+=("${(@P)1}")
}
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

expect "probe tap swipe text key axtree find at tap-on wait batch" ""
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
expect "message: x (number)" at ""
expect "message: y (number)" at 1 ""
expect "" at 1 2 ""
expect "message: query word: key=value or key~value" tap-on ""
expect "message: query word: key=value or key~value" wait label=a ""

if zmodload zsh/zpty 2>/dev/null; then
  zpty shell zsh -f -i
  # Ends when the shell has printed what matches the pattern, or fails after
  # 10 s; the text read goes to $reply_text.
  read_until() {
    local chunk
    reply_text=
    integer deadline=$(( SECONDS + 10 ))
    while (( SECONDS < deadline )); do
      if zpty -r -t shell chunk; then reply_text+=$chunk; else sleep 0.05; fi
      [[ $reply_text == $~1 ]] && return 0
    done
    return 1
  }
  # The markers print as A42 and Z42 only when the shell runs the line, not
  # as the terminal echoes it.
  zpty -w shell "PS1='> '; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D; print A\$((40+2))"
  read_until '*A42*' || { print -u2 "FAIL: the interactive zsh did not start"; (( failures++ )) }
  # Types the line and one Tab, then prints the line as it stands.
  completed() {
    local typed=$1 want=$2
    zpty -n -w shell "$typed"$'\t\C-aprint -r -- A$((40+2)) \C-e Z$((40+2))\n'
    if ! read_until '*A42 *Z42*'; then
      print -u2 "FAIL: '$typed' <TAB>: no answer"
      (( failures++ ))
      return
    fi
    local got=${${reply_text##*A42 }%% Z42*}
    [[ $got == "$want" ]] || { print -u2 "FAIL: '$typed' <TAB>: got '$got', want '$want'"; (( failures++ )) }
  }
  completed 'glimra key CMD Sh' 'glimra key CMD shift'
  completed 'glimra key sh' 'glimra key shift'
  completed 'glimra key SE' 'glimra key selectall'
  completed 'glimra key ctrl Cmd+V' 'glimra key ctrl cmd+v'
  completed 'glimra key E' 'glimra key e'
  completed 'glimra key a PA' 'glimra key a PA'
  completed 'glimra Ke' 'glimra Ke'
  completed 'glimra ke' 'glimra key'
  zpty -d shell
fi

(( failures == 0 )) && print "zsh completion: all cases pass"
(( failures == 0 ))
