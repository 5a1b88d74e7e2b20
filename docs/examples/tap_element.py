#!/usr/bin/env python3
"""Tap an accessibility element of the frontmost app, then wait for the next one.

    tap_element.py --identifier ID [--wait-for QUERY] [--timeout SECONDS]
    tap_element.py --label TEXT [--wait-for QUERY] [--timeout SECONDS]

Taps the centre of the one element whose identifier (or label) equals the
text with `glimra tap-on`, which captures the tree, matches, and taps in one
call. With --wait-for it then runs `glimra wait QUERY timeout=SECONDS` (10 by
default) until an element that QUERY matches is on the screen: QUERY is one
or more words such as "label=Welcome" or "role=AXButton label~next". The
glimra that runs is $GLIMRA, or glimra on the PATH.

Exit status: 0 when the tap was sent (and the awaited element seen); glimra's
own status when a glimra call fails, with its one diagnostic line: 2 for a bad
query, 3 for no-such-element, ambiguous-element N, element-off-screen,
capture-failed: REASON or wait-timed-out; 127, as in the shell, when glimra
can't be run (not found, or not executable). Standard library only.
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--identifier")
    which.add_argument("--label")
    parser.add_argument("--wait-for", help="the query to wait for after the tap, words split at blanks")
    parser.add_argument("--timeout", type=float, default=10)
    options = parser.parse_args()
    key, wanted = ("identifier", options.identifier) if options.identifier is not None else ("label", options.label)

    # One word per criterion: the value may hold blanks ("label=Sign In").
    tapped = json.loads(glimra("tap-on", f"{key}={wanted}"))
    x, y, w, h = tapped["frame"]
    print(f"tapped {key} {wanted!r} at {x + w / 2:g} {y + h / 2:g}")
    if not tapped["enabled"]:
        print("tap_element: note: the element is disabled", file=sys.stderr)

    if options.wait_for:
        seen = json.loads(glimra("wait", *options.wait_for.split(), f"timeout={options.timeout}"))
        print(f"seen {len(seen)} element(s) for {options.wait_for!r}")


if __name__ == "__main__":
    main()
