// The README's install lines: `npm install -g ./mcp` (a link to the
// folder) and `npm install -g` of `npm pack`'s tarball (what a release
// carries), each into a prefix of its own; the installed glimra-mcp is then
// started by a client and drives the virtual simulator.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { Client } from "@modelcontextprotocol/client";
import { StdioClientTransport } from "@modelcontextprotocol/client/stdio";
import { DeveloperDir, PACKAGE, runProcess, serverEnv, textOf } from "./helpers.mjs";

const npm = (args, cwd) => runProcess("npm", [...args, "--no-audit", "--no-fund", "--prefer-offline"], { cwd, env: process.env });

async function installedWorks(bin) {
  const dir = new DeveloperDir();
  const client = new Client({ name: "glimra-mcp-test", version: "1.0.0" });
  try {
    await client.connect(new StdioClientTransport({ command: bin, env: serverEnv(dir.env()), stderr: "ignore" }));
    assert.equal((await client.listTools()).tools.length, 11);
    const result = await client.callTool({ name: "probe", arguments: {} });
    assert.equal(textOf(result), "ok");
  } finally {
    await client.close();
    dir.remove();
  }
}

for (const [what, source] of [
  ["the folder", async () => PACKAGE],
  ["npm pack's tarball", async (scratch) => {
    const packed = await npm(["pack", "--pack-destination", scratch], PACKAGE);
    assert.equal(packed.status, 0, packed.err);
    return path.join(scratch, packed.out.trim().split("\n").at(-1));
  }],
]) {
  test(`npm install -g of ${what} gives a glimra-mcp that runs`, async () => {
    const scratch = mkdtempSync(path.join(tmpdir(), "glimra-mcp-install-"));
    try {
      const prefix = path.join(scratch, "prefix");
      const installed = await npm(["install", "-g", "--prefix", prefix, await source(scratch)], scratch);
      assert.equal(installed.status, 0, installed.err);
      await installedWorks(path.join(prefix, "bin", "glimra-mcp"));
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
  });
}
