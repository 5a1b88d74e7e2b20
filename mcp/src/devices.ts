// The devices the server drives: one `glimra batch` each, started on first
// use and replaced after it ended. Calls for one device run one at a time,
// in arrival order, so their input never interleaves on the device; calls
// for different devices run at once.

import { Batch, type Launch, type Outcome } from "./batch.js";
import { log } from "./log.js";

export interface Settings {
  /** The program and the setting that named it. */
  command: string;
  source: string;
  /** Deadline of a call, in milliseconds, unless the call sets its own. */
  deadlineMs: number;
  env: NodeJS.ProcessEnv;
}

/** The screen's size in points: the root frame's size from the latest tree read. */
export interface Screen {
  width: number;
  height: number;
}

export class Device {
  private batch: Batch | undefined;
  private tail: Promise<unknown> = Promise.resolve();
  screen: Screen | undefined;

  constructor(
    private readonly owner: Devices,
    readonly label: string,
    private readonly launch: Launch,
  ) {}

  /** Runs the job alone on this device, after every job that came before it. */
  exclusive<T>(job: () => Promise<T>): Promise<T> {
    const run = this.tail.then(job);
    this.tail = run.catch(() => undefined);
    return run;
  }

  /** Inside exclusive(): runs the lines on the device's batch, starting one when there is none. */
  async run(lines: readonly string[], options: { deadlineMs?: number; signal?: AbortSignal }): Promise<Outcome> {
    const deadlineMs = options.deadlineMs ?? this.owner.settings.deadlineMs;
    for (let attempt = 0; ; attempt++) {
      if (this.owner.closing) return { ok: false, answers: [], message: "the server is shutting down", unsent: true };
      if (options.signal?.aborted) return { ok: false, answers: [], message: "the client cancelled the call", unsent: true };
      if (this.batch?.exited) this.batch = undefined;
      this.batch ??= new Batch(this.launch, this.label);
      const batch = this.batch;
      const reused = batch.used;
      const outcome = await batch.run(lines, { deadlineMs, ...(options.signal ? { signal: options.signal } : {}) });
      // A batch that died between calls (killed, crashed while idle) had
      // read none of these lines: its replacement runs them, and the call
      // does not fail for what happened before it.
      if (!outcome.ok && outcome.unsent && reused && attempt === 0) {
        log(`${this.label}: the batch had ended between calls; starting a fresh one`);
        this.batch = undefined;
        continue;
      }
      return outcome;
    }
  }

  /** The batch, when one is running. */
  get running(): Batch | undefined {
    return this.batch && !this.batch.exited ? this.batch : undefined;
  }
}

export class Devices {
  private readonly devices = new Map<string, Device>();
  closing = false;

  constructor(readonly settings: Settings) {}

  /** The device with this UDID, or the default one (GLIMRA_DEVICE, else the first booted) without. */
  device(udid: string | undefined): Device {
    const chosen = udid !== undefined && udid !== "" ? udid : this.settings.env.GLIMRA_DEVICE || undefined;
    // glimra compares UDIDs in either letter case (ASCII only): one device, one batch.
    const key = chosen === undefined ? "" : chosen.replace(/[a-z]/g, (c) => c.toUpperCase());
    let device = this.devices.get(key);
    if (!device) {
      const env = chosen === undefined ? this.settings.env : { ...this.settings.env, GLIMRA_DEVICE: chosen };
      const label = chosen === undefined ? "default device" : `device ${chosen}`;
      device = new Device(this, label, { command: this.settings.command, source: this.settings.source, env });
      this.devices.set(key, device);
    }
    return device;
  }

  /**
   * Ends every batch within graceMs: an idle one by closing its input (its
   * session drains and it exits), a busy one with SIGTERM (it releases what
   * it holds); what is left after that is killed.
   */
  async shutdown(graceMs: number): Promise<void> {
    this.closing = true;
    const batches = [...this.devices.values()].flatMap((device) => device.running ?? []);
    for (const batch of batches) {
      if (batch.busy) batch.terminate();
      else batch.endInput();
    }
    const all = Promise.all(batches.map((batch) => batch.closed));
    const within = (ms: number) => Promise.race([all, new Promise((resolve) => setTimeout(resolve, ms).unref())]);
    await within(graceMs);
    for (const batch of batches) {
      if (!batch.exited) {
        log(`glimra batch (pid ${batch.pid}) did not end in time; killing it`);
        batch.kill();
      }
    }
    await within(50);
  }
}
