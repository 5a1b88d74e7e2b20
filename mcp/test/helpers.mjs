// What the MCP server's tests share: the built glimra and the virtual
// simulator of the repository's plain build, temporary developer
// directories, the devices' logs, and clients of both SDK lines spawning
// the built server over stdio, as an agent's client does.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/client";
import { StdioClientTransport } from "@modelcontextprotocol/client/stdio";
import { Client as ClientV1 } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport as StdioClientTransportV1 } from "@modelcontextprotocol/sdk/client/stdio.js";

const here = path.dirname(fileURLToPath(import.meta.url));
export const PACKAGE = path.resolve(here, "..");
const REPO = path.resolve(PACKAGE, "..");
export const SERVER = path.join(PACKAGE, "dist", "index.js");
export const GLIMRA = process.env.GLIMRA_TEST_BINARY ?? path.join(REPO, "build", "glimra");
export const HIDLOG = path.join(path.dirname(GLIMRA), "glimra-hidlog");
const DEMO = path.join(path.dirname(GLIMRA), "demo", "Developer");
const KIT = "Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit";

for (const [what, file] of [["the server (npm run build)", SERVER], ["glimra (bash scripts/build.sh --preset default)", GLIMRA], ["the virtual SimulatorKit", path.join(DEMO, KIT)]]) {
  if (!existsSync(file)) throw new Error(`${file} is missing: build ${what} first`);
}

/** The devices of the fixture: two on the legacy channel, one offering the CoreDevice channel. */
export const LEGACY = "5A1E0C3B-0000-4000-8000-0000000000A1";
export const LEGACY_2 = "5A1E0C3B-0000-4000-8000-0000000000A2";
export const CORE = "5A1E0C3B-0000-4000-8000-0000000000C1";

/** A label that a batch line can only carry quoted: blanks, both quotes, backslashes, #, a leading - and non-ASCII text. */
export const AWKWARD = `-it's "a" \\ # tab\there: déjà vu ✓ 𝄞`;

const element = (role, label, identifier, frame, extra = {}) => ({
  accessibilityRole: role,
  accessibilityLabel: label,
  accessibilityIdentifier: identifier,
  accessibilityFrame: frame,
  isAccessibilityEnabled: true,
  accessibilityActionNames: ["AXPress"],
  ...extra,
});

export const TREE = {
  accessibilityRole: "AXApplication",
  accessibilityLabel: "Fixture",
  accessibilityIdentifier: "dev.glimra.fixture",
  accessibilityFrame: [0, 0, 390, 844],
  accessibilityChildren: [
    element("AXButton", "Sign In", "signIn", [24, 366, 342, 50]),
    element("AXButton", AWKWARD, "awkward", [24, 432, 155, 34]),
    element("AXStaticText", "Sign In help", "help", [24, 500, 342, 20]),
  ],
};

export function devicesJson({ tree = TREE, core = {} } = {}) {
  const booted = (udid, extra = {}) => ({ udid, name: "Virtual iPhone", state: "Booted", accessibility: { frontmost: tree }, ...extra });
  return { devices: [booted(LEGACY), booted(LEGACY_2), booted(CORE, { dtuhid: core })] };
}

/** A temporary developer directory of the virtual simulator, two levels below a folder of its own, as an Xcode's. */
export class DeveloperDir {
  constructor(devices = devicesJson()) {
    this.root = mkdtempSync(path.join(tmpdir(), "glimra-mcp-test-"));
    this.path = path.join(this.root, "Xcode.app", "Contents", "Developer");
    mkdirSync(path.join(this.path, "VirtualSimulator"), { recursive: true });
    writeFileSync(path.join(this.path, "VirtualSimulator", "devices.json"), JSON.stringify(devices));
    const kit = path.join(this.path, KIT);
    mkdirSync(path.dirname(kit), { recursive: true });
    symlinkSync(path.join(DEMO, KIT), kit);
  }

  remove() {
    rmSync(this.root, { recursive: true, force: true });
  }

  file(udid, name) {
    return path.join(this.path, "VirtualSimulator", udid, name);
  }

  read(udid, name) {
    try {
      return readFileSync(this.file(udid, name), "utf8");
    } catch (error) {
      if (error.code === "ENOENT") return "";
      throw error;
    }
  }

  /** What the device's input channel received, timestamps and connections aside: hid.log's bytes, dtuhid.log's outcomes and messages. */
  received(udid) {
    const legacy = this.read(udid, "hid.log").split("\n").filter(Boolean).map((entry) => `hid ${untimed(entry.split(" ")[1])}`);
    const core = this.read(udid, "dtuhid.log").split("\n").filter(Boolean).map((entry) => `dtuhid ${entry.split(" ").slice(2).join(" ")}`);
    return [...legacy, ...core];
  }

