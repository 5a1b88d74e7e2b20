#!/bin/sh
# Tap the centre of the first element whose identifier is $1, in shell with
# python3 -c for the JSON:  tap_element.sh IDENTIFIER
# The glimra that runs is $GLIMRA, or glimra on the PATH. Once the tap was
# sent it says what it tapped, as tap_element.py does:
#   tapped identifier 'email' at 195 215.5 in 390 x 844
# Exit status: 0 when the tap was sent; glimra's own status (2 or 3) when a
# glimra call fails; 1 when the capture failed or no element matches; 2 for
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
tree=$("$glimra" axtree) || exit   # status 3: glimra wrote its reason
# Prints "X Y W H|LINE": the tap's numbers, exact, then the line that says
# what it tapped; or a reason on standard error and status 1.
place=$(printf '%s' "$tree" | python3 -c '
import json, sys
doc = json.load(sys.stdin)
if "error" in doc:
    sys.exit("no tree: " + doc["error"])
def walk(node):
    yield node
    for child in node["children"]:
        yield from walk(child)
found = [e for e in walk(doc["root"]) if e["identifier"] == sys.argv[1]]
if not found:
    sys.exit("no element " + sys.argv[1])
if not found[0]["enabled"]:
    print("tap_element.sh: note: the element is disabled", file=sys.stderr)
x, y, w, h = found[0]["frame"]
ox, oy = doc["root"]["frame"][:2]
cx, cy, (width, height) = x + w / 2 - ox, y + h / 2 - oy, doc["screen"]
print(cx, cy, width, height, end="|")
print(f"tapped identifier {sys.argv[1]!r} at {cx:g} {cy:g} in {width:g} x {height:g}")
' "$1") || exit 1
# shellcheck disable=SC2086  # four numbers, split on purpose
"$glimra" tap ${place%%|*} || exit
printf '%s\n' "${place#*|}"
