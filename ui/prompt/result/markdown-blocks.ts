// An answer's Markdown in top-level blocks that parse alone as they parse in
// the whole text: while the answer streams, the blocks that are complete stay
// as drawn and only the last one is parsed again for each new piece; a long
// finished answer is parsed block by block between frames. The split is
// carried on from where the previous text ended, so a piece costs the same
// whether the answer is 500 or 2,000 pieces long.

interface SplitState {
  text: string; // the text the state describes
  blocks: string[]; // complete blocks
  tailStart: number; // where the unfinished last block begins
  scanFrom: number; // first line start not yet looked at
  fence: string | null; // the open code fence's marker, if any
  htmlEnd: RegExp | null; // what ends the open HTML block that may hold blank lines, if any
  blankAt: number; // the blank line after the tail's last content line, or -1
  inList: boolean; // whether the tail holds a list item, which a later item or indented line continues
}

export function emptySplit(): SplitState {
  return { text: "", blocks: [], tailStart: 0, scanFrom: 0, fence: null, htmlEnd: null, blankAt: -1, inList: false };
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const CODE_INDENT = /^(?: {0,3}\t| {4})/;
const LIST_ITEM = /^ {0,3}(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;
// HTML blocks that end at a marker of their own rather than at a blank line.
const HTML_BLOCKS: [RegExp, RegExp][] = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[\s>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

function htmlBlockEnd(line: string): RegExp | null {
  for (const [start, end] of HTML_BLOCKS) {
    const opened = start.exec(line);
    if (opened) return end.test(line.slice(opened[0].length)) ? null : end;
  }
  return null;
}

// Blocks end at a blank line outside code fences and HTML blocks, where the
// next line starts a new block at the left margin.
export function splitBlocks(previous: SplitState, text: string): SplitState {
  const state = text.startsWith(previous.text) ? { ...previous, blocks: previous.blocks.slice() } : emptySplit();
  state.text = text;
  let lineStart = state.scanFrom;
  for (;; lineStart = state.scanFrom) {
    const end = text.indexOf("\n", lineStart);
    if (end < 0) break; // the last line may still grow
    state.scanFrom = end + 1;
    const line = text.slice(lineStart, end);
    if (state.fence) {
      const fence = FENCE.exec(line)?.[1];
      if (fence && fence[0] === state.fence[0] && fence.length >= state.fence.length && line.trim() === fence) state.fence = null;
      continue;
    }
    if (state.htmlEnd) {
      if (state.htmlEnd.test(line)) state.htmlEnd = null;
      continue;
    }
    if (line.trim() === "") {
      if (lineStart === state.tailStart) state.tailStart = end + 1;
      else if (state.blankAt < 0) state.blankAt = lineStart;
      continue;
    }
    // After a blank line a line indented as code, or in a list an indented
    // line or the next item, still belongs to what came before (a loose list
    // stays one list); a line indented less starts a block of its own.
    if (state.blankAt >= 0) {
      if (!CODE_INDENT.test(line) && !(state.inList && (/^[ \t]/.test(line) || LIST_ITEM.test(line)))) {
        state.blocks.push(text.slice(state.tailStart, state.blankAt));
        state.tailStart = lineStart;
        state.inList = false;
      }
      state.blankAt = -1;
    }
    if (LIST_ITEM.test(line)) state.inList = true;
    const fence = FENCE.exec(line)?.[1];
    if (fence) state.fence = fence;
    else state.htmlEnd = htmlBlockEnd(line);
  }
  return state;
}

// Whether the start of a line, after a blank line, already shows that it
// begins a new block, though the line is not complete yet.
function startsBlock(partial: string, inList: boolean): boolean {
  if (!inList) return /^ {0,3}[^ \t]/.test(partial);
  if (partial === "" || /^[ \t]/.test(partial)) return false;
  if (/^[-+*]/.test(partial)) return partial.length > 1 && !/^.[ \t]/.test(partial);
  if (/^\d/.test(partial)) return /^\d{1,9}[^\d.)]/.test(partial) || /^\d{10}/.test(partial) || /^\d{1,9}[.)][^ \t]/.test(partial);
  return true;
}

export function blocksOf(state: SplitState): string[] {
  const partial = state.text.slice(state.scanFrom);
  if (state.blankAt >= 0 && startsBlock(partial, state.inList))
    return [...state.blocks, state.text.slice(state.tailStart, state.blankAt), partial];
  const tail = state.text.slice(state.tailStart);
  return tail.trim() === "" ? state.blocks : [...state.blocks, tail];
}

// Whether a block ends inside a code fence or an HTML block: text added after
// it would belong to that construct.
export function endsOpen(block: string): boolean {
  const state = splitBlocks(emptySplit(), block.endsWith("\n") ? block : `${block}\n`);
  return state.fence !== null || state.htmlEnd !== null;
}

// A streamed paragraph that grows long is drawn in pieces: the text up to a
// space where nothing is left open (no emphasis, code, link or HTML that later
// text could close) parses alone as it parses in the whole paragraph, so only
// the piece after it is parsed again for each new piece of the answer.

// Characters that may open something the rest of a paragraph could close, or
// turn lines into a table.
const OPENERS = /[*_~`[\]<|]/;
// A paragraph whose every line could only continue it (no list, quote,
// heading, fence, HTML or table line interrupting it; no setext underline).
const PARAGRAPH_LINE = /^[\p{L}\p{N}("'“‘]/u;
const INTERRUPTS = /^(?:\d{1,9}[.)](?:[ \t]|$)|[=-]+[ \t]*$)/;

export function isPlainParagraph(block: string): boolean {
  if (block.includes("|")) return false;
  // A paragraph's lines may be indented: the first by at most three spaces
  // (four would make it code), the others by any amount.
  if (/^ {4}|^ {0,3}\t/.test(block)) return false;
  // Past its trailing blank lines every line must continue the paragraph.
  const lines = block.replace(/\n[ \t\n]*$/, "").split("\n");
  return lines.every((line) => {
    const text = line.replace(/^[ \t]+/, "");
    return PARAGRAPH_LINE.test(text) && !INTERRUPTS.test(text);
  });
}

// Where a paragraph may be cut: before `limit`, at a single space between two
// other characters, with the next character a letter (so that the rest starts
// no block of its own). -1 when there is no such place.
export function paragraphCut(text: string, limit: number): number {
  for (let at = text.lastIndexOf(" ", limit - 1); at > 0; at = text.lastIndexOf(" ", at - 1)) {
    const before = text[at - 1];
    const after = text[at + 1];
    if (before && after && !/\s/.test(before) && /\p{L}/u.test(after)) return at;
  }
  return -1;
}

// The text nodes a parsed piece left as text: an opener among them might be
// closed by what follows, so the piece may not stand alone.
export function leavesOpen(texts: string[]): boolean {
  return texts.some((text) => OPENERS.test(text));
}
