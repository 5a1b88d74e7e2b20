// The tools: each turns its arguments into glimra batch lines, runs them on
// the device's batch, and answers with glimra's answer line.

import type { CallToolResult, McpServer, ServerContext } from "@modelcontextprotocol/server";
import * as z from "zod";
import { formatMs, type Outcome } from "./batch.js";
import type { Device, Devices, Screen } from "./devices.js";
import { line, numberWord, queryWords, refusedLine, WordError, type Query } from "./words.js";

/** The longest `timeout_s` of wait_for_element: agents' clients time a request out at 60 s by default. */
export const WAIT_LIMIT_S = 45;
/** What a wait's deadline adds to its time-out: the captures and the answer. */
const WAIT_MARGIN_MS = 5000;

// Every tool sends at most what its description says, to the simulator only.
const SENDS_INPUT = { readOnlyHint: false, destructiveHint: false, openWorldHint: false } as const;
const READS_ONLY = { readOnlyHint: true, destructiveHint: false, openWorldHint: false } as const;

const device = z
  .string()
  .min(1)
  .max(200)
  .regex(/^[^\u0000-\u001f]+$/, "a UDID holds no control characters")
  .optional()
  .describe(
    "UDID of the booted simulator to drive (as `xcrun simctl list devices` shows it). Default: the server's " +
      "GLIMRA_DEVICE, else the first booted device. Each device has its own glimra batch; calls for one device run " +
      "one at a time, in order.",
  );

const coordinate = (what: string) => z.number().describe(`${what}, in points of the screen (the space of the tree's frames)`);

const SCREEN_NOTE =
  "Points are in the screen's space, the space of the frames that describe_screen and find_elements give. The " +
  "screen's size is taken from the device's latest tree-reading call (describe_screen, find_elements, " +
  "wait_for_element, element_at, tap_element), read once when there was none; after a rotation, call " +
  "describe_screen again first.";

const FIELD_LIMIT = 4096;
const queryText = (what: string) => z.string().max(FIELD_LIMIT).optional().describe(what);
const queryShape = {
  role: queryText("The element's role, such as AXButton, AXTextField, AXStaticText, AXHeading."),
  label: queryText("The element's label: the text a person sees or VoiceOver reads."),
  value: queryText("The element's value, such as the text in a field."),
  identifier: queryText("The element's accessibility identifier, set by the app's developer."),
  text: queryText("Any of label, value and identifier."),
  action: queryText("One of the element's actions, such as AXPress."),
  enabled: z.boolean().optional().describe("Only enabled (true) or disabled (false) elements."),
  index: z
    .number()
    .int()
    .min(0)
    .optional()
    .describe("The N-th match, from 0, in document order (a parent before its children), after the other criteria."),
  match: z
    .enum(["exact", "contains"])
    .default("exact")
    .describe(
      "How role, label, value, identifier, text and action compare: exact, byte for byte; or contains, " +
        "anywhere in the element's text, ASCII letters in either case.",
    ),
};
const QUERY_NOTE = "All given criteria must hold; none at all matches every element.";

const frame = z.array(z.number()).length(4).describe("[x, y, width, height] in the screen's points");
const elementFields = {
  role: z.string(),
  label: z.string(),
  value: z.string(),
  identifier: z.string(),
  frame,
  enabled: z.boolean(),
  actions: z.array(z.string()).describe("The element's action names"),
};
const element = z
  .object({
    ...elementFields,
    path: z.array(z.number().int().min(0)).describe("Child indices from the root; [] is the root"),
  })
  .describe("An element of the frontmost app");
interface TreeNode {
  role: string;
  label: string;
  value: string;
  identifier: string;
  frame: number[];
  enabled: boolean;
  actions: string[];
  children: TreeNode[];
}
const node: z.ZodType<TreeNode> = z
  .object({
    ...elementFields,
    children: z.array(z.lazy(() => node)).describe("The element's children, in order"),
  })
  .describe("An element of the tree with its children");
const elements = z.object({ elements: z.array(element).describe("The matches in document order") });
const oneElement = z.object({ element });
const screenDocument = z.object({
  screen: z.array(z.number()).length(2).optional().describe("[width, height] of the app's frame (tree format)"),
  root: node.nullable().optional().describe("The app element (tree format)"),
  error: z.string().optional().describe("Why the tree could not be read (tree format)"),
  elements: z.array(element).optional().describe("Every element in document order (elements format)"),
});

