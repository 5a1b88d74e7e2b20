#!/usr/bin/env python3
"""Drive one `glimra batch` line by line: tap, type, read back.

    batch_client.py --identifier ID [--type TEXT]

Starts one `glimra batch` and keeps it for the whole run: taps the one
element whose identifier equals ID (`tap-on`), types TEXT into it, and reads
the element again (`find`), printing its value. Each command is one line
written to the batch; its answer line ("ok", or the JSON that a single call
prints) says that its work is done, so the next line can follow at once. The
glimra that runs is $GLIMRA, or glimra on the PATH.

Exit status: 0 when every command was answered; glimra's own status (2 or 3)
when a line fails (its "glimra: line N: reason" diagnostic is passed on, such
as "glimra: line 1: no-such-element"); 127 when glimra can't be run.
Standard library only.
"""
import argparse
import json
import os
import subprocess
import sys

GLIMRA = os.environ.get("GLIMRA") or "glimra"  # empty counts as unset, as in the shell


class BatchFailed(Exception):
    """The batch ended on a line: its exit status and its diagnostic."""

    def __init__(self, status, diagnostic):
        super().__init__(diagnostic)
        self.status, self.diagnostic = status, diagnostic


def quoted(word):
    """A word as the batch reads it back: in single quotes, each ' as '\\''."""
    if "\n" in word or "\0" in word:
        raise ValueError("a batch line can't hold a line feed or a NUL")
    return "'" + word.replace("'", "'\\''") + "'"


class Batch:
    """One glimra batch: run() writes a command line and returns its answer."""

    def __init__(self):
        # The answers are read as they come: unbuffered, one line each.
        self.process = subprocess.Popen([GLIMRA, "batch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, bufsize=1)

    def run(self, *words):
        try:
            self.process.stdin.write(" ".join(quoted(str(w)) for w in words) + "\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            pass  # the batch already ended: its status and diagnostic say why
        answer = self.process.stdout.readline()
        if not answer.endswith("\n"):  # no answer: the line failed and the batch ended
            raise self.ended()
        return answer[:-1]

    def close(self):
        """Ends the input; the batch closes its session and ends with 0."""
        self.process.stdin.close()
        if self.process.wait() != 0:
            raise self.ended()
        self.process.stdout.close()
        self.process.stderr.close()

    def ended(self):
        status = self.process.wait()
        diagnostic = self.process.stderr.read()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except BrokenPipeError:
                pass
        return BatchFailed(status, diagnostic)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--identifier", required=True)
    parser.add_argument("--type", default="")
    options = parser.parse_args()
    try:
        batch = Batch()
    except OSError as error:
        print(f"batch_client: cannot run {GLIMRA}: {error.strerror} (set GLIMRA to the glimra to run)", file=sys.stderr)
        sys.exit(127)
    query = f"identifier={options.identifier}"
    try:
        batch.run("tap-on", query)  # answers the element tapped, once the tap was sent
        if options.type:
            batch.run("text", options.type)
        found = json.loads(batch.run("find", query))  # a JSON array of the matches
        after = found[0] if found else None
        batch.close()
    except BatchFailed as failed:
        sys.stderr.write(failed.diagnostic)
        sys.exit(failed.status)
    print(f"value of {options.identifier!r}: {after['value'] if after else '(gone)'!r}")


if __name__ == "__main__":
    main()
