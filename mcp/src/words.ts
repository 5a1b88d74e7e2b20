// Words and lines for `glimra batch`. A batch line is split into words the
// way a shell splits a simple command, without expansion: blanks separate
// words, single quotes keep everything up to the next single quote, and
// outside quotes a backslash takes the next byte as it is. So any word but
// one holding a line feed, a carriage return or a NUL can be carried inside
// single quotes, each single quote in it written as '\'' (close, an escaped
// quote, reopen).

/** The longest batch line glimra reads, in bytes without its line feed. */
export const BATCH_LINE_LIMIT = 1 << 20;

/** A value that no batch line can carry, or that is not text. */
export class WordError extends Error {}

// Words made of these read back as themselves without quotes; everything
// else is quoted, so that a blank, a quote, a backslash or a leading #
// never changes what glimra reads.
const PLAIN = /^[A-Za-z0-9_@%+=:,./~^-]+$/;

// A UTF-16 surrogate without its partner has no UTF-8 form: written out it
// would become U+FFFD, a different word from the one the caller sent.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

/** Why this text cannot travel in a batch line, or undefined when it can. */
export function unsendable(text: string): string | undefined {
  if (text.includes("\n")) return "holds a line feed";
  if (text.includes("\r")) return "holds a carriage return";
  if (text.includes("\0")) return "holds a NUL character";
  if (LONE_SURROGATE.test(text)) return "holds a lone UTF-16 surrogate, which is not text";
  return undefined;
}

/** The word as a batch line writes it. Throws WordError for one no line can carry. */
export function quote(word: string, what = "a word"): string {
  const problem = unsendable(word);
  if (problem !== undefined) {
    throw new WordError(`${what} ${problem}: a glimra batch line cannot carry it`);
  }
  if (PLAIN.test(word)) return word;
  return `'${word.replaceAll("'", `'\\''`)}'`;
}

/** A number as glimra's number rule reads it back (JSON has no NaN or infinity). */
export function numberWord(value: number): string {
  if (!Number.isFinite(value)) throw new WordError(`${value} is not a finite number`);
  return String(value);
}

/** The batch line of these words; the first is the command word. */
export function line(words: readonly string[], what: readonly string[] = []): string {
  const text = words.map((word, i) => quote(word, what[i] ?? "a word")).join(" ");
  checkLength(text);
  return text;
}

function checkLength(text: string): void {
  if (Buffer.byteLength(text, "utf8") > BATCH_LINE_LIMIT) {
    throw new WordError(`the line is longer than glimra's ${BATCH_LINE_LIMIT} bytes`);
  }
}

/**
 * Why a caller's own batch line would not get an answer or cannot be sent,
 * or undefined when it can go as it is. glimra answers every command line
 * and nothing else: a blank or comment line gets no answer, so a caller
 * waiting for one would wait forever.
 */
export function refusedLine(text: string): string | undefined {
  const problem = unsendable(text);
  if (problem !== undefined) return problem;
  const first = text.search(/[^ \t]/);
  if (first < 0) return "is blank (glimra answers no blank line)";
  if (text[first] === "#") return "is a comment (glimra answers no comment line)";
  if (Buffer.byteLength(text, "utf8") > BATCH_LINE_LIMIT) {
    return `is longer than glimra's ${BATCH_LINE_LIMIT} bytes`;
  }
  return undefined;
}

/** The query keys of glimra's element commands, in the order their words are written. */
export const TEXT_KEYS = ["role", "label", "value", "identifier", "text", "action"] as const;

export interface Query {
  role?: string;
  label?: string;
  value?: string;
  identifier?: string;
  text?: string;
  action?: string;
  enabled?: boolean;
  index?: number;
  match?: "exact" | "contains";
}

/** The query's words for find, wait and tap-on: KEY=VALUE, or KEY~VALUE for a contains match. */
export function queryWords(query: Query): { words: string[]; what: string[] } {
  const words: string[] = [];
  const what: string[] = [];
  const operator = query.match === "contains" ? "~" : "=";
  for (const key of TEXT_KEYS) {
    const value = query[key];
    if (value === undefined) continue;
    const problem = unsendable(value);
    if (problem !== undefined) throw new WordError(`${key} ${problem}: a glimra batch line cannot carry it`);
    words.push(`${key}${operator}${value}`);
    what.push(key);
  }
  if (query.enabled !== undefined) {
    words.push(`enabled=${query.enabled}`);
    what.push("enabled");
  }
  if (query.index !== undefined) {
    words.push(`index=${numberWord(query.index)}`);
    what.push("index");
  }
  return { words, what };
}
