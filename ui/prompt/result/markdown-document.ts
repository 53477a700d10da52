// A long answer rendered as one Markdown document would be, without holding
// the window up: the text is split into blocks (markdown-blocks.ts), parsed
// a few thousand characters of them at a time in slices of a few
// milliseconds, and what makes a document more than its blocks is put back
// across them: link and footnote definitions reach the
// references in other blocks, and footnotes are numbered in order of first
// reference and listed once at the end. The steps are those of react-markdown
// (remark with GitHub's extensions, raw HTML as text, safe link addresses).
import type { Element, Root as HastRoot } from "hast";
import type { Definition, FootnoteDefinition, Root as MdastRoot, RootContent } from "mdast";
import { defaultHandlers, toHast, type Handler, type State } from "mdast-util-to-hast";
import { visit } from "unist-util-visit";
import { blocksOf, emptySplit, endsOpen, splitBlocks } from "./markdown-blocks.ts";
import type { WorkerReply, WorkerRequest } from "./markdown-client.ts";
import { answerBlocks, finishHtml, MAY_DEFINE, parseMarkdown, TOGETHER_CHARS, togetherRoots, withoutPositions } from "./markdown-html.ts";

// As micromark compares labels: case folded, inner white space collapsed.
export function labelKey(label: string): string {
  return label.replace(/[\t\n\r ]+/g, " ").replace(/^ | $/g, "").toLowerCase().toUpperCase();
}

const BRACKETED = /\[(\^?)((?:[^[\]\\]|\\.){1,999})\]/g;

// The labels a block might use: every bracketed text, footnote labels apart.
function labelsIn(text: string): { links: Set<string>; notes: Set<string> } {
  const links = new Set<string>();
  const notes = new Set<string>();
  for (const match of text.matchAll(BRACKETED)) (match[1] ? notes : links).add(labelKey(match[2] ?? ""));
  return { links, notes };
}

interface Defined {
  links: Map<string, Definition>; // the first definition of each label in the document
  notes: Map<string, FootnoteDefinition>;
}

function collectDefinitions(root: MdastRoot, into: Defined) {
  visit(root, (node) => {
    if (node.type === "definition" && !into.links.has(node.identifier.toUpperCase())) into.links.set(node.identifier.toUpperCase(), node);
    if (node.type === "footnoteDefinition" && !into.notes.has(node.identifier.toUpperCase()))
      into.notes.set(node.identifier.toUpperCase(), node);
  });
}

// The definitions of other blocks that `text` may use, as lines to set after
// it: only their labels count, for its references to parse as references.
function definitionLines(text: string, own: Defined, defined: Defined): string[] {
  const { links, notes } = labelsIn(text);
  const lines: string[] = [];
  for (const key of links) {
    const definition = defined.links.get(key);
    if (definition && !own.links.has(key)) lines.push(`[${definition.label ?? definition.identifier}]: #`);
  }
  for (const key of notes) {
    const note = defined.notes.get(key);
    if (note && !own.notes.has(key)) lines.push(`[^${note.label ?? note.identifier}]: -`);
  }
  return lines;
}

// Parses a block again with the definitions it uses from other blocks set
// after it (togetherRoots); null when it uses none, or they cannot follow it.
function parseWithDefinitions(block: string, own: Defined, defined: Defined): MdastRoot | null {
  if (endsOpen(block)) return null;
  const lines = definitionLines(block, own, defined);
  if (lines.length === 0) return null;
  return togetherRoots([block], lines)?.[0] ?? null;
}

// Blocks parsed together, as one document with the definitions they use set
// after them (togetherRoots), split back into each block's tree; null where
// they do not parse apart, and each is parsed alone.
function parseTogether(texts: readonly string[], defined: Defined): MdastRoot[] | null {
  const none: Defined = { links: new Map(), notes: new Map() };
  const last = texts[texts.length - 1] ?? "";
  const lines = definitionLines(texts.join("\n"), none, defined);
  // Lines set after a block left open would belong to it.
  if (lines.length > 0 && endsOpen(last)) return null;
  return togetherRoots(texts, lines);
}

