// The batches behind the tools: failures and fresh batches, deadlines and
// cancellation, serialised calls, several devices, batches that die, the
// server's end, a missing glimra, and what is refused before anything runs.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { AWKWARD, CORE, DeveloperDir, LEGACY, LEGACY_2, alive, connect, glimrasOf, serverEnv, sleep, textOf, until } from "./helpers.mjs";

/** A server under the v2 client over a fresh developer directory; fn gets both. */
async function withServer(fn, { env = {}, kind = "v2" } = {}) {
  const dir = new DeveloperDir();
  let session;
  try {
    session = await connect(kind, serverEnv(dir.env(env)));
    return await fn(session, dir);
  } finally {
    await session?.close();
    await until(() => glimrasOf(dir).length === 0);
    dir.remove();
  }
}

const ok = (result, what = "") => assert.ok(!result.isError, `${what}: ${textOf(result)}`);
const screen = (call, device = undefined) => call("describe_screen", { format: "tree", device });

describe("failures", () => {
  for (const kind of ["v2", "v1"]) {
    test(`a glimra failure is isError with its diagnostic and status, and the next call runs on a fresh batch (${kind} client)`, async () => {
      await withServer(async ({ call, batchPids }) => {
        ok(await call("probe"), "probe");
        const failed = await call("press_key", { keys: ["nokey"] });
        assert.equal(failed.isError, true);
        assert.equal(textOf(failed), "glimra: unknown-key nokey (status 2)");
        ok(await call("probe"), "probe after the failure");
        assert.equal(batchPids().length, 2);
      }, { kind });
    });
  }

  test("a word with blanks, quotes, backslashes, #, a leading - and non-ASCII text reaches glimra as it was sent", async () => {
    // An unknown key is echoed back as read.
    await withServer(async ({ call }) => {
      const failed = await call("press_key", { keys: [AWKWARD] });
      assert.equal(textOf(failed), `glimra: unknown-key ${AWKWARD} (status 2)`);
      const empty = await call("press_key", { keys: ["shift", "'"] });
      ok(empty, "a lone quote is a key");
    });
  });

  test("a batch that ends before its first answer fails the call with its diagnostic, every time", async () => {
    await withServer(async ({ call }) => {
      for (let i = 0; i < 2; i++) {
        const failed = await call("probe", { device: "5A1E0C3B-0000-4000-8000-0000000000FF" });
        assert.equal(textOf(failed), "glimra: no-such-device (status 3)");
      }
      ok(await call("probe", { device: LEGACY }), "another device");
    });
  });

  test("run_batch names the failing line by its index in the call, and answers the lines before it", async () => {
    await withServer(async ({ call }) => {
      const first = await call("run_batch", { lines: ["probe", "probe"] });
      assert.deepEqual(first.content.map((block) => block.text), ["ok", "ok"]);
      const failed = await call("run_batch", { lines: ["probe", "tap 1 2", "probe"] });
      assert.equal(failed.isError, true);
      assert.equal(failed.content[0].text, "ok");
      assert.match(failed.content[1].text, /^lines\[1\] failed: glimra: usage \(status 2\)/);
      assert.doesNotMatch(textOf(failed), /line 4/);
      ok(await call("run_batch", { lines: ["probe"] }), "the next call");
    });
  });
});

