// The server's own cost per call: 100 `tap` tool calls through the SDK's
// client against the same taps written as lines to a `glimra batch` of our
// own, paired (one of each in turn, so that the machine's load falls on
// both alike), on the virtual simulator, on each transport. Prints the
// medians beyond the tap's 60 ms hold and the difference, the server's
// overhead, which must stay at most 2 ms; the status says whether it did.
//
//   npm run bench          (after npm run build, with the plain build's glimra)

import { spawn } from "node:child_process";
import { CORE, DeveloperDir, GLIMRA, LEGACY, connect, serverEnv } from "../test/helpers.mjs";

const RUNS = Number(process.env.GLIMRA_MCP_BENCH_RUNS ?? 100);
const WARMUP = 5;
const HOLD_MS = 60;
const LIMIT_MS = 2;

/** A batch of our own, read line by line. */
function batch(dir, udid) {
  const child = spawn(GLIMRA, ["batch"], { env: { ...process.env, ...dir.env({ GLIMRA_DEVICE: udid }) }, stdio: ["pipe", "pipe", "inherit"] });
  child.stdout.setEncoding("utf8");
  let buffered = "";
  const waiting = [];
  child.stdout.on("data", (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf("\n")) >= 0) {
      const answer = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      waiting.shift()?.(answer);
    }
  });
  return {
    line: (text) => new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(`${text}\n`);
    }),
    end: () => new Promise((resolve) => {
      child.on("close", resolve);
      child.stdin.end();
    }),
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function measure(transport, udid) {
  const direct = new DeveloperDir();
  const served = new DeveloperDir();
  const own = batch(direct, udid);
  const session = await connect("v2", serverEnv(served.env({ GLIMRA_DEVICE: udid })));
  const batchMs = [];
  const toolMs = [];
  try {
    if ((await own.line("probe")) !== "ok") throw new Error("the batch does not answer");
    const tree = await session.call("describe_screen", { format: "tree" });
    if (tree.isError) throw new Error(tree.content[0].text);
    for (let i = 0; i < WARMUP + RUNS; i++) {
      const x = 10 + (i % 300);
      let started = performance.now();
      const answer = await own.line(`tap ${x} 200 390 844`);
      const batchTook = performance.now() - started;
      started = performance.now();
      const result = await session.call("tap", { x, y: 200 });
      const toolTook = performance.now() - started;
      if (answer !== "ok" || result.isError) throw new Error(`a tap failed: ${answer} / ${result.content[0].text}`);
      if (i >= WARMUP) {
        batchMs.push(batchTook - HOLD_MS);
        toolMs.push(toolTook - HOLD_MS);
      }
    }
  } finally {
    await session.close();
    await own.end();
    direct.remove();
    served.remove();
  }
  const overheads = batchMs.map((ms, i) => toolMs[i] - ms);
  return { transport, batch: median(batchMs), tool: median(toolMs), overhead: median(overheads) };
}

const rows = [];
for (const [transport, udid] of [["legacy", LEGACY], ["CoreDevice", CORE]]) rows.push(await measure(transport, udid));

console.log(`Medians of ${RUNS} taps beyond the 60 ms hold, paired:`);
console.log("| Transport | batch line | tap tool call | server overhead per call |");
console.log("|---|---|---|---|");
for (const row of rows) {
  console.log(`| ${row.transport} | ${row.batch.toFixed(2)} ms | ${row.tool.toFixed(2)} ms | ${row.overhead.toFixed(2)} ms |`);
}
const worst = Math.max(...rows.map((row) => row.overhead));
console.log(worst <= LIMIT_MS ? `overhead at most ${LIMIT_MS} ms: yes` : `overhead at most ${LIMIT_MS} ms: NO (${worst.toFixed(2)} ms)`);
process.exitCode = worst <= LIMIT_MS ? 0 : 1;
