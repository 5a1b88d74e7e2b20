#!/usr/bin/env python3
"""The axtree documents that the end-to-end tests make glimra print, every
one checked against docs/axtree.schema.json by a JSON Schema validator
(python3-jsonschema, draft 2020-12), and for the key order, which a schema
can't state. The documents come from the tests' own runs: the end-to-end
binary saves each one when GLIMRA_E2E_DOCUMENTS names a folder.

Environment: E2E (the end-to-end test binary), SCHEMA.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

try:
    import jsonschema
except ImportError:
    sys.exit("python3-jsonschema is missing (scripts/setup-debian.sh installs it)")

SCHEMA = json.load(open(os.environ["SCHEMA"]))
VALIDATOR = jsonschema.Draft202012Validator(SCHEMA)
REASONS = ["no-accessibility-framework", "no-accessibility-api", "no-frontmost-selector",
           "no-translation-object", "no-element-selector", "no-root-element"]
ELEMENT_KEYS = ["role", "label", "value", "identifier", "frame", "enabled", "actions", "children"]
# The tests whose runs print axtree documents: every form and reason among them.
TESTS = "Axtree.*:FaultMatrix.*"


def strict(text):
    """JSON as RFC 8259 has it: no NaN or Infinity, which Python's reader allows."""
    def refuse(constant):
        raise ValueError("not JSON: " + constant)
    return json.loads(text, parse_constant=refuse)


def key_order_faults(document):
    faults = []
    top = [k for k in ["screen", "root", "error"] if k in document]
    if list(document) != top:
        faults.append("top-level keys " + str(list(document)))
    stack = [document.get("root")]
    while stack:
        element = stack.pop()
        if not isinstance(element, dict):
            continue
        if list(element) != ELEMENT_KEYS:
            faults.append("element keys " + str(list(element)))
        stack.extend(element.get("children", []))
    return faults


def node(**fields):
    element = dict(zip(ELEMENT_KEYS, ["", "", "", "", [0, 0, 0, 0], True, [], []]))
    element.update(fields)
    return element


class Documents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.documents = []
        with tempfile.TemporaryDirectory() as folder:
            run = subprocess.run([os.environ["E2E"], "--gtest_filter=" + TESTS], capture_output=True, text=True,
                                 env=dict(os.environ, GLIMRA_E2E_DOCUMENTS=folder), timeout=600)
            if run.returncode != 0:
                raise AssertionError("the end-to-end tests failed:\n" + run.stdout[-4000:] + run.stderr[-4000:])
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as f:
                    cls.documents.append((name, f.read()))

    def test_the_schema_is_a_valid_schema(self):
        jsonschema.Draft202012Validator.check_schema(SCHEMA)

    def test_every_document_printed_matches_the_schema(self):
        self.assertGreater(len(self.documents), 30)
        forms = {"tree": 0, "fallback": 0}
        reasons = set()
        for name, raw in self.documents:
            with self.subTest(name):
                text = raw.decode("utf-8")  # well-formed UTF-8, or this raises
                self.assertTrue(text.endswith("}\n") and text.count("\n") == 1, "one line: " + repr(text[-40:]))
                document = strict(text)
                errors = [e.message for e in VALIDATOR.iter_errors(document)]
                self.assertEqual(errors, [], text[:300])
                self.assertEqual(key_order_faults(document), [], text[:300])
                if document.get("root") is None and "root" in document:
                    forms["fallback"] += 1
                elif "root" in document:
                    forms["tree"] += 1
                else:
                    reasons.add(document["error"])
        # The tests reach a tree, the fallback and every reason of a failure.
        self.assertGreater(forms["tree"], 0)
        self.assertGreater(forms["fallback"], 0)
        self.assertEqual(sorted(reasons), sorted(REASONS))

    def test_documents_that_glimra_never_prints_are_refused(self):
        self.assertTrue(VALIDATOR.is_valid({"screen": [390, 844], "root": node(children=[node(label="OK")])}))
        cases = {
            "no screen": {"root": node()},
            "three screen numbers": {"screen": [1, 2, 3], "root": node()},
            "screen number as text": {"screen": ["1", 2], "root": node()},
            "neither root nor error": {"screen": [1, 2]},
            "root and error": {"screen": [0, 0], "root": node(), "error": "no-root-element"},
            "null root without the fallback's error": {"screen": [0, 0], "root": None},
            "fallback with a screen size": {"screen": [1, 1], "root": None, "error": "encode-failed"},
            "encode-failed without the null root": {"screen": [0, 0], "error": "encode-failed"},
            "error with a screen size": {"screen": [390, 844], "error": "no-root-element"},
            "unknown reason": {"screen": [0, 0], "error": "nosuch"},
            "extra key": {"screen": [1, 1], "root": node(), "extra": 1},
            "element without children": {"screen": [1, 1], "root": {k: v for k, v in node().items() if k != "children"}},
            "element with an extra key": {"screen": [1, 1], "root": node(parent=None)},
            "frame of three": {"screen": [1, 1], "root": node(frame=[1, 2, 3])},
            "enabled as a number": {"screen": [1, 1], "root": node(enabled=1)},
            "value as a number": {"screen": [1, 1], "root": node(value=3)},
            "bad child": {"screen": [1, 1], "root": node(children=[{"role": "AXButton"}])},
            "action not a text": {"screen": [1, 1], "root": node(actions=[1])},
            "201 children": {"screen": [1, 1], "root": node(children=[node()] * 201)},
        }
        for name, document in cases.items():
            with self.subTest(name):
                self.assertFalse(VALIDATOR.is_valid(document))


if __name__ == "__main__":
    unittest.main(verbosity=1)