describe("refused before anything runs", () => {
  const cases = [
    ["find_elements", { label: "a\nb" }, /label holds a line feed/],
    ["wait_for_element", { identifier: "a\rb" }, /identifier holds a carriage return/],
    ["tap_element", { text: "a\u0000b" }, /text holds a NUL/],
    ["find_elements", { value: "\ud800" }, /value holds a lone UTF-16 surrogate/],
    ["press_key", { keys: ["cmd", "a\nb"] }, /holds a line feed/],
    ["run_batch", { lines: ["tap 1 1 390 844", ""] }, /^lines\[1\] is blank/],
    ["run_batch", { lines: ["tap 1 1 390 844", " \t# a comment"] }, /^lines\[1\] is a comment/],
    ["run_batch", { lines: ["tap 1 1 390 844\r"] }, /^lines\[0\] holds a carriage return/],
    ["run_batch", { lines: ["text 'a\nb'"] }, /^lines\[0\] holds a line feed/],
    ["run_batch", { lines: ["text a\u0000"] }, /^lines\[0\] holds a NUL/],
  ];
  test("values no batch line can carry, and lines glimra would not answer", async () => {
    await withServer(async ({ call, batchPids }, dir) => {
      for (const [name, args, message] of cases) {
        const result = await call(name, args);
        assert.equal(result.isError, true, name);
        assert.match(textOf(result), message);
      }
      assert.deepEqual(batchPids(), [], "no batch was started");
      assert.equal(dir.read(LEGACY, "hid.log"), "");
    });
  });

  test("malformed arguments are answered as the SDK answers them", async () => {
    await withServer(async ({ call, batchPids }) => {
      const cases = [
        ["tap", { x: "a", y: 1 }, /x: Invalid input: expected number/],
        ["tap", { x: 1 }, /y: Invalid input/],
        ["tap", { x: 1, y: 1, z: 1 }, /Unrecognized key.*z/],
        ["swipe", { from_x: 1, from_y: 1, to_x: 2, to_y: 2, duration_ms: 10_001 }, /duration_ms/],
        ["type_text", { text: "a".repeat(1001) }, /text/],
        ["wait_for_element", { timeout_s: 46 }, /timeout_s/],
        ["find_elements", { match: "fuzzy" }, /match/],
        ["press_key", { keys: [] }, /keys/],
        ["probe", { device: "5A1E0C3B\u0000" }, /a UDID holds no control characters/],
      ];
      for (const [name, args, message] of cases) {
        const result = await call(name, args);
        assert.equal(result.isError, true, name);
        assert.match(textOf(result), /^Input validation error: /);
        assert.match(textOf(result), message);
      }
      assert.deepEqual(batchPids(), []);
    });
  });

  test("a screen of 0 x 0 and points outside the screen are refused", async () => {
    await withServer(async ({ call, batchPids }, dir) => {
      ok(await screen(call));
      for (const [name, args] of [["tap", { x: 390, y: 10 }], ["tap", { x: -1, y: 10 }], ["swipe", { from_x: 0, from_y: 0, to_x: 391, to_y: 0 }]]) {
        const result = await call(name, args);
        assert.equal(result.isError, true, name);
        assert.match(textOf(result), /outside the screen of 390 × 844 points/);
      }
      assert.equal(dir.read(LEGACY, "hid.log"), "");
      assert.equal(batchPids().length, 1);
    });
    const bare = { accessibilityRole: "AXApplication", accessibilityChildren: [] };
    const dir = new DeveloperDir({ devices: [{ udid: LEGACY, state: "Booted", accessibility: { frontmost: bare } }] });
    const session = await connect("v2", serverEnv(dir.env()));
    try {
      ok(await screen(session.call));
      const result = await session.call("tap", { x: 0, y: 0 });
      assert.equal(result.isError, true);
      assert.match(textOf(result), /the screen is 0 × 0 points/);
      assert.equal(dir.read(LEGACY, "hid.log"), "");
    } finally {
      await session.close();
      dir.remove();
    }
  });
});

describe("deadlines and cancellation", () => {
  test("a deadline passed mid-swipe: glimra releases the touch, the call fails, the next call works", async () => {
    await withServer(async ({ call }, dir) => {
      ok(await screen(call));
      ok(await call("probe"));
      const started = Date.now();
      const result = await call("swipe", { from_x: 10, from_y: 10, to_x: 300, to_y: 800, duration_ms: 10_000 });
      assert.ok(Date.now() - started >= 1500, "not before the deadline");
      assert.equal(result.isError, true);
      assert.match(textOf(result), /^the call passed its deadline of 1500 ms: glimra was stopped with SIGTERM and released what it held \(glimra: input-interrupted, status 3\)$/);
      const touches = dir.touches(LEGACY);
      assert.match(touches[0], /^touch down/);
      assert.match(touches.at(-1), /^touch up/, "the release");
      assert.equal(touches.filter((t) => t.startsWith("touch up")).length, 1);
      assert.ok(touches.length < 627, "cut short");
      ok(await call("probe"), "the next call");
    }, { env: { GLIMRA_MCP_DEADLINE_MS: "1500" } });
  });

  test("a call the client cancels mid-swipe: glimra releases the touch and the next call works", async () => {
    await withServer(async ({ call, batchPids }, dir) => {
      ok(await screen(call));
      const controller = new AbortController();
      const swipe = call("swipe", { from_x: 10, from_y: 10, to_x: 300, to_y: 800, duration_ms: 10_000 }, { signal: controller.signal });
      assert.ok(await until(() => dir.touches(LEGACY).length >= 3), "the swipe started");
      controller.abort();
      await assert.rejects(swipe);
      const [pid] = batchPids();
      assert.ok(await until(() => !alive(pid)), "the batch ended");
      const touches = dir.touches(LEGACY);
      assert.match(touches.at(-1), /^touch up/, "the release");
      assert.ok(touches.length < 627, "cut short");
      ok(await call("probe"), "the next call");
      assert.equal(batchPids().length, 2);
    });
  });
});

