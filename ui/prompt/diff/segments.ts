// The difference between the text a run started from and its result, as
// segments the user can reject one by one. Both algorithms are the O(ND)
// shortest edit script of the `diff` package; only the tokens differ.
import { Diff, diffChars } from "diff";

export type DiffAlgorithm = "char" | "word";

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

class WordTokenDiff extends Diff<string, string> {
  override tokenize(value: string): string[] {
    return tokenizeWords(value);
  }
}

const wordTokenDiff = new WordTokenDiff();

export function computeSegments(oldText: string, newText: string, algorithm: string): Segment[] {
  const changes = algorithm === "char" ? diffChars(oldText, newText) : wordTokenDiff.diff(oldText, newText);
  return changes.map((change, index) => {
    const added = change.added === true;
    const removed = change.removed === true;
    return {
      value: change.value,
      added,
      removed,
      count: change.count ?? 0,
      index,
      id: `${index}-${added ? "add" : removed ? "rem" : "keep"}`,
    };
  });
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
