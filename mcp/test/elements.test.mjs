// The element tools over the fixture's tree: their answers as text and as
// structuredContent, the query's fields turned into words, their failures,
// the wait's own deadline, and an app whose screen changes under the input.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { AWKWARD, CORE, DeveloperDir, LEGACY, TREE, cli, connect, serverEnv, textOf } from "./helpers.mjs";

async function withServer(fn, { env = {}, devices } = {}) {
  const dir = new DeveloperDir(devices);
  const session = await connect("v2", serverEnv(dir.env(env)));
  try {
    return await fn(session, dir);
  } finally {
    await session.close();
    dir.remove();
  }
}

/** A successful JSON answer: its text parses to what structuredContent holds, wrapped in key. */
function answer(result, key) {
  assert.ok(!result.isError, textOf(result));
  const parsed = JSON.parse(textOf(result));
  assert.deepEqual(result.structuredContent, key ? { [key]: parsed } : parsed);
  return parsed;
}

const ids = (elements) => elements.map((element) => element.identifier);

describe("element tools", () => {
  test("find_elements: each query field reaches find as one word", async () => {
    await withServer(async ({ call }) => {
      const cases = [
        [{}, ["dev.glimra.fixture", "signIn", "awkward", "help"]],
        [{ label: AWKWARD }, ["awkward"]],
        [{ label: "sign in", match: "contains" }, ["signIn", "help"]],
        [{ label: "sign in" }, []],
        [{ role: "AXButton", index: 1 }, ["awkward"]],
        [{ text: "help" }, ["help"]],
        [{ action: "AXPress", identifier: "signIn" }, ["signIn"]],
        [{ enabled: false }, []],
        [{ label: "déjà vu", match: "contains" }, ["awkward"]],
        [{ identifier: "" }, []],
      ];
      for (const [query, want] of cases) {
        assert.deepEqual(ids(answer(await call("find_elements", query), "elements")), want, JSON.stringify(query));
      }
      const [found] = answer(await call("find_elements", { identifier: "awkward" }), "elements");
      assert.deepEqual(found, {
        role: "AXButton", label: AWKWARD, value: "", identifier: "awkward", frame: [24, 432, 155, 34], enabled: true, actions: ["AXPress"], path: [1],
      });
    });
  });

  test("describe_screen gives the flat list by default and the tree document on request", async () => {
    await withServer(async ({ call }, dir) => {
      const elements = answer(await call("describe_screen"), "elements");
      assert.deepEqual(ids(elements), ["dev.glimra.fixture", "signIn", "awkward", "help"]);
      assert.deepEqual(elements[0].path, []);
      const tree = answer(await call("describe_screen", { format: "tree" }));
      assert.deepEqual(tree.screen, [390, 844]);
      assert.deepEqual(JSON.parse(cli(dir, ["axtree"], { GLIMRA_DEVICE: LEGACY }).out), tree);
    });
  });

  test("element_at: the element under the point, and no-such-element outside every frame", async () => {
    await withServer(async ({ call }) => {
      assert.equal(answer(await call("element_at", { x: 30, y: 370 }), "element").identifier, "signIn");
      assert.deepEqual(answer(await call("element_at", { x: 1, y: 1 }), "element").path, []);
      const none = await call("element_at", { x: 500, y: 5 });
      assert.equal(none.isError, true);
      assert.equal(textOf(none), "glimra: no-such-element (status 3)");
      ok(await call("probe"));
    });
  });

  test("tap_element: the one match is tapped and answered; no match or several is an error and sends nothing", async () => {
    await withServer(async ({ call }, dir) => {
      for (const [query, message] of [
        [{ identifier: "nothing" }, "glimra: no-such-element (status 3)"],
        [{ label: "Sign In", match: "contains" }, "glimra: ambiguous-element 2 (status 3)"],
      ]) {
        const result = await call("tap_element", query);
        assert.equal(result.isError, true);
        assert.equal(textOf(result), message);
      }
      assert.equal(dir.read(LEGACY, "hid.log"), "");
      const tapped = answer(await call("tap_element", { role: "AXButton", index: 0, count: 2 }), "element");
      assert.equal(tapped.identifier, "signIn");
      assert.equal(dir.touches(LEGACY).length, 4, "a double tap");
    });
  });

  test("wait_for_element: present, gone, timed out; its deadline is its time-out plus 5 s, not the server's", async () => {
    await withServer(async ({ call }) => {
      assert.deepEqual(ids(answer(await call("wait_for_element", { identifier: "signIn", timeout_s: 0 }), "elements")), ["signIn"]);
      assert.deepEqual(answer(await call("wait_for_element", { identifier: "nothing", gone: true }), "elements"), []);
      const started = Date.now();
      const late = await call("wait_for_element", { identifier: "nothing", timeout_s: 1.5 });
      assert.ok(Date.now() - started >= 1500);
      assert.equal(late.isError, true);
      assert.equal(textOf(late), "glimra: wait-timed-out (status 3)");
    }, { env: { GLIMRA_MCP_DEADLINE_MS: "500" } });
  });

  test("tap reads the screen's size with find index=0 when no tree was read", async () => {
    const wide = { ...TREE, accessibilityFrame: [0, 0, 844, 390] };
    await withServer(async ({ call }, dir) => {
      const tap = await call("tap", { x: 800, y: 10 });
      assert.ok(!tap.isError, textOf(tap));
      assert.match(dir.touches(LEGACY)[0], /^touch down x 0.947867 y 0.025641/);
      const edge = await call("tap", { x: 843.5, y: 389.5 });
      assert.ok(!edge.isError, "inside 844 x 390");
    }, { devices: { devices: [{ udid: LEGACY, state: "Booted", accessibility: { frontmost: wide } }] } });
  });
});

