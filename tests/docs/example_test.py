#!/usr/bin/env python3
"""The examples of docs/examples against the virtual simulator: the tap
lands at the centre of the element that the query names, as the virtual
device's hid.log records it, and each failure ends with its status.
Also the callers' guide's timeout recipe: the statuses it promises.

Environment: GLIMRA (the built binary), GLIMRA_DEMO_DEVELOPER_DIR (the demo
developer directory of the build), EXAMPLES (the folder of the examples).
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

GLIMRA = os.environ["GLIMRA"]
DEMO = os.environ["GLIMRA_DEMO_DEVELOPER_DIR"]
EXAMPLES = os.environ["EXAMPLES"]
PYTHON_EXAMPLE = [sys.executable, os.path.join(EXAMPLES, "tap_element.py")]
SHELL_EXAMPLE = [shutil.which("sh"), os.path.join(EXAMPLES, "tap_element.sh")]
BATCH_EXAMPLE = [sys.executable, os.path.join(EXAMPLES, "batch_client.py")]
KIT = "Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit"
DEMO_UDID = "5A1E0C3B-0000-4000-8000-00000000DE70"


def element(identifier, label, frame, enabled=True, children=()):
    return {"accessibilityRole": "AXButton", "accessibilityIdentifier": identifier,
            "accessibilityLabel": label, "accessibilityFrame": frame,
            "isAccessibilityEnabled": enabled, "accessibilityChildren": list(children)}


class DeveloperDir:
    """A temporary developer directory: a device set and the virtual SimulatorKit."""

    def __init__(self, devices, with_kit=True):
        # Two levels below a folder of its own, as in an Xcode: the
        # SharedFrameworks folder beside it is nobody else's.
        self.root = tempfile.mkdtemp(prefix="glimra-example-")
        self.path = os.path.join(self.root, "Xcode.app", "Contents", "Developer")
        os.makedirs(os.path.join(self.path, "VirtualSimulator"))
        with open(os.path.join(self.path, "VirtualSimulator", "devices.json"), "w") as f:
            json.dump(devices, f)
        if with_kit:
            kit = os.path.join(self.path, KIT)
            os.makedirs(os.path.dirname(kit))
            os.symlink(os.path.join(DEMO, KIT), kit)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def logged(self, udid):
        """The device's hid.log: each message's bytes with its line."""
        try:
            with open(os.path.join(self.path, "VirtualSimulator", udid, "hid.log")) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        return [(bytes.fromhex(line.split(" ", 1)[1]), line) for line in lines]

    def touches(self, udid):
        """The touch messages that the device received: (direction, ratio x, ratio y)."""
        result = []
        for message, line in self.logged(udid):
            is_touch = len(message) == 320 and struct.unpack_from("<I", message, 32)[0] == 11
            if not is_touch:
                raise AssertionError(f"not a touch message: {line}")
            direction, = struct.unpack_from("<I", message, 48)
            x, y = struct.unpack_from("<dd", message, 60)
            # The second event record carries the same point.
            if struct.unpack_from("<dd", message, 204) != (x, y):
                raise AssertionError(f"records disagree: {line}")
            result.append((direction, x, y))
        return result

    def messages(self, udid):
        """Every message the device received: ("touch", direction, x, y) or ("key", usage, direction)."""
        result = []
        for message, line in self.logged(udid):
            kind, = struct.unpack_from("<I", message, 32)
            if len(message) == 320 and kind == 11:
                result.append(("touch", struct.unpack_from("<I", message, 48)[0], *struct.unpack_from("<dd", message, 60)))
            elif len(message) == 176 and kind == 1:
                result.append(("key", *struct.unpack_from("<II", message, 48)))
            else:
                raise AssertionError(f"not a touch or key message: {line}")
        return result

def demo_devices():
    with open(os.path.join(DEMO, "VirtualSimulator", "devices.json")) as f:
        return json.load(f)


def app(frame, children):
    return {"devices": [{"udid": "D1", "state": "Booted", "accessibility": {"frontmost": {
        "accessibilityRole": "AXApplication", "accessibilityFrame": frame,
        "accessibilityChildren": children}}}]}


class TapElement(unittest.TestCase):
    def run_example(self, directory, *args, example=PYTHON_EXAMPLE, **settings):
        """Runs an example with GLIMRA set to the built tool; a setting of None removes a variable."""
        env = dict(os.environ, GLIMRA=GLIMRA, GLIMRA_DEVELOPER_DIR=directory.path)
        env.update(settings)
        env = {name: value for name, value in env.items() if value is not None}
        return subprocess.run([*example, *args], env=env, capture_output=True, text=True, timeout=60)

    def search_path(self, with_glimra):
        """A PATH of one folder of its own: python3 for the shell example, and glimra when asked."""
        folder = tempfile.mkdtemp(prefix="glimra-example-path-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        os.symlink(sys.executable, os.path.join(folder, "python3"))
        if with_glimra:
            os.symlink(GLIMRA, os.path.join(folder, "glimra"))
        return folder

    def use(self, devices, with_kit=True):
        directory = DeveloperDir(devices, with_kit)
        self.addCleanup(directory.remove)
        return directory

    def test_taps_the_centre_of_the_demo_elements(self):
        # Frames of the demo app (390 x 844): the email field, the second
        # button, found by identifier and by label.
        cases = [
            (["--identifier", "email"], 24 + 342 / 2, 193.5 + 44 / 2),
            (["--label", "Forgot password?"], 117.5 + 155 / 2, 432 + 34 / 2),
            (["--identifier", "password"], 24 + 342 / 2, 290 + 44 / 2),
        ]
        for args, cx, cy in cases:
            with self.subTest(args=args):
                directory = self.use(demo_devices())
                run = self.run_example(directory, *args)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, "")
                self.assertEqual(directory.touches(DEMO_UDID), [(1, cx / 390, cy / 844), (2, cx / 390, cy / 844)])

    def test_shell_example_taps_the_centre(self):
        for identifier, cx, cy in [("email", 195, 215.5), ("forgotPassword", 195, 449)]:
            with self.subTest(identifier):
                directory = self.use(demo_devices())
                run = self.run_example(directory, identifier, example=SHELL_EXAMPLE)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual((run.stdout, run.stderr), ("", ""))
                self.assertEqual(directory.touches(DEMO_UDID), [(1, cx / 390, cy / 844), (2, cx / 390, cy / 844)])

    def test_one_match_only_and_a_disabled_element(self):
        # tap-on taps one match: a label that two elements share is refused,
        # and nothing is sent. A disabled element is tapped, with a note.
        devices = app([0, 0, 400, 800], [
            element("outer", "Go", [0, 0, 400, 400], enabled=False,
                    children=[element("inner", "Go", [100, 100, 40, 40])]),
            element("later", "Stop", [0, 400, 400, 400], enabled=False),
        ])
        directory = self.use(devices)
        run = self.run_example(directory, "--label", "Go")
        self.assertEqual((run.returncode, run.stderr, run.stdout), (3, "glimra: ambiguous-element 2\n", ""))
        self.assertEqual(directory.touches("D1"), [])
        run = self.run_example(directory, "--label", "Stop")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("disabled", run.stderr)
        self.assertEqual(directory.touches("D1"), [(1, 0.5, 0.75), (2, 0.5, 0.75)])

    def test_shell_example_taps_the_first_enabled_match(self):
        devices = app([0, 0, 400, 800], [
            element("go", "A", [0, 0, 400, 400], enabled=False),
            element("go", "B", [0, 400, 400, 400]),
            element("off", "C", [0, 0, 10, 10], enabled=False),
        ])
        directory = self.use(devices)
        run = self.run_example(directory, "go", example=SHELL_EXAMPLE)
        self.assertEqual((run.returncode, run.stderr, run.stdout), (0, "", ""))
        self.assertEqual(directory.touches("D1"), [(1, 0.5, 0.75), (2, 0.5, 0.75)])
        run = self.run_example(directory, "off", example=SHELL_EXAMPLE)
        self.assertEqual((run.returncode, run.stderr, run.stdout), (1, "element off is disabled\n", ""))
        self.assertEqual(len(directory.touches("D1")), 2)

    def test_frames_are_in_the_screens_space(self):
        # The screen is the app's frame size; frames are taken as they are.
        devices = app([10, 20, 300, 600], [element("b", "B", [40, 80, 60, 120])])
        directory = self.use(devices)
        run = self.run_example(directory, "--identifier", "b")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "tapped identifier 'b' at 70 140\n")
        self.assertEqual(directory.touches("D1"), [(1, 70 / 300, 140 / 600), (2, 70 / 300, 140 / 600)])

    def test_waits_for_the_next_element_after_the_tap(self):
        directory = self.use(demo_devices())
        run = self.run_example(directory, "--identifier", "email", "--wait-for", "role=AXTextField label~pass")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(run.stdout, "tapped identifier 'email' at 195 215.5\n"
                                     "seen 1 element(s) for 'role=AXTextField label~pass'\n")
        # The demo app's Sign In button goes to its welcome screen.
        directory = self.use(demo_devices())
        run = self.run_example(directory, "--identifier", "signIn", "--wait-for", "label=Welcome")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(run.stdout, "tapped identifier 'signIn' at 195 391\n"
                                     "seen 1 element(s) for 'label=Welcome'\n")
        # The email field goes nowhere: a Welcome never comes, and the
        # time-out is glimra's, after the tap was sent.
        directory = self.use(demo_devices())
        run = self.run_example(directory, "--identifier", "email", "--wait-for", "label=Welcome", "--timeout", "0.3")
        self.assertEqual((run.returncode, run.stderr), (3, "glimra: wait-timed-out\n"))
        self.assertEqual(len(directory.touches(DEMO_UDID)), 2)

    def test_failures_send_nothing_and_end_with_their_status(self):
        no_booted = {"devices": [{"udid": "D1", "state": "Shutdown"}]}
        no_accessibility = {"devices": [{"udid": "D1", "state": "Booted"}]}
        no_frame = app(None, [element("b", "B", [0, 0, 10, 10])])
        cases = [
            ("no element matches", demo_devices(), True, ["--identifier", "nosuch"], 3,
             "glimra: no-such-element\n", DEMO_UDID),
            ("the capture failed", no_accessibility, True, ["--identifier", "email"], 3,
             "glimra: capture-failed: no-accessibility-api\n", "D1"),
            ("no screen size", no_frame, True, ["--identifier", "b"], 3,
             "glimra: element-off-screen\n", "D1"),
            ("no booted device", no_booted, True, ["--identifier", "email"], 3,
             "glimra: no-booted-device\n", "D1"),
            ("the tap fails", demo_devices(), False, ["--identifier", "email"], 3,
             "glimra: no-simulatorkit\n", DEMO_UDID),
            ("a bad query", demo_devices(), True, ["--identifier", "email", "--wait-for", "Welcome"], 2,
             "glimra: invalid-query Welcome\n", DEMO_UDID),
        ]
        for name, devices, with_kit, args, status, err, udid in cases:
            with self.subTest(name):
                directory = self.use(devices, with_kit)
                run = self.run_example(directory, *args)
                self.assertEqual(run.returncode, status)
                self.assertEqual(run.stderr, err)
                if name != "a bad query":
                    self.assertEqual(run.stdout, "")
                    self.assertEqual(directory.touches(udid), [])

    def test_shell_example_failures(self):
        no_booted = {"devices": [{"udid": "D1", "state": "Shutdown"}]}
        no_accessibility = {"devices": [{"udid": "D1", "state": "Booted"}]}
        usage = "usage: tap_element.sh IDENTIFIER\n"
        # The demo app has elements without an identifier: a missing argument
        # must not match them.
        cases = [
            ("no argument", demo_devices(), True, [], 2, usage, DEMO_UDID),
            ("two arguments", demo_devices(), True, ["email", "password"], 2, usage, DEMO_UDID),
            ("no element matches", demo_devices(), True, ["nosuch"], 1, "no element nosuch\n", DEMO_UDID),
            ("the capture failed", no_accessibility, True, ["email"], 3,
             "glimra: capture-failed: no-accessibility-api\n", "D1"),
            ("glimra find fails", no_booted, True, ["email"], 3, "glimra: no-booted-device\n", "D1"),
            ("glimra tap-on fails", demo_devices(), False, ["email"], 3, "glimra: no-simulatorkit\n", DEMO_UDID),
        ]
        for name, devices, with_kit, args, status, err, udid in cases:
            with self.subTest(name):
                directory = self.use(devices, with_kit)
                run = self.run_example(directory, *args, example=SHELL_EXAMPLE)
                self.assertEqual((run.returncode, run.stderr, run.stdout), (status, err, ""))
                self.assertEqual(directory.touches(udid), [])

    def test_glimra_found_on_the_path(self):
        # Without GLIMRA (or with it empty) the examples run the glimra that PATH finds.
        for example, prefix in [(PYTHON_EXAMPLE, "tapped identifier 'email'"), (SHELL_EXAMPLE, "")]:
            for glimra in [None, ""]:
                with self.subTest(example=example[-1], GLIMRA=glimra):
                    directory = self.use(demo_devices())
                    run = self.run_example(directory, *(["--identifier"] if example is PYTHON_EXAMPLE else []), "email",
                                           example=example, GLIMRA=glimra, PATH=self.search_path(with_glimra=True))
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    self.assertTrue(run.stdout.startswith(prefix), run.stdout)
                    self.assertEqual(len(directory.touches(DEMO_UDID)), 2)

    def test_a_glimra_that_cannot_be_run(self):
        # One line of the example's own, status 127 as in the shell, no
        # traceback and no word from the shell.
        scratch = tempfile.mkdtemp(prefix="glimra-example-tool-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        not_executable = os.path.join(scratch, "glimra")
        with open(not_executable, "w") as f:
            f.write("#!/bin/sh\n")
        missing = os.path.join(scratch, "nosuch", "glimra")
        cases = [
            ("unset, none on PATH", None, "glimra"),
            ("empty, none on PATH", "", "glimra"),
            ("a name that PATH doesn't find", "glimra-nosuch", "glimra-nosuch"),
            ("a path to nothing", missing, missing),
            ("a file that is not executable", not_executable, not_executable),
            ("a folder", scratch, scratch),
        ]
        examples = [(PYTHON_EXAMPLE, ["--identifier", "email"], "tap_element: cannot run "),
                    (SHELL_EXAMPLE, ["email"], "tap_element.sh: cannot run ")]
        for example, args, start in examples:
            for name, glimra, shown in cases:
                with self.subTest(example=example[-1], case=name):
                    directory = self.use(demo_devices())
                    run = self.run_example(directory, *args, example=example,
                                           GLIMRA=glimra, PATH=self.search_path(with_glimra=False))
                    self.assertEqual((run.returncode, run.stdout), (127, ""), run.stderr)
                    self.assertTrue(run.stderr.startswith(start + shown), run.stderr)
                    self.assertIn("set GLIMRA", run.stderr)
                    self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                    self.assertEqual(directory.touches(DEMO_UDID), [])


class BatchClient(unittest.TestCase):
    """docs/examples/batch_client.py: one batch for the look, the tap, the
    typing and the second look; its Batch class, line by line."""

    def use(self, devices, with_kit=True):
        directory = DeveloperDir(devices, with_kit)
        self.addCleanup(directory.remove)
        return directory

    def run_example(self, directory, *args, **settings):
        env = dict(os.environ, GLIMRA=GLIMRA, GLIMRA_DEVELOPER_DIR=directory.path)
        env.update(settings)
        return subprocess.run([*BATCH_EXAMPLE, *args], env=env, capture_output=True, text=True, timeout=60)

    def typed(self, text):
        """The key messages that a single glimra text call sends for this text."""
        directory = self.use(demo_devices())
        env = dict(os.environ, GLIMRA_DEVELOPER_DIR=directory.path)
        subprocess.run([GLIMRA, "text", text], env=env, check=True, timeout=60)
        return directory.messages(DEMO_UDID)

    def test_taps_the_element_then_types_into_it(self):
        text = "it's \"me\" \\ $HOME *"
        directory = self.use(demo_devices())
        run = self.run_example(directory, "--identifier", "email", "--type", text)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        # The demo app's email field takes the focus and the typed text.
        self.assertEqual(run.stdout, f"value of 'email': {text!r}\n")
        cx, cy = (24 + 342 / 2) / 390, (193.5 + 44 / 2) / 844
        sent = directory.messages(DEMO_UDID)
        self.assertEqual(sent[:2], [("touch", 1, cx, cy), ("touch", 2, cx, cy)])
        self.assertEqual(sent[2:], self.typed(text), "the words reach glimra as they were given")

    def test_each_answer_comes_once_the_line_is_done(self):
        directory = self.use(demo_devices())
        sys.path.insert(0, EXAMPLES)
        self.addCleanup(sys.path.remove, EXAMPLES)
        import batch_client
        os.environ.update(GLIMRA_DEVELOPER_DIR=directory.path)
        self.addCleanup(os.environ.pop, "GLIMRA_DEVELOPER_DIR")
        batch_client.GLIMRA = GLIMRA
        batch = batch_client.Batch()
        self.assertEqual(batch.run("tap", 1, 2, 3, 4), "ok")
        self.assertEqual(len(directory.messages(DEMO_UDID)), 2)
        self.assertEqual(batch.run("key", "cmd", "a"), "ok")
        self.assertEqual(len(directory.messages(DEMO_UDID)), 6)
        with self.assertRaises(ValueError):
            batch.run("text", "two\nlines")
        with self.assertRaises(batch_client.BatchFailed) as failed:
            batch.run("key", "nosuchkey")
        self.assertEqual((failed.exception.status, failed.exception.diagnostic),
                         (2, "glimra: line 3: unknown-key nosuchkey\n"))
        self.assertEqual(len(directory.messages(DEMO_UDID)), 6)

    def test_failures_end_with_their_status(self):
        cases = [
            ("no element matches", demo_devices(), True, 3, "glimra: line 1: no-such-element\n", "nosuch"),
            ("the capture failed", {"devices": [{"udid": DEMO_UDID, "state": "Booted"}]}, True, 3,
             "glimra: line 1: capture-failed: no-accessibility-api\n", "email"),
            ("a line of the batch fails", demo_devices(), False, 3, "glimra: line 1: no-simulatorkit\n", "email"),
            ("the batch can't start", {"devices": []}, True, 3, "glimra: no-booted-device\n", "email"),
        ]
        for name, devices, with_kit, status, err, identifier in cases:
            with self.subTest(name):
                directory = self.use(devices, with_kit)
                run = self.run_example(directory, "--identifier", identifier, "--type", "x")
                self.assertEqual((run.returncode, run.stderr, run.stdout), (status, err, ""))
                self.assertEqual(directory.messages(DEMO_UDID), [])

    def test_a_glimra_that_cannot_be_run(self):
        directory = self.use(demo_devices())
        run = self.run_example(directory, "--identifier", "email", GLIMRA="/nonexistent/glimra")
        self.assertEqual((run.returncode, run.stdout), (127, ""))
        self.assertTrue(run.stderr.startswith("batch_client: cannot run /nonexistent/glimra"), run.stderr)


@unittest.skipUnless(shutil.which("timeout"), "needs timeout from GNU coreutils")
class TimeoutRecipe(unittest.TestCase):
    """timeout --foreground --preserve-status --kill-after=15 LIMIT glimra ...:
    glimra's own answer to the stop, not timeout's 124. Without --foreground
    the stop also goes to the process group, a second SIGTERM."""

    def stop(self, directory, limit, *args):
        env = dict(os.environ, GLIMRA_DEVELOPER_DIR=directory.path)
        return subprocess.run(["timeout", "--foreground", "--preserve-status", "--kill-after=15", str(limit), GLIMRA, *map(str, args)],
                              env=env, capture_output=True, text=True, timeout=120)

    def use(self, devices):
        directory = DeveloperDir(devices)
        self.addCleanup(directory.remove)
        return directory

    def test_a_stop_while_input_is_sent_gives_input_interrupted(self):
        # A one-minute swipe, stopped after 3 s: well inside the input.
        directory = self.use(demo_devices())
        run = self.stop(directory, 3, "swipe", 195, 700, 195, 200, 390, 844, 60000)
        touches = directory.touches(DEMO_UDID)
        self.assertEqual((run.returncode, run.stderr, run.stdout), (3, "glimra: input-interrupted\n", ""), touches)
        self.assertEqual(touches[0][0], 1)
        self.assertEqual(touches[-1][0], 2, "the touch was lifted")
        self.assertGreater(len(touches), 2, "moves were sent before the stop")

    def test_a_stop_outside_the_input_gives_143(self):
        # axtree holds nothing: a device that never answers keeps it waiting
        # 5 s for its first request, and the stop at 1 s ends it by SIGTERM.
        silent = {"devices": [{"udid": "D1", "state": "Booted", "accessibility": {"neverRespond": True}}]}
        directory = self.use(silent)
        run = self.stop(directory, 1, "axtree")
        self.assertEqual((run.returncode, run.stderr, run.stdout), (128 + 15, "", ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
