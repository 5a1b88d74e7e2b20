#!/usr/bin/env python3
"""Tap the centre of an accessibility element of the frontmost app.

    tap_element.py --identifier ID
    tap_element.py --label TEXT

Reads the tree with `glimra axtree`, takes the first element, depth first in
document order, whose identifier (or label) equals the text, and taps the
centre of its frame with `glimra tap X Y W H`, where W H is the document's
"screen". The glimra that runs is $GLIMRA, or glimra on the PATH.

Exit status: 0 when the tap was sent; glimra's own status (2 or 3) when a
glimra call fails; 1 when the capture failed or no element matches; 127, as
in the shell, when glimra can't be run (not found, or not executable).
Standard library only.
"""
import argparse
import json
import os
import subprocess
import sys

GLIMRA = os.environ.get("GLIMRA") or "glimra"  # empty counts as unset, as in the shell


def glimra(*args):
    """Runs one glimra command; ends this script with glimra's status if it fails."""
    try:
        run = subprocess.run([GLIMRA, *map(str, args)], capture_output=True, text=True)
    except OSError as error:
        print(f"tap_element: cannot run {GLIMRA}: {error.strerror} (set GLIMRA to the glimra to run)", file=sys.stderr)
        sys.exit(127)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)  # one "glimra: reason" line, or nothing
        sys.exit(run.returncode)
    return run.stdout


def elements(node):
    """The node and all nodes below it, depth first, in document order."""
    yield node
    for child in node["children"]:
        yield from elements(child)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--identifier")
    which.add_argument("--label")
    options = parser.parse_args()
    key, wanted = ("identifier", options.identifier) if options.identifier is not None else ("label", options.label)

    tree = json.loads(glimra("axtree"))
    if "error" in tree:  # also the fallback document, whose "root" is null
        sys.exit(f"tap_element: no tree: {tree['error']}")
    width, height = tree["screen"]
    if width <= 0 or height <= 0:
        sys.exit("tap_element: the app reports no screen size")

    root = tree["root"]
    match = next((e for e in elements(root) if e[key] == wanted), None)
    if match is None:
        sys.exit(f"tap_element: no element with {key} {wanted!r}")
    if not match["enabled"]:
        print("tap_element: note: the element is disabled", file=sys.stderr)

    # Frames share the space of the app's own frame, whose size is "screen":
    # measure from its origin (0, 0 on a simulator).
    x, y, w, h = match["frame"]
    centre_x = x + w / 2 - root["frame"][0]
    centre_y = y + h / 2 - root["frame"][1]
    glimra("tap", centre_x, centre_y, width, height)  # str() of a float reads back exactly
    print(f"tapped {key} {wanted!r} at {centre_x:g} {centre_y:g} in {width:g} x {height:g}")


if __name__ == "__main__":
    main()