// Footnote numbers and reference counts shared by every block of a document,
// in the order its blocks are turned into HTML.
interface FootnoteOrder {
  order: string[];
  counts: Map<string, number>;
}

function footnoteHandler(shared: FootnoteOrder): Handler {
  return (state: State, node) => {
    state.footnoteOrder = shared.order;
    state.footnoteCounts = shared.counts;
    return defaultHandlers.footnoteReference(state, node as never);
  };
}

function used(root: MdastRoot): Set<string> {
  const keys = new Set<string>();
  visit(root, (node) => {
    if (node.type === "linkReference" || node.type === "imageReference") keys.add(node.identifier.toUpperCase());
  });
  return keys;
}

// One block's HTML: the definitions it refers to go in front of it (the first
// of a label wins), footnote definitions are left to the document's end.
function blockHtml(root: MdastRoot, defined: Defined, shared: FootnoteOrder): HastRoot {
  const definitions: RootContent[] = [];
  for (const key of used(root)) {
    const definition = defined.links.get(key);
    if (definition) definitions.push(definition);
  }
  const tree: MdastRoot = {
    type: "root",
    children: [...definitions, ...root.children.filter((node) => node.type !== "footnoteDefinition")],
  };
  const html = toHast(tree, { allowDangerousHtml: true, handlers: { footnoteReference: footnoteHandler(shared) } }) as HastRoot;
  finishHtml(html);
  return html;
}

// The list of footnotes at the end of the document, as the whole document's
// conversion writes it: every definition, in order of first reference, with
// the link definitions their text refers to.
function footnotesHtml(defined: Defined, shared: FootnoteOrder): HastRoot | null {
  if (shared.order.length === 0) return null;
  const start = { type: "footnoteOrder" } as unknown as RootContent;
  const notes = [...defined.notes.values()];
  const links: RootContent[] = [];
  for (const key of used({ type: "root", children: notes })) {
    const definition = defined.links.get(key);
    if (definition) links.push(definition);
  }
  const tree: MdastRoot = { type: "root", children: [start, ...links, ...notes] };
  const html = toHast(tree, {
    allowDangerousHtml: true,
    handlers: {
      footnoteOrder: (state: State) => {
        state.footnoteOrder = shared.order;
        state.footnoteCounts = shared.counts;
        return undefined;
      },
      footnoteReference: footnoteHandler(shared),
    } as Record<string, Handler>,
  }) as HastRoot;
  const section = html.children.find((node): node is Element => node.type === "element" && node.tagName === "section");
  if (!section) return null;
  const root: HastRoot = { type: "root", children: [section] };
  finishHtml(root);
  return root;
}

// What a block of the document gives: its HTML, or its text when it is drawn
// as plain text.
export type BlockResult = { kind: "html"; html: HastRoot } | { kind: "plain"; text: string };

export interface DocumentOptions {
  // Blocks longer than this are given as plain text, unparsed.
  plainLimit: number;
  // How long one slice may work before the window gets a frame.
  sliceMs?: number;
  // Each finished run of blocks, in order; `done` with the last.
  onBlocks: (first: number, blocks: BlockResult[], done: boolean) => void;
  // A block's tree as it is drawn alone, when it has been made already.
  alone?: (text: string) => HastRoot | undefined;
}

export interface DocumentJob {
  cancel(): void;
}