describe("calls and devices", () => {
  test("two calls at once on one device run one after the other, in order", async () => {
    await withServer(async ({ call }, dir) => {
      ok(await screen(call));
      const [a, b] = await Promise.all([
        call("swipe", { from_x: 10, from_y: 10, to_x: 100, to_y: 100, duration_ms: 300 }),
        call("swipe", { from_x: 380, from_y: 800, to_x: 290, to_y: 700, duration_ms: 300 }),
      ]);
      ok(a);
      ok(b);
      const touches = dir.touches(LEGACY);
      const owner = touches.map((t) => (Number(t.split(" ")[3]) < 0.5 ? "a" : "b"));
      const firstB = owner.indexOf("b");
      assert.ok(firstB > 0, "a came first");
      assert.ok(owner.slice(0, firstB).every((o) => o === "a") && owner.slice(firstB).every((o) => o === "b"), owner.join(""));
      assert.match(touches[firstB - 1], /^touch up/);
      assert.match(touches.at(-1), /^touch up/);
    });
  });

  test("calls for two devices run at once, each on its own batch", async () => {
    await withServer(async ({ call, batchPids }, dir) => {
      ok(await screen(call, LEGACY));
      ok(await screen(call, LEGACY_2));
      const swipe = (device) => call("swipe", { from_x: 10, from_y: 10, to_x: 300, to_y: 800, duration_ms: 2000, device });
      const results = await Promise.all([swipe(LEGACY), swipe(LEGACY_2)]);
      results.forEach((result) => ok(result));
      const [a, b] = [dir.times(LEGACY), dir.times(LEGACY_2)];
      assert.ok(a[0] < b.at(-1) && b[0] < a.at(-1), "the swipes overlap in time");
      assert.equal(batchPids().length, 2);
    });
  });

  test("a device's UDID in either letter case is one device with one batch", async () => {
    await withServer(async ({ call, batchPids }) => {
      ok(await call("probe", { device: LEGACY }));
      ok(await call("probe", { device: LEGACY.toLowerCase() }));
      assert.equal(batchPids().length, 1);
    });
  });

  test("the batch gets the server's environment and GLIMRA_DEVICE", async () => {
    // GLIMRA_HID reaches glimra: legacy forced on the device that offers CoreDevice.
    await withServer(async ({ call }, dir) => {
      ok(await call("press_key", { keys: ["a"], device: CORE }));
      assert.equal(dir.read(CORE, "dtuhid.log"), "");
      assert.notEqual(dir.read(CORE, "hid.log"), "");
    }, { env: { GLIMRA_HID: "legacy" } });
  });
});

