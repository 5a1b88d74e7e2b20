#!/usr/bin/env node
// glimra-mcp: an MCP server over standard input and output that drives a
// booted iOS Simulator through one kept-open `glimra batch` per device.

import { readFileSync } from "node:fs";
import { format } from "node:util";
import { McpServer } from "@modelcontextprotocol/server";
import { serveStdio } from "@modelcontextprotocol/server/stdio";
import { Devices } from "./devices.js";
import { log } from "./log.js";
import { registerTools } from "./tools.js";

const DEFAULT_DEADLINE_MS = 50_000;
// Clients kill a server that lingers after its input ended; this leaves
// room inside one second for the process to go once every batch has.
const SHUTDOWN_GRACE_MS = 800;

function version(): string {
  try {
    const text = readFileSync(new URL("../package.json", import.meta.url), "utf8");
    return (JSON.parse(text) as { version?: string }).version ?? "0.0.0";
  } catch {
    return "0.0.0";
  }
}

function deadline(): number {
  const setting = process.env.GLIMRA_MCP_DEADLINE_MS;
  if (setting === undefined || setting === "") return DEFAULT_DEADLINE_MS;
  const value = Number(setting);
  if (Number.isInteger(value) && value > 0) return value;
  log(`GLIMRA_MCP_DEADLINE_MS=${setting} is not a whole number of milliseconds above 0; using ${DEFAULT_DEADLINE_MS}`);
  return DEFAULT_DEADLINE_MS;
}

const named = process.env.GLIMRA;
const devices = new Devices({
  command: named || "glimra",
  source: named ? `GLIMRA=${named}` : "glimra on PATH",
  deadlineMs: deadline(),
  env: process.env,
});

const handle = serveStdio(() => {
  const server = new McpServer(
    { name: "glimra-mcp", version: version() },
    {
      capabilities: { tools: {} },
      // The SDK's own diagnostics default to console, whose debug level
      // writes to standard output: the protocol's channel.
      logger: { warn: (...args: unknown[]) => log(format(...args)) },
      instructions:
        "Drives a booted iOS Simulator: describe_screen or find_elements to see what is on screen, tap_element or " +
        "tap to act, type_text and press_key to type, wait_for_element to wait for the effect.",
    },
  );
  registerTools(server, devices);
  return server;
});

let stopping = false;
async function stop(why: string, status: number): Promise<void> {
  if (stopping) return;
  stopping = true;
  log(`${why}: ending every glimra batch`);
  await devices.shutdown(SHUTDOWN_GRACE_MS);
  // The transport may still hold a request that can no longer be answered.
  void handle.close().catch(() => undefined);
  process.exit(status);
}

// Standard input ended: the client went.
process.stdin.on("end", () => void stop("standard input ended", 0));
process.stdin.on("close", () => void stop("standard input closed", 0));
process.on("SIGINT", () => void stop("SIGINT", 130));
process.on("SIGTERM", () => void stop("SIGTERM", 143));
process.on("SIGHUP", () => void stop("SIGHUP", 129));
// A client that went away mid-answer must not end the server by EPIPE:
// the end of its input follows and ends it in order.
process.stdout.on("error", () => undefined);
// A failure no handler caught is logged; the server goes on serving.
process.on("unhandledRejection", (reason) => log(`unhandled: ${reason instanceof Error ? reason.stack : String(reason)}`));

log(`ready; running ${devices.settings.source}`);
