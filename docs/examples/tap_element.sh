#!/bin/sh
# Tap the centre of the first element whose identifier is $1, in shell with
# python3 -c for the JSON:  tap_element.sh IDENTIFIER
# The glimra that runs is $GLIMRA, or glimra on the PATH.
glimra=${GLIMRA:-glimra}
if [ $# -ne 1 ]; then
  echo "usage: tap_element.sh IDENTIFIER" >&2
  exit 2
fi
tree=$("$glimra" axtree) || exit   # status 3: glimra wrote its reason
# Prints "X Y W H" for the tap, or a reason on standard error and status 1.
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
x, y, w, h = found[0]["frame"]
ox, oy = doc["root"]["frame"][:2]
print(x + w / 2 - ox, y + h / 2 - oy, *doc["screen"])
' "$1") || exit 1
# shellcheck disable=SC2086  # four numbers, split on purpose
"$glimra" tap $place
