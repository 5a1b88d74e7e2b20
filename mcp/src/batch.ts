// One `glimra batch` child per device: lines go to its standard input, and
// each command line is answered by exactly one line on its standard output
// once its work is done. The first failing line ends the batch: it gets no
// answer, and glimra writes `glimra: line N: REASON` and exits with the
// line's status.

import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { log } from "./log.js";

/** How a call's lines went. */
export type Outcome =
  | { ok: true; answers: string[] }
  | {
      ok: false;
      answers: string[];
      /** The index in the call's lines of the line that failed, when glimra named one. */
      failedIndex?: number;
      /** What to tell the caller: glimra's diagnostic and status, or why the call was stopped. */
      message: string;
      /** True when the lines were never written (glimra could not start, or was gone first). */
      unsent?: boolean;
    };

export interface Launch {
  /** The program: GLIMRA, or `glimra` found on PATH. */
  command: string;
  /** Which setting named it, for the diagnostic when it does not run. */
  source: string;
  env: NodeJS.ProcessEnv;
}

export interface RunOptions {
  /** Milliseconds from the write of the lines; past it the batch is stopped. */
  deadlineMs: number;
  signal?: AbortSignal;
}

// After SIGTERM glimra lifts a touch and releases keys, confirming each
// message (at most 5 s each on a simulator slow to confirm); past this it is
// not letting go and is killed.
const RELEASE_GRACE_MS = 15_000;

interface Pending {
  expected: number;
  answers: string[];
  settle: (outcome: Outcome) => void;
  /** Why the batch was stopped, once it was. */
  stopped?: string;
}

export class Batch {
  private readonly child: ChildProcessWithoutNullStreams;
  private stdout = "";
  private stderr = "";
  private pending: Pending | undefined;
  private terminated = false;
  private killTimer: NodeJS.Timeout | undefined;
  private spawnError: Error | undefined;
  private writeFailed = false;
  /** Lines written so far: glimra numbers every line it reads from 1. */
  private linesWritten = 0;
  /** Set once the process is gone (its exit or its failure to start). */
  exited = false;
  /** Resolves when the process and its streams are closed. */
  readonly closed: Promise<void>;
  private exitDescription = "";

  constructor(private readonly launch: Launch, private readonly label: string) {
    // A process group of its own: a Ctrl-C in the client's terminal reaches
    // only this server, which then stops each batch once. A second stop
    // signal would end glimra before it released what it holds.
    this.child = spawn(launch.command, ["batch"], {
      env: launch.env,
      stdio: ["pipe", "pipe", "pipe"],
      detached: true,
    });
    this.child.stdout.setEncoding("utf8");
    this.child.stderr.setEncoding("utf8");
    this.child.stdout.on("data", (chunk: string) => this.onStdout(chunk));
    this.child.stderr.on("data", (chunk: string) => {
      // Only the end matters (the diagnostic); keep it bounded.
      this.stderr = (this.stderr + chunk).slice(-65536);
    });
    // A write to a batch that is gone fails with EPIPE: that is an outcome
    // of the call, never a crash of the server.
    this.child.stdin.on("error", () => {
      this.writeFailed = true;
    });
    this.closed = new Promise((resolve) => {
      this.child.on("error", (error) => {
        // Failing to start gives no close event on every Node version.
        if (this.child.pid === undefined) {
          this.spawnError = error;
          this.finish("");
          resolve();
        }
      });
      this.child.on("exit", () => {
        this.exited = true;
      });
      this.child.on("close", (code, signal) => {
        this.finish(signal ? `signal ${signal}` : `status ${code}`);
        resolve();
      });
    });
    if (this.child.pid !== undefined) log(`${this.label}: started glimra batch (pid ${this.child.pid})`);
  }

  get pid(): number | undefined {
    return this.child.pid;
  }

  /** True when the batch has answered lines before: a batch in use, not a fresh one. */
  get used(): boolean {
    return this.linesWritten > 0;
  }

  get busy(): boolean {
    return this.pending !== undefined;
  }

  /** Writes the lines and waits for one answer each, the failure that ends the batch, or the stop. */
  run(lines: readonly string[], options: RunOptions): Promise<Outcome> {
    if (this.pending) throw new Error("a batch runs one call at a time");
    if (this.exited || this.spawnError) {
      return Promise.resolve({ ok: false, answers: [], message: this.gone(), unsent: true });
    }
    const linesBefore = this.linesWritten;
    return new Promise<Outcome>((resolve) => {
      let timer: NodeJS.Timeout | undefined;
      const onAbort = () => this.stop("the client cancelled the call");
      const pending: Pending = {
        expected: lines.length,
        answers: [],
        settle: (outcome) => {
          clearTimeout(timer);
          options.signal?.removeEventListener("abort", onAbort);
          this.pending = undefined;
          resolve(outcome.ok ? outcome : this.describe(outcome, linesBefore, lines.length));
        },
      };
      this.pending = pending;
      if (options.signal?.aborted) {
        pending.settle({ ok: false, answers: [], message: "the client cancelled the call", unsent: true });
        return;
      }
      options.signal?.addEventListener("abort", onAbort, { once: true });
      timer = setTimeout(
        () => this.stop(`the call passed its deadline of ${formatMs(options.deadlineMs)}`),
        options.deadlineMs,
      );
      this.linesWritten += lines.length;
      this.stderr = "";
      this.child.stdin.write(lines.map((text) => `${text}\n`).join(""), (error) => {
        if (error) this.writeFailed = true;
      });
    });
  }