  /** hid.log as glimra-hidlog prints it, one "touch down|up …" or "key down|up …" per message, times aside. */
  touches(udid) {
    const file = this.file(udid, "hid.log");
    if (!existsSync(file)) return [];
    const printed = spawnSync(HIDLOG, [file], { encoding: "utf8" });
    return printed.stdout.split("\n").filter(Boolean).map((entry) => entry.replace(/^\s*\+[\d.]+ ms\s+/, "").replace(/\s+/g, " "));
  }

  /** Each hid.log message's arrival time in ns. */
  times(udid) {
    return this.read(udid, "hid.log").split("\n").filter(Boolean).map((entry) => BigInt(entry.split(" ")[0]));
  }

  env(extra = {}) {
    return { GLIMRA_DEVELOPER_DIR: this.path, ...extra };
  }
}

// Each record of a legacy message carries the send time, 8 bytes after its
// kind: the first record at 32, a touch's second at 176.
const RECORDS = [32, 176];
function untimed(hex) {
  let bytes = hex;
  for (const record of RECORDS) {
    const at = (record + 4) * 2;
    if (bytes.length >= at + 16) bytes = bytes.slice(0, at) + "t".repeat(16) + bytes.slice(at + 16);
  }
  return bytes;
}

/** Runs the CLI as a single call (or a batch, given its input): its status and output. */
export function cli(dir, args, env = {}, input = undefined) {
  const run = spawnSync(GLIMRA, args, { env: { ...process.env, ...dir.env(env) }, encoding: "utf8", timeout: 60_000, input });
  return { status: run.status, out: run.stdout, err: run.stderr };
}

/** The server's environment: this process's, less what would change glimra's choices, plus the given. */
export function serverEnv(extra) {
  const env = { ...process.env };
  for (const name of ["GLIMRA", "GLIMRA_DEVICE", "GLIMRA_HID", "GLIMRA_DEVELOPER_DIR", "GLIMRA_MCP_DEADLINE_MS"]) delete env[name];
  return { ...env, GLIMRA, ...extra };
}

/**
 * Starts the built server under a client of the given SDK line: "v2"
 * (@modelcontextprotocol/client, the 2025 handshake it uses by default),
 * "v2-modern" (the same pinned to the 2026-07-28 revision) or "v1"
 * (@modelcontextprotocol/sdk). The server's log is kept in `log()`.
 */
export async function connect(kind, env) {
  const params = { command: process.execPath, args: [SERVER], env, stderr: "pipe" };
  const transport = kind === "v1" ? new StdioClientTransportV1(params) : new StdioClientTransport(params);
  const options = kind === "v2-modern" ? { versionNegotiation: { mode: { pin: "2026-07-28" } } } : {};
  const client = kind === "v1" ? new ClientV1({ name: "glimra-mcp-test", version: "1.0.0" }) : new Client({ name: "glimra-mcp-test", version: "1.0.0" }, options);
  let log = "";
  transport.stderr?.on("data", (chunk) => {
    log += chunk;
  });
  await client.connect(transport);
  return {
    client,
    transport,
    log: () => log,
    /** The pids of the batches the server started, from its log. */
    batchPids: () => [...log.matchAll(/started glimra batch \(pid (\d+)\)/g)].map((m) => Number(m[1])),
    // v1's callTool takes a result schema before its options.
    call: (name, args = {}, options) =>
      kind === "v1" ? client.callTool({ name, arguments: args }, undefined, options) : client.callTool({ name, arguments: args }, options),
    close: () => client.close(),
  };
}

/** The text of a tool result's content, its blocks joined by line feeds. */
export function textOf(result) {
  return result.content.map((block) => block.text).join("\n");
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch (error) {
    return error.code !== "ESRCH";
  }
  // A zombie is gone but for its exit status.
  try {
    return !/^\S+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

/** Every running glimra whose environment names this developer directory. */
export function glimrasOf(dir) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== path.resolve(GLIMRA)) continue;
      if (readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`GLIMRA_DEVELOPER_DIR=${dir.path}`) && alive(Number(entry))) {
        found.push(Number(entry));
      }
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return found;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls until check() holds, up to the time given; false past it. */
export async function until(check, ms = 20_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return true;
    await sleep(10);
  }
  return check();
}

/** Runs a child to its end: status, signal and output. */
export function runProcess(command, args, options = {}) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { ...options, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (chunk) => (out += chunk));
    child.stderr.on("data", (chunk) => (err += chunk));
    child.on("close", (status, signal) => resolve({ status, signal, out, err }));
  });
}