function pause(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function splitDocument(text: string): string[] {
  return blocksOf(splitBlocks(emptySplit(), text.endsWith("\n") ? text : `${text}\n`));
}

// Renders `text` in slices: parses the blocks that may define something and
// learns the document's definitions, then parses the blocks together, with
// the definitions they use set after them, and hands over their HTML run by
// run, and the footnotes as one more block at the end.
export function renderDocument(text: string, options: DocumentOptions): DocumentJob {
  let cancelled = false;
  const sliceMs = options.sliceMs ?? 12;
  const run = async () => {
    // Not in the caller's turn: what it draws stays while the slices come.
    await pause();
    if (cancelled) return;
    const blocks = splitDocument(text);
    // Each block's tree (null: drawn as plain text), for the blocks that
    // may define something, parsed first to learn the definitions; the
    // others are parsed once, with what they use of them.
    const roots: (MdastRoot | null | undefined)[] = [];
    const owns: (Defined | undefined)[] = [];
    const defined: Defined = { links: new Map(), notes: new Map() };
    let sliceStart = performance.now();
    const parse = (block: string) => (block.length > options.plainLimit ? null : parseMarkdown(block));
    if (MAY_DEFINE.test(text)) {
      for (const [index, block] of blocks.entries()) {
        if (cancelled) return;
        if (!MAY_DEFINE.test(block)) continue;
        const root = parse(block);
        const own: Defined = { links: new Map(), notes: new Map() };
        if (root) {
          collectDefinitions(root, own);
          for (const [key, value] of own.links) if (!defined.links.has(key)) defined.links.set(key, value);
          for (const [key, value] of own.notes) if (!defined.notes.has(key)) defined.notes.set(key, value);
        }
        roots[index] = root;
        owns[index] = own;
        if (performance.now() - sliceStart >= sliceMs) {
          await pause();
          sliceStart = performance.now();
        }
      }
    }
    const anyDefined = defined.links.size > 0 || defined.notes.size > 0;
    const none: Defined = { links: new Map(), notes: new Map() };
    const shared: FootnoteOrder = { order: [], counts: new Map() };
    let first = 0;
    let pending: BlockResult[] = [];
    // The whole document's conversion puts a line break between its blocks.
    let drawnBefore = false;
    const html = (tree: HastRoot): BlockResult => {
      if (tree.children.length > 0) {
        if (drawnBefore) tree.children.unshift({ type: "text", value: "\n" });
        drawnBefore = true;
      }
      return { kind: "html", html: tree };
    };
    // The footnotes' text as parsed with the definitions it uses: the first
    // pass parsed them without those of other blocks.
    const drawnNotes = new Map<string, FootnoteDefinition>();
    const keepNotes = (root: MdastRoot) =>
      visit(root, "footnoteDefinition", (node: FootnoteDefinition) => {
        const key = node.identifier.toUpperCase();
        if (defined.notes.has(key) && !drawnNotes.has(key)) drawnNotes.set(key, node);
      });
    // A block alone: as the first pass parsed it, again with the definitions it uses.
    const alone = (index: number): MdastRoot | null => {
      const block = blocks[index] ?? "";
      const earlier = roots[index];
      if (earlier !== undefined) return (earlier && anyDefined ? parseWithDefinitions(block, owns[index] ?? none, defined) : null) ?? earlier;
      if (block.length > options.plainLimit) return null;
      return (anyDefined ? parseWithDefinitions(block, none, defined) : null) ?? parseMarkdown(block);
    };
    // A block drawn as it is alone, from the tree made for it then: it uses
    // nothing another block defines, and defines nothing.
    const asAlone = (block: string): HastRoot | undefined => {
      const tree = options.alone?.(block);
      if (!tree || MAY_DEFINE.test(block)) return undefined;
      const { links, notes } = labelsIn(block);
      for (const key of links) if (defined.links.has(key)) return undefined;
      for (const key of notes) if (defined.notes.has(key)) return undefined;
      return { ...tree, children: [...tree.children] };
    };
    for (let index = 0; index < blocks.length; ) {
      if (cancelled) return;
      // The blocks up to about TOGETHER_CHARS to parse, parsed as one
      // document; those drawn as plain text or as they were alone beside them.
      const kept: (HastRoot | null | undefined)[] = []; // null: plain text; undefined: to parse
      const parsing: string[] = [];
      let end = index;
      for (let characters = 0, all = 0; end < blocks.length && characters < TOGETHER_CHARS && all < 4 * TOGETHER_CHARS; ++end) {
        const block = blocks[end] ?? "";
        all += block.length;
        const tree = block.length > options.plainLimit ? null : asAlone(block);
        kept.push(tree);
        if (tree !== undefined) continue;
        parsing.push(block);
        characters += block.length;
      }
      const together = parsing.length > 1 ? parseTogether(parsing, defined) : null;
      let parsed = 0;
      kept.forEach((tree, offset) => {
        const at = index + offset;
        if (tree === null) return void pending.push({ kind: "plain", text: blocks[at] ?? "" });
        if (tree) return void pending.push(html(tree));
        const root = together ? (together[parsed] ?? null) : alone(at);
        parsed++;
        if (root) keepNotes(root);
        pending.push(root ? html(blockHtml(root, defined, shared)) : { kind: "plain", text: blocks[at] ?? "" });
      });
      index = end;
      if (performance.now() - sliceStart >= sliceMs) {
        options.onBlocks(first, pending, false);
        first += pending.length;
        pending = [];
        await pause();
        sliceStart = performance.now();
      }
    }
    if (cancelled) return;
    for (const [key, note] of drawnNotes) defined.notes.set(key, note);
    const notes = footnotesHtml(defined, shared);
    if (notes) pending.push(html(notes));
    options.onBlocks(first, pending, true);
  };
  void run();
  return {
    cancel() {
      cancelled = true;
    },
  };
}


// The worker keeps the trees of about this many characters of blocks: the
// longest answers it is made for.
const ANSWERED_MOST = 1_000_000;

// The worker's side (markdown-worker.ts): blocks are answered in parts of a
// few milliseconds' work, documents rendered in slices; between them later
// requests are read. A document drops the blocks still to parse: the view
// that asked for them draws the document instead.
export function answerRequests(post: (reply: WorkerReply) => void): (request: WorkerRequest) => void {
  let current: { id: number; job: DocumentJob } | null = null;
  let queue: string[][] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  // The blocks answered since the last document was done, for the document
  // of the answer they stream in: the blocks that use none of its
  // definitions are drawn as they were alone, not parsed again.
  const answered = new Map<string, HastRoot>();
  let answeredCharacters = 0;
  const next = () => {
    timer = null;
    const texts = queue.shift();
    if (texts)
      answerBlocks({ texts }, (reply) => {
        reply.texts.forEach((text, index) => {
          const html = reply.htmls[index];
          if (!html || answered.has(text)) return;
          answered.set(text, html);
          answeredCharacters += text.length;
        });
        for (const [text] of answered) {
          if (answeredCharacters <= ANSWERED_MOST) break;
          answered.delete(text);
          answeredCharacters -= text.length;
        }
        post(reply);
      });
    if (queue.length > 0) timer = setTimeout(next, 0);
  };
  return (request) => {
    if ("texts" in request) {
      let part: string[] = [];
      let characters = 0;
      for (const text of request.texts) {
        part.push(text);
        characters += text.length;
        if (characters >= TOGETHER_CHARS) {
          queue.push(part);
          part = [];
          characters = 0;
        }
      }
      if (part.length > 0) queue.push(part);
      timer ??= setTimeout(next, 0);
      return;
    }
    current?.job.cancel();
    current = null;
    if ("cancel" in request) return;
    queue = [];
    const { id, plainLimit } = request;
    const job = renderDocument(request.document, {
      plainLimit,
      alone: (text) => answered.get(text),
      onBlocks: (first, blocks, done) => {
        for (const block of blocks) if (block.kind === "html") withoutPositions(block.html);
        if (done) {
          answered.clear();
          answeredCharacters = 0;
        }
        post({ id, first, blocks, done });
      },
    });
    current = { id, job };
  };
}
