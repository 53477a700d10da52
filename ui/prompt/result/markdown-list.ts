// A block that is one long list at the left margin, parsed in groups of
// items: each group is parsed once and alone, and gives the same items as in
// the whole list, since every item that starts at the margin with the list's
// marker is the list's next item. What the whole list decides for all its
// items (whether it is loose, its start number, whether it holds tasks) is
// put back across the groups. While the answer streams only the last group
// is parsed again; a group that does not parse as exactly its items leaves
// the block to the parser.
import type { Element, ElementContent, Root as HastRoot } from "hast";
import type { List, ListItem } from "mdast";
import { toHast } from "mdast-util-to-hast";
import { finishHtml, parseMarkdown } from "./markdown-html.ts";

// Groups of about this many characters.
export const LIST_GROUP = 2_000;

const BULLET = /^([-+*])(?:[ \t]|$)/;
const ORDERED = /^\d{1,9}([.)])(?:[ \t]|$)/;
const THEMATIC_BREAK = /^(?:(?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,})$/;

// The list's marker: the bullet, or the ordered list's delimiter.
function markerOf(line: string): { ordered: boolean; mark: string } | null {
  if (THEMATIC_BREAK.test(line)) return null;
  const bullet = BULLET.exec(line);
  if (bullet) return { ordered: false, mark: bullet[1] ?? "" };
  const ordered = ORDERED.exec(line);
  return ordered ? { ordered: true, mark: ordered[1] ?? "" } : null;
}

export interface ParsedGroup {
  text: string;
  list: List;
  count: number; // its items
}

export interface ListGroups {
  text: string; // the block the state describes
  marker: { ordered: boolean; mark: string } | null; // null: not a list this reads
  starts: number[]; // where each item's line starts
  scanFrom: number; // the first line start not yet looked at
  groups: ParsedGroup[]; // the finished groups
  groupEnd: number; // where the finished groups end
  failed: boolean; // a group did not parse as its items: the parser takes the block
}

export function emptyGroups(): ListGroups {
  return { text: "", marker: null, starts: [], scanFrom: 0, groups: [], groupEnd: 0, failed: false };
}

// The text's lines that start items, carried on from the previous text.
function scanItems(state: ListGroups) {
  const text = state.text;
  for (;;) {
    const end = text.indexOf("\n", state.scanFrom);
    if (end < 0) return;
    const line = text.slice(state.scanFrom, end);
    const marker = markerOf(line);
    if (state.starts.length === 0) state.marker = marker;
    if (marker && state.marker && marker.ordered === state.marker.ordered && marker.mark === state.marker.mark) state.starts.push(state.scanFrom);
    state.scanFrom = end + 1;
  }
}

function parseGroup(text: string, count: number, ordered: boolean): ParsedGroup | null {
  const root = parseMarkdown(text);
  const list = root.children[0];
  if (root.children.length !== 1 || list?.type !== "list" || list.ordered !== ordered || list.children.length !== count) return null;
  return { text, list, count };
}

// Carries the groups on to `block`.
export function groupList(previous: ListGroups, block: string): ListGroups {
  const state: ListGroups = block.startsWith(previous.text) ? { ...previous, starts: previous.starts.slice(), groups: previous.groups.slice() } : emptyGroups();
  state.text = block;
  if (state.failed) return state;
  scanItems(state);
  if (!state.marker || state.starts[0] !== 0) {
    // Not a list at the margin yet: only the first line decides, once it is complete.
    state.failed = state.scanFrom > 0;
    return state;
  }
  // A group ends before an item's line once it is long enough, so that all its items are complete.
  let first = state.starts.findIndex((start) => start >= state.groupEnd);
  for (let next = first + 1; first >= 0 && next < state.starts.length; ++next) {
    const end = state.starts[next] ?? 0;
    if (end - state.groupEnd < LIST_GROUP) continue;
    const group = parseGroup(block.slice(state.groupEnd, end), next - first, state.marker.ordered);
    if (!group) {
      state.failed = true;
      return state;
    }
    state.groups.push(group);
    state.groupEnd = end;
    first = next;
  }
  return state;
}

// The last group: the items after the finished groups, the line still
// arriving among them, parsed anew each time.
export function lastGroup(state: ListGroups): ParsedGroup | null {
  if (state.failed || !state.marker || state.groupEnd >= state.text.length) return null;
  const partial = markerOf(state.text.slice(state.scanFrom));
  const more = partial && partial.ordered === state.marker.ordered && partial.mark === state.marker.mark ? 1 : 0;
  const count = state.starts.filter((start) => start >= state.groupEnd).length + more;
  return parseGroup(state.text.slice(state.groupEnd), count, state.marker.ordered);
}

// As the HTML conversion decides it for every item of a list.
function listItemLoose(item: ListItem): boolean {
  return item.spread ?? item.children.length > 1;
}

function groupLoose(group: ParsedGroup): boolean {
  return Boolean(group.list.spread) || group.list.children.some(listItemLoose);
}

// Whether the whole list is loose: a group is, or a blank line parts two groups.
export function listLoose(groups: ParsedGroup[]): boolean {
  return groups.some((group, index) => groupLoose(group) || (index < groups.length - 1 && /\n[ \t]*\n\s*$/.test(group.text)));
}

export interface GroupHtml {
  items: HastRoot; // the group's items and the line feeds between them
  tasks: boolean; // whether it holds a task item
}

// A group's items as the whole list's conversion gives them. The line feed
// after the last item is left to the last group.
export function groupHtml(group: ParsedGroup, loose: boolean, last: boolean): GroupHtml {
  const list: List = { ...group.list, spread: loose || Boolean(group.list.spread) };
  const html = toHast(list, { allowDangerousHtml: true }) as Element;
  const root: HastRoot = { type: "root", children: [html] };
  finishHtml(root);
  const children: ElementContent[] = html.children.slice();
  if (!last && children.at(-1)?.type === "text") children.pop();
  const className = html.properties.className;
  return { items: { type: "root", children }, tasks: Array.isArray(className) && className.includes("contains-task-list") };
}

// The list's own element: its kind and, for an ordered list, its start.
export function listElement(first: ParsedGroup): { ordered: boolean; start: number | null } {
  const start = first.list.start;
  return { ordered: Boolean(first.list.ordered), start: first.list.ordered && typeof start === "number" && start !== 1 ? start : null };
}

// Whether a block begins with a list item at the left margin.
export function startsList(block: string): boolean {
  const end = block.indexOf("\n");
  return markerOf(end < 0 ? block : block.slice(0, end)) !== null;
}
