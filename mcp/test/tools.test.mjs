// The tools through the SDK's own clients, against the virtual simulator:
// their list, their effect on the device next to the CLI's, their answers
// and errors.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { AWKWARD, CORE, DeveloperDir, LEGACY, cli, connect, glimrasOf, serverEnv, textOf, until } from "./helpers.mjs";

const READ_ONLY = ["probe", "describe_screen", "find_elements", "wait_for_element", "element_at"];
const SENDING = ["tap", "swipe", "type_text", "press_key", "tap_element", "run_batch"];
const STRUCTURED = { describe_screen: [], find_elements: ["elements"], wait_for_element: ["elements"], element_at: ["element"], tap_element: ["element"] };

/**
 * Runs fn with a client of this kind on a server of its own over a fresh
 * developer directory, then closes the client (the batches end and their
 * sessions drain) and runs after(dir) on what the devices logged.
 */
export async function withServer(kind, fn, { env = {}, devices, after } = {}) {
  const dir = new DeveloperDir(devices);
  try {
    const session = await connect(kind, serverEnv(dir.env(env)));
    let value;
    try {
      value = await fn(session, dir);
    } finally {
      await session.close();
    }
    if (after) await after(dir, session);
    return value;
  } finally {
    dir.remove();
  }
}

for (const kind of ["v2", "v2-modern", "v1"]) {
  describe(`tools/list (${kind} client)`, () => {
    test("every tool, each field described, with its annotations and output schema", async () => {
      await withServer(kind, async ({ client }) => {
        const { tools } = await client.listTools();
        assert.deepEqual(tools.map((tool) => tool.name).sort(), [...READ_ONLY, ...SENDING].sort());
        for (const tool of tools) {
          assert.ok(tool.description.length > 40, `${tool.name} has a description`);
          assert.equal(tool.inputSchema.type, "object");
          assert.equal(tool.inputSchema.additionalProperties, false, `${tool.name} refuses unknown fields`);
          for (const [field, schema] of Object.entries(tool.inputSchema.properties)) {
            assert.ok(schema.description, `${tool.name}.${field} is described`);
          }
          assert.ok("device" in tool.inputSchema.properties, `${tool.name} takes a device`);
          assert.equal(tool.annotations.readOnlyHint, READ_ONLY.includes(tool.name), `${tool.name} readOnlyHint`);
          assert.equal(tool.annotations.destructiveHint, false);
          assert.equal(tool.annotations.openWorldHint, false);
          if (tool.name in STRUCTURED) {
            assert.equal(tool.outputSchema.type, "object", `${tool.name} declares an object output`);
            assert.deepEqual(tool.outputSchema.required ?? [], STRUCTURED[tool.name]);
          } else {
            assert.equal(tool.outputSchema, undefined, `${tool.name} answers plain text`);
          }
        }
        const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
        assert.deepEqual(byName.tap.inputSchema.required.sort(), ["x", "y"]);
        assert.deepEqual(byName.swipe.inputSchema.required.sort(), ["from_x", "from_y", "to_x", "to_y"]);
        assert.equal(byName.swipe.inputSchema.properties.duration_ms.maximum, 10_000);
        assert.equal(byName.type_text.inputSchema.properties.text.maxLength, 1000);
        assert.equal(byName.wait_for_element.inputSchema.properties.timeout_s.maximum, 45);
        assert.deepEqual(byName.describe_screen.inputSchema.properties.format.enum, ["elements", "tree"]);
        assert.deepEqual(byName.find_elements.inputSchema.properties.match.enum, ["exact", "contains"]);
        for (const key of ["role", "label", "value", "identifier", "text", "action", "enabled", "index", "match"]) {
          for (const name of ["find_elements", "tap_element", "wait_for_element"]) {
            assert.ok(key in byName[name].inputSchema.properties, `${name} takes ${key}`);
          }
        }
        assert.match(byName.tap.description, /rotation/);
      });
    });
  });
}

// Each case: the tool's calls, and the CLI command with the same effect.
// tap and swipe read the screen first (describe_screen), as an agent does.
const EFFECTS = [
  { name: "probe", calls: [["probe"]], command: ["probe"] },
  { name: "tap", calls: [["describe_screen", { format: "tree" }], ["tap", { x: 100, y: 200.5 }]], command: ["tap", "100", "200.5", "390", "844"] },
  { name: "double tap", calls: [["describe_screen", { format: "tree" }], ["tap", { x: 5, y: 7, count: 2 }]], command: ["tap", "5", "7", "390", "844", "2"] },
  {
    name: "swipe",
    calls: [["describe_screen", { format: "tree" }], ["swipe", { from_x: 10, from_y: 800, to_x: 380, to_y: 40, duration_ms: 100 }]],
    command: ["swipe", "10", "800", "380", "40", "390", "844", "100"],
  },
  { name: "type_text with line breaks", calls: [["type_text", { text: "Hi there!\nok\r\n" }]], command: ["text", "Hi there!\nok\r\n"] },
  // U+037E types ";": the non-ASCII text arrived as it was sent.
  { name: "type_text with quotes and #", calls: [["type_text", { text: `-a 'b' "c" \\ #d\u037E` }]], command: ["text", `-a 'b' "c" \\ #d\u037E`] },
  { name: "press_key chord", calls: [["press_key", { keys: ["cmd", "shift", "a"] }]], command: ["key", "cmd", "shift", "a"] },
  { name: "run_batch", calls: [["run_batch", { lines: ["tap 1 2 390 844", "text 'a b'", "key esc"] }]], command: ["batch"], input: "tap 1 2 390 844\ntext 'a b'\nkey esc\n" },
  { name: "tap_element", calls: [["tap_element", { identifier: "signIn" }]], command: ["tap-on", "identifier=signIn"] },
  // Without a tree read before it, tap reads the screen's size itself.
  { name: "tap without a tree read", calls: [["tap", { x: 100, y: 200 }]], command: ["tap", "100", "200", "390", "844"] },
];

for (const kind of ["v2", "v2-modern", "v1"]) {
  // The v1 client covers a smaller set.
  const cases = kind === "v1" ? EFFECTS.filter((c) => ["probe", "tap", "type_text with line breaks", "tap_element"].includes(c.name)) : EFFECTS;
  for (const [transport, udid] of [["legacy", LEGACY], ["CoreDevice", CORE]]) {
    describe(`effects equal the CLI's (${kind} client, ${transport} transport)`, { concurrency: 4 }, () => {
      for (const effect of cases) {
        test(effect.name, async () => {
          const expected = new DeveloperDir();
          try {
            const run = cli(expected, effect.command, { GLIMRA_DEVICE: udid }, effect.input);
            assert.equal(run.status, 0, `${effect.command.join(" ")}: ${run.err}`);
            const want = expected.received(udid);
            assert.ok(want.length > 0 || effect.name === "probe");
            await withServer(kind, async ({ call }) => {
              for (const [name, args] of effect.calls) {
                const result = await call(name, { ...args, device: udid });
                assert.ok(!result.isError, `${name}: ${textOf(result)}`);
              }
            }, {
              after: async (dir) => {
                // The session's close is the batch's end; its log is whole once glimra is gone.
                await until(() => glimrasOf(dir).length === 0);
                assert.deepEqual(dir.received(udid), want);
              },
            });
          } finally {
            expected.remove();
          }
        });
      }
    });
  }
}
