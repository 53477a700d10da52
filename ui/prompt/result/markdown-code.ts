// A block that is one fenced code block at the left margin, read without the
// Markdown parser: its lines are its code. A long one is highlighted in
// chunks of lines that end where the highlighter is back between constructs,
// so each chunk is highlighted once and alone as it would be in the whole
// code; while the answer streams only the last chunk is highlighted again.
import { endsAtTop, HIGHLIGHT_LIMIT } from "./highlight.ts";

export interface FencedCode {
  language: string;
  // The code as the document's conversion gives it: its lines, each ending
  // in a line feed.
  code: string;
}

const OPENING = /^(`{3,}|~{3,})[ \t]*(\w+)(?:[ \t][^\n]*)?\n/;

// The block's code, or null when the block is not exactly one fenced code
// block with a plain language name (anything the parser might read
// differently is left to it: indentation, escapes, carriage returns, text
// after the closing fence).
export function fencedCode(block: string): FencedCode | null {
  const opening = OPENING.exec(block);
  if (!opening || /[\r\0]/.test(block)) return null;
  const marker = opening[1] ?? "";
  const info = opening[0].slice(marker.length);
  if (marker[0] === "`" && info.includes("`")) return null;
  if (/[\\&]/.test(info)) return null;
  const body = block.slice(opening[0].length);
  const closing = new RegExp(`^ {0,3}${marker[0] === "`" ? "`" : "~"}{${marker.length},}[ \\t]*$`, "m");
  const close = closing.exec(body);
  let lines: string;
  if (close) {
    if (body.slice(close.index + close[0].length).trim() !== "") return null;
    lines = body.slice(0, close.index);
  } else {
    // Still open: the code runs to the end of the text, but for its last line feed.
    lines = body.endsWith("\n") ? body.slice(0, -1) : body;
    if (lines !== "") lines += "\n";
  }
  return { language: opening[2] ?? "", code: lines };
}

// Chunks of about this many characters.
export const CODE_CHUNK = 3_000;

export interface CodeChunks {
  language: string;
  code: string; // the code the chunks were cut from
  cuts: number[]; // where each finished chunk ends
  nextTry: number; // where the next cut may be looked for, past a place that did not do
}

export function emptyChunks(language: string): CodeChunks {
  return { language, code: "", cuts: [], nextTry: 0 };
}

// Carries the cut on to `code`: a chunk ends at a line end once it is about
// CODE_CHUNK long and the highlighter is back at the language's top there;
// where it is not, a later line end is tried once more code has come.
export function cutCode(previous: CodeChunks, language: string, code: string): CodeChunks {
  const state =
    previous.language === language && code.startsWith(previous.code) ? { ...previous, cuts: previous.cuts.slice() } : emptyChunks(language);
  state.code = code;
  if (code.length > HIGHLIGHT_LIMIT) return state;
  for (;;) {
    const from = state.cuts.at(-1) ?? 0;
    const end = code.indexOf("\n", Math.max(from + CODE_CHUNK, state.nextTry));
    // The last line feed may be the end of a line still arriving.
    if (end < 0 || end >= code.length - 1) break;
    if (endsAtTop(language, code.slice(from, end + 1))) {
      state.cuts.push(end + 1);
      state.nextTry = 0;
    } else state.nextTry = end + 1 + CODE_CHUNK / 2;
  }
  return state;
}

export function chunksOf(state: CodeChunks): string[] {
  const chunks: string[] = [];
  let from = 0;
  for (const cut of state.cuts) {
    chunks.push(state.code.slice(from, cut));
    from = cut;
  }
  if (from < state.code.length || chunks.length === 0) chunks.push(state.code.slice(from));
  return chunks;
}
