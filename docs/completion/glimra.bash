# bash completion for glimra: command words, and the modifier and key names
# of the key command. Installed as share/bash-completion/completions/glimra;
# or source it from ~/.bashrc. Works with bash 3.2 (macOS) and later.

# Lower case, as ${word,,} would give it in bash 4.
_glimra_lower() {
  printf '%s' "$1" | tr '[:upper:]' '[:lower:]'
}

_glimra() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local commands="probe tap swipe text key axtree find at tap-on wait batch"
  local modifiers="cmd command meta super win ctrl control alt option shift"
  local keys="return enter escape esc backspace delete tab space right left down up
    cmd+a selectall copy cmd+c cmd+v paste"
  COMPREPLY=()

  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return 0
  fi
  [ "${COMP_WORDS[1]}" = key ] || return 0

  # The key is the last argument: names are offered only while every word
  # before this one is a modifier. Names match in any case, as glimra reads
  # them, the word being completed too (every name is lower case).
  local i word
  for ((i = 2; i < COMP_CWORD; i++)); do
    word=$(_glimra_lower "${COMP_WORDS[i]}")
    case " $modifiers " in
      *" $word "*) ;;
      *) return 0 ;;
    esac
  done
  COMPREPLY=($(compgen -W "$modifiers $keys" -- "$(_glimra_lower "$cur")"))
}

complete -F _glimra glimra