function text(value: string): CallToolResult["content"][number] {
  return { type: "text", text: value };
}

function refused(message: string): CallToolResult {
  return { content: [text(message)], isError: true };
}

function failed(outcome: Outcome & { ok: false }, prefix = ""): CallToolResult {
  return refused(prefix + outcome.message);
}

function parseJson(answer: string): unknown {
  try {
    return JSON.parse(answer);
  } catch {
    return undefined;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The root's size when this answer shows the root: a tree document, or an element whose path is []. */
function screenIn(answer: unknown): Screen | undefined {
  const fromFrame = (candidate: unknown): Screen | undefined => {
    if (!isObject(candidate) || !Array.isArray(candidate.path) || candidate.path.length !== 0) return undefined;
    const f = candidate.frame;
    if (!Array.isArray(f) || f.length !== 4 || typeof f[2] !== "number" || typeof f[3] !== "number") return undefined;
    return { width: f[2], height: f[3] };
  };
  if (Array.isArray(answer)) {
    for (const candidate of answer) {
      const found = fromFrame(candidate);
      if (found) return found;
    }
    return undefined;
  }
  if (isObject(answer) && isObject(answer.root) && Array.isArray(answer.screen)) {
    const [width, height] = answer.screen;
    if (typeof width === "number" && typeof height === "number") return { width, height };
  }
  return fromFrame(answer);
}

function noteScreen(target: Device, answer: unknown): void {
  const found = screenIn(answer);
  if (found) target.screen = found;
}

interface Call {
  device?: string | undefined;
}

export function registerTools(server: McpServer, devices: Devices): void {
  // Each handler checks its words before it takes its turn on the device,
  // so a refused value sends nothing and waits for nothing.
  const on = async (
    args: Call,
    ctx: ServerContext,
    job: (target: Device, signal: AbortSignal) => Promise<CallToolResult>,
  ): Promise<CallToolResult> => {
    const target = devices.device(args.device);
    return target.exclusive(() => job(target, ctx.mcpReq.signal));
  };
  const guard = (build: () => string[]): string[] | CallToolResult => {
    try {
      return build();
    } catch (error) {
      if (error instanceof WordError) return refused(error.message);
      throw error;
    }
  };

  /** One command line whose answer is "ok". */
  const plain = async (args: Call, ctx: ServerContext, build: () => string[]): Promise<CallToolResult> => {
    const lines = guard(build);
    if (!Array.isArray(lines)) return lines;
    return on(args, ctx, async (target, signal) => {
      const outcome = await target.run(lines, { signal });
      return outcome.ok ? { content: [text(outcome.answers.at(-1) ?? "ok")] } : failed(outcome);
    });
  };

  /** One command line whose answer is JSON, given as structuredContent by shape(). */
  const json = async (
    args: Call,
    ctx: ServerContext,
    build: () => string[],
    shape: (answer: unknown) => Record<string, unknown>,
    deadlineMs?: number,
  ): Promise<CallToolResult> => {
    const lines = guard(build);
    if (!Array.isArray(lines)) return lines;
    return on(args, ctx, async (target, signal) => {
      const outcome = await target.run(lines, { signal, ...(deadlineMs !== undefined ? { deadlineMs } : {}) });
      if (!outcome.ok) return failed(outcome);
      const answer = outcome.answers[0] ?? "";
      const parsed = parseJson(answer);
      if (parsed === undefined) return refused(`glimra answered something other than JSON: ${answer.slice(0, 500)}`);
      noteScreen(target, parsed);
      return { content: [text(answer)], structuredContent: shape(parsed) };
    });
  };

  /** The screen's size for a gesture: the latest tree read's, else the root's from a fresh `find index=0`. */
  const screenOf = async (target: Device, signal: AbortSignal): Promise<{ screen: Screen } | { result: CallToolResult }> => {
    if (target.screen) return { screen: target.screen };
    const outcome = await target.run(["find index=0"], { signal });
    if (!outcome.ok) return { result: failed(outcome, "reading the screen's size (find index=0) failed: ") };
    const found = screenIn(parseJson(outcome.answers[0] ?? ""));
    if (!found) {
      return { result: refused(`reading the screen's size (find index=0) gave no root element: ${outcome.answers[0]}`) };
    }
    target.screen = found;
    return { screen: found };
  };
  const usable = (screen: Screen): string | undefined =>
    screen.width > 0 && screen.height > 0
      ? undefined
      : `the screen is ${screen.width} × ${screen.height} points (the app has no frame yet, or none is frontmost): ` +
        "call describe_screen once the app shows, then try again";
  const outside = (screen: Screen, points: Array<[number, number]>, closed: boolean): string | undefined => {
    for (const [x, y] of points) {
      const inX = closed ? x >= 0 && x <= screen.width : x >= 0 && x < screen.width;
      const inY = closed ? y >= 0 && y <= screen.height : y >= 0 && y < screen.height;
      if (!inX || !inY) {
        return `the point (${x}, ${y}) is outside the screen of ${screen.width} × ${screen.height} points ` +
          "(after a rotation, call describe_screen to read the new size)";
      }
    }
    return undefined;
  };

  /**
   * A gesture in the screen's space: the points checked against the screen,
   * then one line COMMAND x y … W H [more…], its points followed by the
   * screen's size, as tap and swipe take them.
   */
  const gesture = async (
    target: Device,
    signal: AbortSignal,
    command: string,
    points: Array<[number, number]>,
    closed: boolean,
    more: number[],
  ): Promise<CallToolResult> => {
    const size = await screenOf(target, signal);
    if ("result" in size) return size.result;
    const { screen } = size;
    const problem = usable(screen) ?? outside(screen, points, closed);
    if (problem) return refused(problem);
    const numbers = [...points.flat(), screen.width, screen.height, ...more];
    const outcome = await target.run([line([command, ...numbers.map(numberWord)])], { signal });
    return outcome.ok ? { content: [text(outcome.answers[0] ?? "ok")] } : failed(outcome);
  };

  server.registerTool(
    "probe",
    {
      title: "Probe the simulator",
      description:
        "Checks that input can reach the simulator: opens its input channel and answers \"ok\". Sends no touch or key.",
      inputSchema: z.strictObject({ device }),
      annotations: { title: "Probe the simulator", ...READS_ONLY },
    },
    (args, ctx) => plain(args, ctx, () => ["probe"]),
  );

  server.registerTool(
    "tap",
    {
      title: "Tap a point",
      description:
        `Taps at a point of the screen: a press, a 60 ms hold and a release; with count, repeated 120 ms apart. ${SCREEN_NOTE} ` +
        "A screen of 0 × 0 and points outside it are refused. Answers \"ok\" once the last release was delivered.",
      inputSchema: z.strictObject({
        x: coordinate("Horizontal position"),
        y: coordinate("Vertical position"),
        count: z.number().int().min(1).max(20).optional().describe("Number of taps (2 for a double tap); default 1"),
        device,
      }),
      annotations: { title: "Tap a point", ...SENDS_INPUT },
    },
    async (args, ctx) =>
      on(args, ctx, (target, signal) =>
        gesture(target, signal, "tap", [[args.x, args.y]], false, args.count ? [args.count] : []),
      ),
  );

  server.registerTool(
    "swipe",
    {
      title: "Swipe",
      description:
        "Presses at one point, moves in a straight line to another over duration_ms (300 ms by default) and releases " +
        `there: scrolls, pages and drags. ${SCREEN_NOTE} Points outside the screen are refused. Answers "ok" once ` +
        "the release was delivered.",
      inputSchema: z.strictObject({
        from_x: coordinate("Horizontal position of the press"),
        from_y: coordinate("Vertical position of the press"),
        to_x: coordinate("Horizontal position of the release"),
        to_y: coordinate("Vertical position of the release"),
        duration_ms: z.number().min(0).max(10_000).optional().describe("Duration of the move in milliseconds; default 300"),
        device,
      }),
      annotations: { title: "Swipe", ...SENDS_INPUT },
    },
    async (args, ctx) =>
      on(args, ctx, (target, signal) =>
        gesture(
          target,
          signal,
          "swipe",
          [[args.from_x, args.from_y], [args.to_x, args.to_y]],
          true,
          args.duration_ms !== undefined ? [args.duration_ms] : [],
        ),
      ),
  );

  server.registerTool(
    "type_text",
    {
      title: "Type text",
      description:
        "Types text key by key on a US keyboard into whatever has the keyboard focus (tap a field first). Printable " +
        "ASCII is typed; a line feed or carriage return presses Return; other characters have no key and are " +
        "skipped. Answers \"ok\" once the last key was delivered.",
      inputSchema: z.strictObject({
        text: z.string().max(1000).describe("The text to type, at most 1,000 characters"),
        device,
      }),
      annotations: { title: "Type text", ...SENDS_INPUT },
    },
    (args, ctx) =>
      plain(args, ctx, () => {
        // A batch line cannot hold a line break: each one is its own
        // `key return` line, the text around it `text` lines.
        const lines: string[] = [];
        for (const part of args.text.split(/(\r|\n)/)) {
          if (part === "\r" || part === "\n") lines.push("key return");
          else if (part !== "") lines.push(line(["text", part], ["", "text"]));
        }
        if (lines.length === 0) lines.push("text ''");
        return lines;
      }),
  );

  server.registerTool(
    "press_key",
    {
      title: "Press a key",
      description:
        "Presses one key, holding the modifiers given before it, in order, and releasing them in reverse. Modifiers: " +
        "cmd, ctrl, alt (option), shift. Keys: return, escape, backspace, delete, tab, space, up, down, left, right, " +
        "a shortcut (selectall, copy, paste, cmd+a, cmd+c, cmd+v), or one character that type_text could type. " +
        "Example: [\"cmd\", \"a\"]. Answers \"ok\" once the key was delivered.",
      inputSchema: z.strictObject({
        keys: z
          .array(z.string().min(1).max(64))
          .min(1)
          .max(8)
          .describe("The modifiers, then the key: [modifier, ..., key]"),
        device,
      }),
      annotations: { title: "Press a key", ...SENDS_INPUT },
    },
    (args, ctx) => plain(args, ctx, () => [line(["key", ...args.keys], ["", ...args.keys.map(() => "a key")])]),
  );

  server.registerTool(
    "describe_screen",
    {
      title: "Describe the screen",
      description:
        "Reads the frontmost app's accessibility tree. format \"elements\" (default) gives every element as a flat " +
        "list in document order, each with role, label, value, identifier, frame, enabled, actions and path: the " +
        "compact view to act on. format \"tree\" gives the whole tree document {screen, root} with nested children " +
        "(or {screen: [0, 0], error} when it could not be read, answered as an error). Sends no input.",
      inputSchema: z.strictObject({
        format: z.enum(["elements", "tree"]).default("elements").describe("elements (a flat list) or tree (nested)"),
        device,
      }),
      outputSchema: screenDocument,
      annotations: { title: "Describe the screen", ...READS_ONLY },
    },
    async (args, ctx) => {
      if (args.format === "elements") {
        return json(args, ctx, () => ["find"], (answer) => ({ elements: answer }));
      }
      const result = await json(args, ctx, () => ["axtree"], (answer) => answer as Record<string, unknown>);
      // axtree answers a failed capture with a document naming the error.
      if (!result.isError && isObject(result.structuredContent) && "error" in result.structuredContent) {
        return { ...result, isError: true };
      }
      return result;
    },
  );

  const queryLine = (command: string, query: Query, extra: string[] = []): string[] => {
    const { words, what } = queryWords(query);
    return [line([command, ...words, ...extra], ["", ...what, ...extra.map(() => "")])];
  };

  server.registerTool(
    "find_elements",
    {
      title: "Find elements",
      description:
        `Lists the elements of the frontmost app that match, in document order. ${QUERY_NOTE} Sends no input.`,
      inputSchema: z.strictObject({ ...queryShape, device }),
      outputSchema: elements,
      annotations: { title: "Find elements", ...READS_ONLY },
    },
    (args, ctx) => json(args, ctx, () => queryLine("find", args), (answer) => ({ elements: answer })),
  );

  server.registerTool(
    "tap_element",
    {
      title: "Tap an element",
      description:
        "Taps the centre of the one element that matches (or the one that index picks) and answers it. " +
        `${QUERY_NOTE} No match (no-such-element), more than one without index (ambiguous-element N) or a centre ` +
        "off the screen (element-off-screen) is an error, and nothing is sent.",
      inputSchema: z.strictObject({
        ...queryShape,
        count: z.number().int().min(1).max(20).optional().describe("Number of taps (2 for a double tap); default 1"),
        device,
      }),
      outputSchema: oneElement,
      annotations: { title: "Tap an element", ...SENDS_INPUT },
    },
    (args, ctx) =>
      json(
        args,
        ctx,
        () => queryLine("tap-on", args, args.count ? [`count=${numberWord(args.count)}`] : []),
        (answer) => ({ element: answer }),
      ),
  );

  server.registerTool(
    "wait_for_element",
    {
      title: "Wait for an element",
      description:
        "Reads the screen every 100 ms until an element matches (with gone: until none does), then answers the " +
        `matches (none for gone). ${QUERY_NOTE} Past timeout_s (10 by default, at most ${WAIT_LIMIT_S}; 0 reads ` +
        "once) it is an error, wait-timed-out. Sends no input.",
      inputSchema: z.strictObject({
        ...queryShape,
        timeout_s: z
          .number()
          .min(0)
          .max(WAIT_LIMIT_S)
          .optional()
          .describe(`Seconds to wait, at most ${WAIT_LIMIT_S}; default 10`),
        gone: z.boolean().optional().describe("Wait until no element matches"),
        device,
      }),
      outputSchema: elements,
      annotations: { title: "Wait for an element", ...READS_ONLY },
    },
    (args, ctx) => {
      const timeout = args.timeout_s ?? 10;
      const extra = [`timeout=${numberWord(timeout)}`, ...(args.gone ? ["gone"] : [])];
      return json(
        args,
        ctx,
        () => queryLine("wait", args, extra),
        (answer) => ({ elements: answer }),
        Math.ceil(timeout * 1000) + WAIT_MARGIN_MS,
      );
    },
  );

  server.registerTool(
    "element_at",
    {
      title: "Element at a point",
      description:
        "Answers the element under a point of the screen: the last one in document order whose frame holds it, so " +
        "a child wins over its parent and a later sibling over an earlier one. None there is an error, " +
        "no-such-element. Sends no input.",
      inputSchema: z.strictObject({ x: coordinate("Horizontal position"), y: coordinate("Vertical position"), device }),
      outputSchema: oneElement,
      annotations: { title: "Element at a point", ...READS_ONLY },
    },
    (args, ctx) =>
      json(args, ctx, () => [line(["at", numberWord(args.x), numberWord(args.y)])], (answer) => ({ element: answer })),
  );

  server.registerTool(
    "run_batch",
    {
      title: "Run glimra batch lines",
      description:
        "Runs glimra batch lines in order on the device's batch and answers one result per line: \"ok\", or the " +
        "JSON of axtree, find, at, wait and tap-on. Each line is a glimra command as it would follow `glimra` on a " +
        "command line, quoted as in a shell (for example tap 195 420 390 844, text 'hello world', key cmd a, sleep " +
        "500, axtree). tap and swipe here take the space's width and height themselves. It stops at the first line " +
        "that fails, named by its index in lines. Blank and comment lines, and lines holding a line break or NUL, " +
        `are refused before anything runs. The whole call has the server's deadline (${formatMs(devices.settings.deadlineMs)}).`,
      inputSchema: z.strictObject({
        lines: z.array(z.string()).min(1).max(1000).describe("The lines to run, in order"),
        device,
      }),
      annotations: { title: "Run glimra batch lines", ...SENDS_INPUT },
    },
    async (args, ctx) => {
      for (const [index, candidate] of args.lines.entries()) {
        const problem = refusedLine(candidate);
        if (problem) return refused(`lines[${index}] ${problem}; nothing was run`);
      }
      return on(args, ctx, async (target, signal) => {
        const outcome = await target.run(args.lines, { signal });
        for (const answer of outcome.answers) {
          if (answer.startsWith("{") || answer.startsWith("[")) noteScreen(target, parseJson(answer));
        }
        const answered = outcome.answers.map((answer) => text(answer));
        if (outcome.ok) return { content: answered };
        const where = outcome.failedIndex !== undefined ? `lines[${outcome.failedIndex}] failed` : "the call failed";
        const ran = outcome.answers.length;
        return {
          content: [
            ...answered,
            text(`${where}: ${outcome.message}; ${ran} line${ran === 1 ? "" : "s"} before it answered, none after it ran`),
          ],
          isError: true,
        };
      });
    },
  );
}
