// The difference between the text a run started from and its result, as
// segments the user can reject one by one. Both algorithms are the O(ND)
// shortest edit script (myers.ts); only the tokens differ. Within its time
// bound the diff is the one asked for; past it the lines are compared instead,
// and past the lines' bound no diff is shown.
import { DiffTimeout, editScript, type EditBound } from "./myers.ts";

export type DiffAlgorithm = "char" | "word";
// What a diff compares: the algorithm asked for, whole lines, or nothing at all.
export type DiffLevel = "asked" | "line" | "none";

export interface Segment {
  value: string;
  added: boolean;
  removed: boolean;
  count: number;
  id: string;
  index: number;
}

const WORD_CHAR =
  /[A-Za-z0-9_\u00AD\u00C0-\u00D6\u00D8-\u00F6\u00F8-\u02C6\u02C8-\u02D7\u02DE-\u02FF\u1E00-\u1EFF]/u;

// Line breaks, runs of word characters, runs of other whitespace, and any
// other single character (a whole code point), read from left to right.
const TOKEN = new RegExp(
  `\\r\\n|\\n|${WORD_CHAR.source}+|[^\\S\\r\\n]+|[\\s\\S]`,
  "gu",
);

export function tokenizeWords(text: string): string[] {
  return text.match(TOKEN) ?? [];
}

// Lines with their line break, the last one without when the text has none.
export function tokenizeLines(text: string): string[] {
  return text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
}

const tokenizers: Record<string, (text: string) => string[]> = {
  char: (text) => Array.from(text),
  word: tokenizeWords,
  line: tokenizeLines,
};

// Both token lists as numbers, equal tokens under equal numbers.
function numbered(a: string[], b: string[]): [Int32Array, Int32Array] {
  const ids = new Map<string, number>();
  const number = (tokens: string[]) => {
    const out = new Int32Array(tokens.length);
    for (let i = 0; i < tokens.length; i++) {
      const token = tokens[i]!;
      let id = ids.get(token);
      if (id === undefined) ids.set(token, (id = ids.size));
      out[i] = id;
    }
    return out;
  };
  return [number(a), number(b)];
}

const unbounded: EditBound = { deadline: Number.POSITIVE_INFINITY, now: () => 0 };

function segmentsBy(tokenize: (text: string) => string[], oldText: string, newText: string, bound: EditBound): Segment[] {
  const a = tokenize(oldText);
  const b = tokenize(newText);
  const [aIds, bIds] = numbered(a, b);
  const segments: Segment[] = [];
  let i = 0;
  let j = 0;
  for (const run of editScript(aIds, bIds, bound)) {
    const removed = run.kind === -1;
    const added = run.kind === 1;
    const from = added ? b : a;
    const start = added ? j : i;
    const value = from.slice(start, start + run.count).join("");
    if (!added) i += run.count;
    if (!removed) j += run.count;
    const index = segments.length;
    segments.push({ value, added, removed, count: run.count, index, id: `${index}-${added ? "add" : removed ? "rem" : "keep"}` });
  }
  return segments;
}

export function computeSegments(oldText: string, newText: string, algorithm: string): Segment[] {
  return segmentsBy(tokenizers[algorithm === "char" ? "char" : "word"]!, oldText, newText, unbounded);
}

export interface DiffOutcome {
  segments: Segment[];
  level: DiffLevel;
}

// How long each level may take, in milliseconds of `now`.
export interface DiffBounds {
  askedMs: number;
  lineMs: number;
  now: () => number;
}

// Together within a second: a diff shown later than that has kept the user waiting.
export const DIFF_BOUNDS = { askedMs: 700, lineMs: 300 } as const;

// The diff asked for if it is found within its bound, else the lines' diff
// within theirs, else the new text alone, unchanged.
export function computeBoundedDiff(oldText: string, newText: string, algorithm: string, bounds: DiffBounds): DiffOutcome {
  const levels: [DiffLevel, (text: string) => string[], number][] = [
    ["asked", tokenizers[algorithm === "char" ? "char" : "word"]!, bounds.askedMs],
    ["line", tokenizeLines, bounds.lineMs],
  ];
  for (const [level, tokenize, ms] of levels) {
    try {
      return { level, segments: segmentsBy(tokenize, oldText, newText, { deadline: bounds.now() + ms, now: bounds.now }) };
    } catch (error) {
      if (!(error instanceof DiffTimeout)) throw error;
    }
  }
  const segments = newText === "" ? [] : [{ value: newText, added: false, removed: false, count: 1, index: 0, id: "0-keep" }];
  return { level: "none", segments };
}

// The result with the rejected changes undone, runs of spaces made one.
export function applyRejections(segments: readonly Segment[], rejections: ReadonlySet<string>): string {
  const kept = segments.filter((segment) =>
    segment.added ? !rejections.has(segment.id) : segment.removed ? rejections.has(segment.id) : true,
  );
  return kept
    .map((segment) => segment.value)
    .join("")
    .replace(/ {2,}/g, " ");
}

export function finalDiffText(segments: readonly Segment[], rejections: ReadonlySet<string>, newText: string): string {
  return rejections.size > 0 ? applyRejections(segments, rejections) : newText;
}
