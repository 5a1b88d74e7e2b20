#!/bin/sh
# Tap the element whose identifier is $1 once it is enabled, reading
# `glimra find` in shell with python3 -c for the JSON:
#   tap_element.sh IDENTIFIER
# The glimra that runs is $GLIMRA, or glimra on the PATH.
# Exit status: 0 when the tap was sent; glimra's own status (2 or 3) when a
# glimra call fails; 1 when no element or only a disabled one matches; 2 for
# a wrong command line; 127, as in the shell, when glimra can't be run.
glimra=${GLIMRA:-glimra}
if [ $# -ne 1 ]; then
  echo "usage: tap_element.sh IDENTIFIER" >&2
  exit 2
fi
# Checked first so that a missing tool gives one line of ours, not the
# shell's own wording. A path is taken as it is; a bare name is looked up.
case $glimra in
  */*) [ -f "$glimra" ] && [ -x "$glimra" ] ;;
  *) command -v "$glimra" >/dev/null 2>&1 ;;
esac || {
  echo "tap_element.sh: cannot run $glimra (set GLIMRA to the glimra to run)" >&2
  exit 127
}
# A JSON array of the matches, in document order; status 3 (with glimra's
# reason) when the tree can't be captured.
found=$("$glimra" find "identifier=$1") || exit
# The index of the first enabled match, or a reason and status 1.
index=$(printf '%s' "$found" | python3 -c '
import json, sys
matches = json.load(sys.stdin)
if not matches:
    sys.exit("no element " + sys.argv[1])
enabled = [i for i, m in enumerate(matches) if m["enabled"]]
if not enabled:
    sys.exit("element " + sys.argv[1] + " is disabled")
print(enabled[0])
' "$1") || exit 1
"$glimra" tap-on "identifier=$1" "index=$index" >/dev/null