describe("batches that die", () => {
  test("a batch killed between calls is replaced without failing the next call", async () => {
    await withServer(async ({ call, batchPids }) => {
      ok(await call("probe"));
      const [pid] = batchPids();
      process.kill(pid, "SIGKILL");
      assert.ok(await until(() => !alive(pid)));
      ok(await call("probe"), "the call after the kill");
      assert.equal(batchPids().length, 2);
    });
  });

  test("a write to a batch that no longer reads (EPIPE) crashes nothing, and the lines run on a fresh batch", async () => {
    // A stand-in glimra: answers its first line, then closes its input and
    // lingers a moment before it exits, as a batch dying between calls does.
    const scratch = mkdtempSync(path.join(tmpdir(), "glimra-mcp-epipe-"));
    const fake = path.join(scratch, "glimra");
    writeFileSync(fake, '#!/bin/sh\nread -r line\necho ok\nexec 0<&-\nsleep 1\n', { mode: 0o755 });
    try {
      await withServer(async ({ call, batchPids, log }) => {
        ok(await call("probe"));
        await sleep(200);
        ok(await call("probe"), "the call after the batch stopped reading");
        assert.equal(batchPids().length, 2);
        assert.match(log(), /the batch had ended between calls; starting a fresh one/);
      }, { env: { GLIMRA: fake } });
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
  });

  test("a batch killed during a call fails that call only, with its exit", async () => {
    await withServer(async ({ call, batchPids }, dir) => {
      ok(await screen(call));
      const swipe = call("swipe", { from_x: 10, from_y: 10, to_x: 300, to_y: 800, duration_ms: 5000 });
      assert.ok(await until(() => dir.touches(LEGACY).length >= 3));
      process.kill(batchPids()[0], "SIGKILL");
      const result = await swipe;
      assert.equal(result.isError, true);
      assert.equal(textOf(result), "glimra batch ended with signal SIGKILL and no diagnostic");
      ok(await call("probe"), "the next call");
    });
  });
});

describe("the server's end", () => {
  for (const kind of ["v2", "v1"]) {
    test(`closing the client ends an idle batch through its input (status 0) and leaves no glimra (${kind} client)`, async () => {
      const dir = new DeveloperDir();
      try {
        const session = await connect(kind, serverEnv(dir.env()));
        ok(await session.call("probe", { device: CORE }));
        ok(await session.call("probe", { device: LEGACY }));
        const server = session.transport.pid;
        await session.close();
        assert.ok(await until(() => !alive(server)), "the server ended");
        assert.deepEqual(glimrasOf(dir), []);
        assert.equal(session.log().match(/glimra batch \(pid \d+\) ended with status 0/g).length, 2);
      } finally {
        dir.remove();
      }
    });
  }

  for (const [how, end] of [
    ["SIGTERM", (session) => process.kill(session.transport.pid, "SIGTERM")],
    ["the end of its input", (session) => session.close()],
  ]) {
    test(`${how} mid-swipe: the busy batch releases the touch and the server leaves no glimra`, async () => {
      const dir = new DeveloperDir();
      try {
        const session = await connect("v2", serverEnv(dir.env()));
        ok(await screen(session.call));
        const server = session.transport.pid;
        const swipe = session.call("swipe", { from_x: 10, from_y: 10, to_x: 300, to_y: 800, duration_ms: 10_000 }).catch(() => undefined);
        assert.ok(await until(() => dir.touches(LEGACY).length >= 3));
        const stopped = Date.now();
        await end(session);
        assert.ok(await until(() => !alive(server)), "the server ended");
        const took = Date.now() - stopped;
        assert.deepEqual(glimrasOf(dir), []);
        assert.match(dir.touches(LEGACY).at(-1), /^touch up/, "the release");
        await session.close();
        await swipe;
        // Clients kill a server that lingers; the figure is printed, not bounded here.
        console.log(`# ${how}: the server ended ${took} ms after it was told`);
      } finally {
        dir.remove();
      }
    });
  }
});

describe("glimra missing", () => {
  for (const [what, env, named] of [
    ["GLIMRA names no program", { GLIMRA: "/nonexistent/glimra" }, /GLIMRA=\/nonexistent\/glimra: ENOENT/],
    ["no glimra on PATH", { GLIMRA: "", PATH: "/nonexistent" }, /glimra on PATH: ENOENT/],
  ]) {
    for (const kind of ["v2", "v1"]) {
      test(`${what}: the server starts and every call says what to set (${kind} client)`, async () => {
        await withServer(async ({ client, call }) => {
          assert.equal((await client.listTools()).tools.length, 11);
          for (const [name, args] of [["probe", {}], ["describe_screen", {}], ["tap", { x: 1, y: 1 }]]) {
            const result = await call(name, args);
            assert.equal(result.isError, true);
            assert.match(textOf(result), named);
            assert.match(textOf(result), /set GLIMRA to the path of the glimra binary/);
          }
        }, { env, kind });
      });
    }
  }
});
