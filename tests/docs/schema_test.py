#!/usr/bin/env python3
"""docs/axtree.schema.json against documents that glimra prints (the demo
app, a failed capture) and the fixed fallback text, and against documents
that glimra never prints.

Environment: GLIMRA, GLIMRA_DEMO_DEVELOPER_DIR, SCHEMA.
"""
import json
import os
import subprocess
import tempfile
import unittest

SCHEMA = json.load(open(os.environ["SCHEMA"]))


# The keywords the schema uses, checked as JSON Schema defines them. (No
# validator ships with Python's standard library.)
def valid(value, schema, root=SCHEMA):
    if "$ref" in schema:
        target = root
        for part in schema["$ref"].lstrip("#/").split("/"):
            target = target[part]
        if not valid(value, target, root):
            return False
    kinds = {"object": dict, "array": list, "string": str, "boolean": bool, "null": type(None)}
    kind = schema.get("type")
    if kind == "number":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            return False
    elif kind and not isinstance(value, kinds[kind]):
        return False
    if "const" in schema and value != schema["const"]:
        return False
    if "enum" in schema and value not in schema["enum"]:
        return False
    if isinstance(value, dict):
        properties = schema.get("properties", {})
        if any(key not in value for key in schema.get("required", [])):
            return False
        if schema.get("additionalProperties") is False and any(key not in properties for key in value):
            return False
        if any(key in value and not valid(value[key], sub, root) for key, sub in properties.items()):
            return False
    if isinstance(value, list):
        if len(value) < schema.get("minItems", 0) or len(value) > schema.get("maxItems", len(value)):
            return False
        if "items" in schema and not all(valid(item, schema["items"], root) for item in value):
            return False
    if "not" in schema and valid(value, schema["not"], root):
        return False
    if "oneOf" in schema and sum(valid(value, sub, root) for sub in schema["oneOf"]) != 1:
        return False
    return True


def axtree(devices_json):
    with tempfile.TemporaryDirectory() as scratch:
        directory = os.path.join(scratch, "Xcode.app", "Contents", "Developer")
        os.makedirs(os.path.join(directory, "VirtualSimulator"))
        with open(os.path.join(directory, "VirtualSimulator", "devices.json"), "w") as f:
            f.write(devices_json)
        run = subprocess.run([os.environ["GLIMRA"], "axtree"], capture_output=True, text=True, timeout=60,
                             env=dict(os.environ, GLIMRA_DEVELOPER_DIR=directory))
    assert run.returncode == 0, run
    return json.loads(run.stdout)


def node(**fields):
    element = {"role": "", "label": "", "value": "", "identifier": "", "frame": [0, 0, 0, 0],
               "enabled": True, "actions": [], "children": []}
    element.update(fields)
    return element


class Schema(unittest.TestCase):
    def test_documents_that_glimra_prints(self):
        with open(os.path.join(os.environ["GLIMRA_DEMO_DEVELOPER_DIR"], "VirtualSimulator", "devices.json")) as f:
            demo = axtree(f.read())
        failed = axtree('{"devices": [{"udid": "D1", "state": "Booted"}]}')
        self.assertEqual(failed, {"screen": [0, 0], "error": "no-accessibility-api"})
        fallback = json.loads('{"screen":[0,0],"root":null,"error":"encode-failed"}')
        for name, document in [("demo", demo), ("failed", failed), ("fallback", fallback)]:
            with self.subTest(name):
                self.assertTrue(valid(document, SCHEMA))

    def test_documents_that_glimra_never_prints(self):
        good = {"screen": [390, 844], "root": node(children=[node(label="OK")])}
        self.assertTrue(valid(good, SCHEMA))
        cases = {
            "no screen": {"root": node()},
            "three screen numbers": {"screen": [1, 2, 3], "root": node()},
            "root and error": {"screen": [0, 0], "root": node(), "error": "no-root-element"},
            "null root without the fallback's error": {"screen": [0, 0], "root": None},
            "error with a screen size": {"screen": [390, 844], "error": "no-root-element"},
            "unknown reason": {"screen": [0, 0], "error": "nosuch"},
            "extra key": {"screen": [1, 1], "root": node(), "extra": 1},
            "element without children": {"screen": [1, 1], "root": {k: v for k, v in node().items() if k != "children"}},
            "frame of three": {"screen": [1, 1], "root": node(frame=[1, 2, 3])},
            "enabled as a number": {"screen": [1, 1], "root": node(enabled=1)},
            "value as a number": {"screen": [1, 1], "root": node(value=3)},
            "bad child": {"screen": [1, 1], "root": node(children=[{"role": "AXButton"}])},
            "action not a text": {"screen": [1, 1], "root": node(actions=[1])},
        }
        for name, document in cases.items():
            with self.subTest(name):
                self.assertFalse(valid(document, SCHEMA))


if __name__ == "__main__":
    unittest.main(verbosity=1)