const ok = (result) => assert.ok(!result.isError, textOf(result));

// An app whose screen changes when input lands: a sign-in screen whose
// field takes text and whose button goes to a welcome screen.
const field = (identifier, frame) => ({ accessibilityRole: "AXTextField", accessibilityIdentifier: identifier, accessibilityLabel: identifier, accessibilityValue: "", accessibilityFrame: frame, acceptsText: true });
const APP = {
  start: "signIn",
  screens: {
    signIn: {
      accessibilityRole: "AXApplication", accessibilityFrame: [0, 0, 390, 844], accessibilityChildren: [
        field("email", [24, 193.5, 342, 44]),
        { accessibilityRole: "AXButton", accessibilityLabel: "Sign In", accessibilityIdentifier: "go", accessibilityFrame: [24, 366, 342, 50], goesTo: "welcome" },
      ],
    },
    welcome: {
      accessibilityRole: "AXApplication", accessibilityFrame: [0, 0, 390, 844], accessibilityChildren: [
        { accessibilityRole: "AXStaticText", accessibilityLabel: "Welcome", accessibilityIdentifier: "welcome", accessibilityFrame: [24, 96, 342, 41] },
      ],
    },
  },
};
const appDevices = (udid, extra) => ({ devices: [{ udid, state: "Booted", app: APP, ...extra }] });


for (const [transport, udid, extra] of [["legacy", LEGACY, {}], ["CoreDevice", CORE, { dtuhid: {} }]]) {
  test(`an app through the tools: tap a field, type into it, tap the button, wait for the next screen (${transport})`, async () => {
    await withServer(async ({ call }) => {
      ok(await call("tap_element", { identifier: "email" }));
      ok(await call("type_text", { text: "me@example.com" }));
      assert.equal(answer(await call("find_elements", { identifier: "email" }), "elements")[0].value, "me@example.com");
      ok(await call("tap_element", { identifier: "go" }));
      assert.deepEqual(ids(answer(await call("wait_for_element", { label: "Welcome", timeout_s: 10 }), "elements")), ["welcome"]);
      assert.deepEqual(answer(await call("wait_for_element", { identifier: "go", gone: true, timeout_s: 0 }), "elements"), []);
    }, { devices: appDevices(udid, extra) });
  });
}

test("wait_for_element answers once another process's tap changed the screen", async () => {
  await withServer(async ({ call }, dir) => {
    const waiting = call("wait_for_element", { label: "Welcome", timeout_s: 20 });
    await new Promise((resolve) => setTimeout(resolve, 300));
    const tapped = cli(dir, ["tap-on", "identifier=go"], { GLIMRA_DEVICE: LEGACY });
    assert.equal(tapped.status, 0, tapped.err);
    assert.deepEqual(ids(answer(await waiting, "elements")), ["welcome"]);
  }, { devices: appDevices(LEGACY, {}) });
});
