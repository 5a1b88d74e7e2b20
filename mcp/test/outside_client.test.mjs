// The server under a client this project did not write: the MCP
// Inspector's command-line mode, from node_modules at its pinned version.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { AWKWARD, DeveloperDir, LEGACY, PACKAGE, SERVER, cli, glimrasOf, runProcess, serverEnv, until } from "./helpers.mjs";

const INSPECTOR = path.join(PACKAGE, "node_modules", "@modelcontextprotocol", "inspector", "clients", "launcher", "build", "index.js");
// Its catalog and secrets go under HOME: a home of its own, removed after.
const home = mkdtempSync(path.join(tmpdir(), "glimra-mcp-inspector-"));
after(() => rmSync(home, { recursive: true, force: true }));

function inspect(dir, args) {
  const env = serverEnv({ HOME: home });
  const settings = Object.entries(dir.env()).flatMap(([name, value]) => ["-e", `${name}=${value}`]);
  return runProcess(process.execPath, [INSPECTOR, "--cli", "-e", `GLIMRA=${env.GLIMRA}`, ...settings, ...args, process.execPath, SERVER], { env });
}

test("the Inspector lists the tools, with no portability problem in their schemas", async () => {
  const dir = new DeveloperDir();
  try {
    const run = await inspect(dir, ["--method", "tools/list", "--strict"]);
    assert.equal(run.status, 0, run.err);
    const { tools } = JSON.parse(run.out);
    assert.equal(tools.length, 11);
    assert.doesNotMatch(run.err, /^(Warning|Error): tool/m);
  } finally {
    dir.remove();
  }
});

test("a tool call through the Inspector types what the CLI types, and a failure is its isError", async () => {
  const dir = new DeveloperDir();
  const expected = new DeveloperDir();
  try {
    const run = await inspect(dir, ["--method", "tools/call", "--tool-name", "type_text", "--tool-arg", `text=${AWKWARD}`]);
    assert.equal(run.status, 0, run.err);
    assert.deepEqual(JSON.parse(run.out).content, [{ type: "text", text: "ok" }]);
    assert.equal(cli(expected, ["text", AWKWARD]).status, 0);
    await until(() => glimrasOf(dir).length === 0);
    assert.deepEqual(dir.received(LEGACY), expected.received(LEGACY));

    const failed = await inspect(dir, ["--method", "tools/call", "--tool-name", "press_key", "--tool-arg", 'keys=["nokey"]']);
    assert.notEqual(failed.status, 0);
    assert.deepEqual(JSON.parse(failed.out), { content: [{ type: "text", text: "glimra: unknown-key nokey (status 2)" }], isError: true });
  } finally {
    dir.remove();
    expected.remove();
  }
});
