// A long diff is drawn in runs: blocks of about RUN_CHARS characters that each
// end with a line break, so that a run's edge is where the text breaks anyway.
// Runs are drawn a few at a time, the first ones (what the window shows) first,
// and a run off screen is not laid out until it is scrolled to.
import type { Segment } from "./segments.ts";

export const RUN_CHARS = 2_000;

// A segment, or the part of an unchanged one that falls into a run.
export interface Piece {
  key: string;
  segment: Segment;
  value: string;
}

export interface Run {
  key: string;
  pieces: Piece[];
  // Lines at 90 characters each, for the height a run is given before it is laid out.
  lines: number;
}

function lineCount(text: string): number {
  let lines = 0;
  for (const line of text.split("\n")) lines += Math.max(1, Math.ceil(line.length / 90));
  return lines;
}

// Cuts after a line break once a run holds `size` characters; an unchanged
// segment may be cut at one of its own line breaks, a change never is.
export function cutRuns(segments: readonly Segment[], size = RUN_CHARS): Run[] {
  const runs: Run[] = [];
  let pieces: Piece[] = [];
  let length = 0;
  let text = "";
  const close = () => {
    if (pieces.length === 0) return;
    runs.push({ key: pieces[0]!.key, pieces, lines: lineCount(text.replace(/\n$/, "")) });
    pieces = [];
    length = 0;
    text = "";
  };
  const add = (segment: Segment, value: string, offset: number) => {
    pieces.push({ key: offset === 0 ? segment.id : `${segment.id}:${offset}`, segment, value });
    length += value.length;
    text += value;
  };
  for (const segment of segments) {
    const value = segment.value;
    if (segment.added || segment.removed) {
      add(segment, value, 0);
      if (length >= size && value.endsWith("\n")) close();
      continue;
    }
    let offset = 0;
    while (offset < value.length) {
      const need = Math.max(0, size - length);
      const cut = value.indexOf("\n", offset + Math.max(0, need - 1));
      if (cut < 0 || length + (cut + 1 - offset) < size) {
        add(segment, value.slice(offset), offset);
        break;
      }
      add(segment, value.slice(offset, cut + 1), offset);
      close();
      offset = cut + 1;
    }
  }
  close();
  return runs;
}

// A text in runs the same way, for the split view's final text.
export function cutText(text: string, size = RUN_CHARS): { key: string; text: string; lines: number }[] {
  const out: { key: string; text: string; lines: number }[] = [];
  let offset = 0;
  while (offset < text.length) {
    const cut = text.indexOf("\n", offset + size - 1);
    const end = cut < 0 ? text.length : cut + 1;
    const part = text.slice(offset, end);
    out.push({ key: String(offset), text: part, lines: lineCount(part.replace(/\n$/, "")) });
    offset = end;
  }
  return out;
}