  /** Ends the batch's input: glimra closes its session and exits. */
  endInput(): void {
    if (!this.exited) this.child.stdin.end();
  }

  /** SIGTERM, once: glimra releases what it holds and ends. A second one would end it at once. */
  terminate(): void {
    if (this.terminated || this.exited || this.child.pid === undefined) return;
    this.terminated = true;
    this.signal("SIGTERM");
    this.killTimer = setTimeout(() => {
      log(`${this.label}: glimra did not end within ${RELEASE_GRACE_MS} ms of SIGTERM; killing it`);
      this.signal("SIGKILL");
    }, RELEASE_GRACE_MS);
    this.killTimer.unref();
  }

  kill(): void {
    if (!this.exited && this.child.pid !== undefined) this.signal("SIGKILL");
  }

  private signal(name: NodeJS.Signals): void {
    try {
      this.child.kill(name);
    } catch {
      // Already gone.
    }
  }

  private stop(reason: string): void {
    if (!this.pending || this.pending.stopped) return;
    this.pending.stopped = reason;
    this.terminate();
  }

  private onStdout(chunk: string): void {
    this.stdout += chunk;
    let end: number;
    while ((end = this.stdout.indexOf("\n")) >= 0) {
      const answer = this.stdout.slice(0, end);
      this.stdout = this.stdout.slice(end + 1);
      const pending = this.pending;
      if (!pending || pending.stopped) {
        if (!pending) log(`${this.label}: an answer no call waits for: ${answer.slice(0, 200)}`);
        continue;
      }
      pending.answers.push(answer);
      if (pending.answers.length === pending.expected) pending.settle({ ok: true, answers: pending.answers });
    }
  }

  private finish(exit: string): void {
    this.exited = true;
    this.exitDescription = exit;
    clearTimeout(this.killTimer);
    if (this.child.pid !== undefined) log(`${this.label}: glimra batch (pid ${this.child.pid}) ended with ${exit}`);
    const pending = this.pending;
    if (!pending) return;
    if (this.spawnError) {
      pending.settle({ ok: false, answers: [], message: this.gone(), unsent: true });
      return;
    }
    const diagnostic = this.stderr.trim();
    if (pending.stopped) {
      pending.settle({
        ok: false,
        answers: pending.answers,
        message: `${pending.stopped}: glimra was stopped with SIGTERM and released what it held` +
          (diagnostic ? ` (${diagnostic}, ${exit})` : ` (${exit})`),
      });
      return;
    }
    pending.settle({
      ok: false,
      answers: pending.answers,
      message: diagnostic ? `${diagnostic} (${exit})` : `glimra batch ended with ${exit} and no diagnostic`,
      // Nothing was read: the batch was gone before these lines reached it.
      unsent: this.writeFailed && pending.answers.length === 0 && !diagnostic,
    });
  }

  /** Why nothing can run on this batch. */
  private gone(): string {
    if (this.spawnError) {
      const code = (this.spawnError as NodeJS.ErrnoException).code ?? this.spawnError.message;
      return `glimra could not be run (${this.launch.source}: ${code}): set GLIMRA to the path of the glimra ` +
        `binary in the server's environment (the client's "env" block), or put glimra on its PATH`;
    }
    return `glimra batch had ended with ${this.exitDescription || "no status"}`;
  }

  /** Rewrites glimra's `line N:` into the index of the call's own line, which the caller knows. */
  private describe(outcome: Outcome & { ok: false }, linesBefore: number, count: number): Outcome {
    let failedIndex: number | undefined;
    const message = outcome.message.replace(/glimra: line (\d+): /g, (whole, n: string) => {
      const index = Number(n) - linesBefore - 1;
      if (index < 0 || index >= count) return whole;
      failedIndex = index;
      return "glimra: ";
    });
    return { ...outcome, message, ...(failedIndex !== undefined ? { failedIndex } : {}) };
  }
}

export function formatMs(ms: number): string {
  return ms % 1000 === 0 ? `${ms / 1000} s` : `${ms} ms`;
}
