// A long answer's blocks past its first screen are drawn in runs, each laid
// out only once it is scrolled to (content-visibility), so that a long answer
// costs the layout of what the window shows, not of all of it. A run is a
// formatting context of its own: margins do not collapse across its edges. So
// runs start only where a paragraph is followed by a paragraph or a list,
// whose top margin is at most the paragraph's bottom one: the collapsed gap is
// the paragraph's margin, and the run's first block gives up its top margin
// (prompt.css), which leaves the same gap.
import { isPlainParagraph } from "./markdown-blocks.ts";
import { startsList } from "./markdown-list.ts";

// The first run starts past this many characters, the next ones past this many more.
export const HEAD_CHARS = 6_000;
export const RUN_CHARS = 8_000;

export interface RunCuts {
  cuts: number[]; // the blocks that start a run, in order
  scanned: number; // the boundaries after blocks before this one are decided
  since: number; // characters since the last cut, up to `scanned`
}

export function emptyCuts(): RunCuts {
  return { cuts: [], scanned: 0, since: 0 };
}

export function canStartRun(before: string, block: string): boolean {
  return isPlainParagraph(before) && (isPlainParagraph(block) || startsList(block));
}

// Decides the boundaries between the first `complete` blocks (those whose text
// will not change), carrying on from `previous`, which described a prefix of
// the same blocks: a decision once taken stays, so a run once drawn keeps its
// blocks while the answer grows.
export function cutRuns(previous: RunCuts, blocks: readonly string[], complete: number): RunCuts {
  if (previous.scanned + 1 >= complete) return previous;
  const state = { cuts: previous.cuts.slice(), scanned: previous.scanned, since: previous.since };
  for (; state.scanned + 1 < complete; state.scanned++) {
    const before = blocks[state.scanned] ?? "";
    const after = blocks[state.scanned + 1] ?? "";
    state.since += before.length;
    if (state.since >= (state.cuts.length === 0 ? HEAD_CHARS : RUN_CHARS) && canStartRun(before, after)) {
      state.cuts.push(state.scanned + 1);
      state.since = 0;
    }
  }
  return state;
}

// The drawn blocks [0, shown) in groups: the head before the first cut, then
// each run up to the next cut, the last run open.
export function runGroups(cuts: readonly number[], shown: number): { first: number; end: number; run: boolean }[] {
  const groups: { first: number; end: number; run: boolean }[] = [];
  let first = 0;
  for (const cut of cuts) {
    if (cut >= shown) break;
    groups.push({ first, end: cut, run: first > 0 });
    first = cut;
  }
  if (shown > first) groups.push({ first, end: shown, run: first > 0 });
  return groups;
}

// The height a run takes before it has been laid out: lines of about 90
// characters at the answer's line height (14 px at 1.7), a block's gap apart.
export function runHeight(blocks: readonly string[]): number {
  let lines = 0;
  for (const block of blocks) for (const line of block.split("\n")) lines += Math.max(1, Math.ceil(line.length / 90));
  return Math.round(lines * 23.8 + blocks.length * 7);
}
