// While an answer streams, its Markdown is drawn block by block: the blocks
// that are complete stay as drawn, only the last one is parsed again for each
// new piece. The split is carried on from where the previous text ended, so a
// piece costs the same whether the answer is 500 or 2,000 pieces long.

interface SplitState {
  text: string; // the text the state describes
  blocks: string[]; // complete blocks
  tailStart: number; // where the unfinished last block begins
  scanFrom: number; // first line start not yet looked at
  fence: string | null; // the open code fence's marker, if any
}

export function emptySplit(): SplitState {
  return { text: "", blocks: [], tailStart: 0, scanFrom: 0, fence: null };
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

// Blocks end at a blank line outside a fenced code block.
export function splitBlocks(previous: SplitState, text: string): SplitState {
  const state = text.startsWith(previous.text) ? { ...previous, blocks: previous.blocks.slice() } : emptySplit();
  state.text = text;
  let lineStart = state.scanFrom;
  for (;;) {
    const end = text.indexOf("\n", lineStart);
    if (end < 0) break; // the last line may still grow
    const line = text.slice(lineStart, end);
    const fence = FENCE.exec(line)?.[1];
    if (state.fence) {
      if (fence && fence[0] === state.fence[0] && fence.length >= state.fence.length && line.trim() === fence) state.fence = null;
    } else if (fence) state.fence = fence;
    else if (line.trim() === "" && lineStart > state.tailStart) {
      state.blocks.push(text.slice(state.tailStart, lineStart));
      state.tailStart = end + 1;
    } else if (line.trim() === "") state.tailStart = end + 1;
    lineStart = end + 1;
  }
  state.scanFrom = lineStart;
  return state;
}

export function blocksOf(state: SplitState): string[] {
  const tail = state.text.slice(state.tailStart);
  return tail === "" ? state.blocks : [...state.blocks, tail];
}
