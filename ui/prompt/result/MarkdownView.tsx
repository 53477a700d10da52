// Model output as GitHub-flavoured Markdown: raw HTML is shown as text, link
// addresses other than the safe schemes are dropped, code blocks are
// highlighted and get a copy button. A very large block is shown as plain text.
// An answer is drawn block by block, the blocks not yet on screen a few at a
// time between frames, each block parsed once; a long list, code block or
// paragraph is parsed in parts, so that a streamed one costs only its last
// part for each new piece. An answer that may define links or footnotes is
// drawn, once finished, as one document, a long one in runs of blocks the
// worker renders (or this thread, between frames, when the worker cannot).
// Past the first screen the blocks are drawn in runs that are laid out only
// once scrolled to (markdown-runs.ts). Finished blocks not drawn yet are
// parsed in a worker (markdown-client.ts) and drawn from its trees.
import { Check, Copy } from "lucide-react";
import { createContext, Fragment, memo, useContext, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactElement, type ReactNode } from "react";
import type { Components } from "react-markdown";
import { useTranslation } from "react-i18next";
import { writeAnswerToClipboard } from "../../shared/clipboard.ts";
import { cn } from "../../shared/cn.ts";
import { canHighlight, highlightChunk, languageOf } from "./highlight.ts";
import { blocksOf, emptySplit, isPlainParagraph, leavesOpen, paragraphCut, splitBlocks } from "./markdown-blocks.ts";
import { chunksOf, CODE_CHUNK, cutCode, emptyChunks, fencedCode } from "./markdown-code.ts";
import { ParsedBlocks } from "./markdown-client.ts";
import type { BlockResult } from "./markdown-document.ts";
import { blockHtml, MAY_DEFINE, parseMarkdown, WARM_UP } from "./markdown-html.ts";
import { emptyGroups, groupHtml, groupList, lastGroup, listElement, listLoose, startsList, type ParsedGroup } from "./markdown-list.ts";
import type { Paragraph, Text } from "mdast";
import { toHast } from "mdast-util-to-hast";
import type { Root as HastRoot } from "hast";
import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import { Fragment as JsxFragment, jsx, jsxs } from "react/jsx-runtime";
import { visit } from "unist-util-visit";
import { MarkdownLink } from "./MarkdownLink.tsx";
import { cutRuns, emptyCuts, runGroups, runHeight } from "./markdown-runs.ts";

export const COPIED_MS = 2000;

function toReact(tree: HastRoot, components: Components): ReactNode {
  return toJsxRuntime(tree, { Fragment: JsxFragment, components, ignoreInvalidStyle: true, jsx, jsxs, passKeys: true, passNode: true });
}

function textContent(node: ReactNode): string {
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textContent).join("");
  if (node && typeof node === "object" && "props" in node)
    return textContent((node.props as { children?: ReactNode }).children);
  return "";
}

interface CopyLabels {
  copy: string;
  copied: string;
}

// The copy button's labels, looked up once by the view that draws the code
// blocks rather than by each of an answer's hundreds of buttons.
const CopyLabelsContext = createContext<CopyLabels | null>(null);

function useCopyLabels(): CopyLabels {
  const { t } = useTranslation();
  const copy = t("markdown.copyCode");
  const copied = t("markdown.copied");
  return useMemo(() => ({ copy, copied }), [copy, copied]);
}

function TranslatedCopyButton({ text }: { text: string }) {
  return <CopyButtonWith text={text} labels={useCopyLabels()} />;
}

function CopyButton({ text }: { text: string }) {
  const labels = useContext(CopyLabelsContext);
  return labels ? <CopyButtonWith text={text} labels={labels} /> : <TranslatedCopyButton text={text} />;
}

function CopyButtonWith({ text, labels }: { text: string; labels: CopyLabels }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const label = copied ? labels.copied : labels.copy;
  const copy = () => {
    writeAnswerToClipboard(text).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      (error: unknown) => console.error("Failed to copy code:", error),
    );
  };
  return (
    <button
      type="button"
      onClick={copy}
      aria-label={label}
      className="inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-[11px] text-muted-foreground hover:bg-secondary hover:text-foreground"
    >
      {copied ? <Check className="size-3" aria-hidden /> : <Copy className="size-3" aria-hidden />}
      {label}
    </button>
  );
}

function CodeFrame({ language, className, code, children }: { language: string; className?: string; code: string; children: ReactNode }) {
  return (
    <div className="code-block my-2 overflow-hidden rounded-md border border-border bg-muted/50" data-language={language}>
      <div className="flex items-center justify-between border-b border-border px-2 py-0.5">
        <span className="font-mono text-[11px] text-muted-foreground">{language}</span>
        <CopyButton text={code} />
      </div>
      <pre className="thin-scroll overflow-x-auto p-2 text-[13px] leading-normal">
        <code className={className}>{children}</code>
      </pre>
    </div>
  );
}

// The elements answers are drawn with.
export const markdownComponents: Components = {
  pre: ({ children }) => <>{children}</>,
  code: ({ className, children }) => {
    const language = languageOf(className);
    if (!className?.includes("language-") || !language)
      return <code className="inline-code whitespace-pre-wrap">{children}</code>;
    const code = textContent(children);
    return (
      <CodeFrame language={language} className={className} code={code}>
        {children}
      </CodeFrame>
    );
  },
  a: MarkdownLink,
};

// The page's first answer meets the parser warmed up: it parses and draws a
// few blocks once, one a task, while the page is idle after its load or as a
// run begins, whichever comes first. Their first run costs several times a
// later one (the code compiled, the grammars built), too much to add to the
// first render of a long answer.
let warming = false;

export function warmMarkdown() {
  if (warming) return;
  warming = true;
  const step = (index: number) => {
    const text = WARM_UP[index];
    if (text === undefined) return;
    toReact(blockHtml(text), markdownComponents);
    setTimeout(() => step(index + 1), 0);
  };
  setTimeout(() => step(0), 0);
}
if (typeof requestIdleCallback === "function") requestIdleCallback(warmMarkdown, { timeout: 5_000 });
else setTimeout(warmMarkdown, 2_000);

// Blocks beyond this size are drawn as plain text: parsing them would hold the
// window up for a second or more.
export const PLAIN_BLOCK_LIMIT = 100_000;

const FENCED = /^ {0,3}(`{3,}|~{3,})[ \t]*(\w*)[^\n]*\n([\s\S]*?)(?:\n {0,3}\1[`~]*[ \t]*)?\n*$/;

function PlainBlock({ text }: { text: string }) {
  const fenced = FENCED.exec(text);
  if (fenced?.[2]) {
    const code = `${fenced[3] ?? ""}\n`;
    return (
      <CodeFrame language={fenced[2]} className={`language-${fenced[2]}`} code={code}>
        {code}
      </CodeFrame>
    );
  }
  return <p className="whitespace-pre-wrap">{fenced ? fenced[3] : text}</p>;
}

// Drawn with the steps react-markdown takes, through one parser made once:
// making one for each of a long answer's thousands of blocks costs a tenth of
// drawing them.
const Block = memo(function Block({ text }: { text: string }) {
  if (text.length > PLAIN_BLOCK_LIMIT) return <PlainBlock text={text} />;
  return toReact(blockHtml(text), markdownComponents);
});

// A streamed paragraph beyond this length is drawn in pieces of about this size.
export const PARAGRAPH_PIECE = 1_000;

interface Piece {
  text: string;
  content: ReactNode;
}

// The paragraph's content as the document's conversion draws it, or null when
// the text is not one paragraph.
function paragraphContent(text: string): { content: ReactNode; texts: string[] } | null {
  const root = parseMarkdown(text);
  const paragraph = root.children[0];
  if (root.children.length !== 1 || paragraph?.type !== "paragraph") return null;
  const texts: string[] = [];
  visit(paragraph as Paragraph, "text", (node: Text) => void texts.push(node.value));
  const html = toHast(paragraph, { allowDangerousHtml: true });
  const children = html.type === "element" ? html.children : [];
  const tree: HastRoot = { type: "root", children };
  for (const node of tree.children) if (node.type === "raw") Object.assign(node, { type: "text" });
  return { content: toReact(tree, markdownComponents), texts };
}

// The growing last paragraph of a streamed answer: the pieces that can stand
// alone (markdown-blocks.ts) are parsed once, only the rest again.
function StreamingParagraph({ text }: { text: string }) {
  const kept = useRef<{ pieces: Piece[]; length: number; triedAt: number }>({ pieces: [], length: 0, triedAt: 0 });
  const state = kept.current;
  if (!text.startsWith(state.pieces.map((piece) => piece.text).join(""))) {
    state.pieces = [];
    state.length = 0;
    state.triedAt = 0;
  }
  let rest = text.slice(state.length);
  while (rest.length > 2 * PARAGRAPH_PIECE && rest.length - state.triedAt >= PARAGRAPH_PIECE) {
    const cut = paragraphCut(rest, rest.length - PARAGRAPH_PIECE);
    const piece = cut > 0 ? paragraphContent(rest.slice(0, cut)) : null;
    if (!piece || leavesOpen(piece.texts)) {
      state.triedAt = rest.length;
      break;
    }
    state.pieces.push({ text: rest.slice(0, cut + 1), content: piece.content });
    state.length += cut + 1;
    state.triedAt = 0;
    rest = text.slice(state.length);
  }
  const last = paragraphContent(rest);
  if (!last) return <Block text={text} />;
  return (
    <p>
      {state.pieces.map((piece, index) => (
        <Fragment key={index}>
          {piece.content}{" "}
        </Fragment>
      ))}
      {last.content}
    </p>
  );
}

// One chunk of a long code block, highlighted once.
// Each is a block of its own: a change of the last chunk lays out only that
// chunk, not every line of the code before it.
const CodeChunk = memo(function CodeChunk({ language, chunk, highlighted }: { language: string; chunk: string; highlighted: boolean }) {
  const tree = highlighted ? highlightChunk(language, chunk) : null;
  const lines = chunk.split("\n").length - 1;
  return (
    <span className="code-chunk" style={{ containIntrinsicSize: `auto ${Math.max(1, lines)}lh` }}>
      {tree ? toReact(tree, markdownComponents) : chunk}
    </span>
  );
});

// A long fenced code block (markdown-code.ts), drawn as the parser draws it.
function CodeBlock({ language, code }: { language: string; code: string }) {
  const kept = useRef(emptyChunks(language));
  kept.current = cutCode(kept.current, language, code);
  const highlighted = canHighlight(language, code);
  return (
    <CodeFrame language={language} className={`language-${language}${highlighted ? " hljs" : ""}`} code={code}>
      {chunksOf(kept.current).map((chunk, index) => (
        <CodeChunk key={index} language={language} chunk={chunk} highlighted={highlighted} />
      ))}
    </CodeFrame>
  );
}

const GroupItems = memo(function GroupItems({ content }: { content: ReactNode }) {
  return content;
});

interface DrawnGroup {
  loose: boolean;
  last: boolean;
  tasks: boolean;
  content: ReactNode;
}

// A list (markdown-list.ts), drawn as the parser draws it; the parser takes
// the block when its groups do not read as its items.
function ListBlock({ text }: { text: string }) {
  const kept = useRef({ state: emptyGroups(), drawn: new WeakMap<ParsedGroup, DrawnGroup>() });
  kept.current.state = groupList(kept.current.state, text);
  const state = kept.current.state;
  const last = lastGroup(state);
  const first = state.groups[0] ?? last;
  if (state.failed || !last || !first) return <Block text={text} />;
  const groups = [...state.groups, last];
  const loose = listLoose(groups);
  const drawn = groups.map((group, index) => {
    const isLast = index === groups.length - 1;
    const known = kept.current.drawn.get(group);
    if (known && known.loose === loose && known.last === isLast) return known;
    const html = groupHtml(group, loose, isLast);
    const fresh = { loose, last: isLast, tasks: html.tasks, content: toReact(html.items, markdownComponents) };
    kept.current.drawn.set(group, fresh);
    return fresh;
  });
  const { ordered, start } = listElement(first);
  const className = drawn.some((group) => group.tasks) ? "contains-task-list" : undefined;
  const items = drawn.map((group, index) => <GroupItems key={index} content={group.content} />);
  return ordered ? (
    <ol start={start ?? undefined} className={className}>
      {items}
    </ol>
  ) : (
    <ul className={className}>{items}</ul>
  );
}

// The blocks the view's worker has parsed.
const Parsed = createContext<ParsedBlocks | null>(null);

// Whether a finished block is one the worker parses: the view draws a long
// code block in chunks of its own, and a block over the limit as plain text.
function workerParses(text: string): boolean {
  return text.length <= PLAIN_BLOCK_LIMIT && !(text.length > CODE_CHUNK && fencedCode(text));
}

// One block of an answer drawn block by block, drawn again only when its text changes.
const BlockView = memo(function BlockView({ text }: { text: string }) {
  const parsed = useContext(Parsed)?.get(text);
  if (parsed) return toReact(parsed, markdownComponents);
  if (text.length <= PLAIN_BLOCK_LIMIT) {
    if (text.length > CODE_CHUNK) {
      const code = fencedCode(text);
      if (code) return <CodeBlock language={code.language} code={code.code} />;
    }
    // Every list, however short yet: a streamed one that grows long is not
    // drawn anew, all its items at once, when it turns into groups.
    if (startsList(text)) return <ListBlock text={text} />;
    if (text.length > 2 * PARAGRAPH_PIECE && isPlainParagraph(text)) return <StreamingParagraph text={text} />;
  }
  return <Block text={text} />;
});

// Blocks in a group drawn again only when one of its texts changes: a render
// that draws more of a long answer compares a few groups, not every block
// drawn before it.
const BLOCK_GROUP = 32;

function sameTexts(a: { first: number; texts: readonly string[] }, b: { first: number; texts: readonly string[] }): boolean {
  return a.first === b.first && a.texts.length === b.texts.length && a.texts.every((text, index) => text === b.texts[index]);
}

// Blocks `first` onwards of an answer drawn block by block, a line feed
// between them as between the whole document's blocks.
const BlockGroup = memo(function BlockGroup({ first, texts }: { first: number; texts: readonly string[] }) {
  return texts.map((text, index) => (
    <Fragment key={index}>
      {first + index > 0 ? "\n" : null}
      <BlockView text={text} />
    </Fragment>
  ));
}, sameTexts);

// Blocks [first, end) in groups that start at multiples of BLOCK_GROUP, so
// that a group keeps its blocks while the answer grows.
function blockGroups(blocks: readonly string[], first: number, end: number): ReactElement[] {
  return inGroups(first, end, (at, stop) => <BlockGroup key={`blocks-${at}`} first={at} texts={blocks.slice(at, stop)} />);
}

function inGroups(first: number, end: number, group: (at: number, stop: number) => ReactElement): ReactElement[] {
  const groups: ReactElement[] = [];
  for (let at = first; at < end; ) {
    const stop = Math.min(end, (Math.floor(at / BLOCK_GROUP) + 1) * BLOCK_GROUP);
    groups.push(group(at, stop));
    at = stop;
  }
  return groups;
}

// Blocks of a long document, drawn again only when one of them changes.
const DocumentBlocks = memo(
  function DocumentBlocks({ results }: { results: readonly BlockResult[] }) {
    return results.map((block, index) =>
      block.kind === "plain" ? <PlainBlock key={index} text={block.text} /> : <Fragment key={index}>{toReact(block.html, markdownComponents)}</Fragment>,
    );
  },
  (a, b) => a.results.length === b.results.length && a.results.every((result, index) => result === b.results[index]),
);

// A document's blocks [first, end) in groups as blockGroups makes them.
function documentGroups(results: readonly BlockResult[], first: number, end: number): ReactElement[] {
  return inGroups(first, end, (at, stop) => <DocumentBlocks key={`document-${at}`} results={results.slice(at, stop)} />);
}

interface DocumentRuns {
  text: string;
  runs: { first: number; blocks: BlockResult[] }[];
  done: boolean;
}

// A finished answer too long to parse in one go, drawn anew in runs of blocks
// as the worker has them ready (markdown-client.ts).
function useDocumentRuns(text: string, enabled: boolean, parsed: ParsedBlocks): DocumentRuns | null {
  const [document, setDocument] = useState<DocumentRuns | null>(null);
  useEffect(() => {
    if (!enabled) return;
    const job = parsed.document(text, PLAIN_BLOCK_LIMIT, (first, blocks, done) =>
      setDocument((current) => ({ text, runs: [...(current?.text === text && first > 0 ? current.runs : []), { first, blocks }], done })),
    );
    return () => job.cancel();
  }, [text, enabled, parsed]);
  if (!enabled) return null;
  return document?.text === text ? document : { text, runs: [], done: false };
}

export interface MarkdownViewProps {
  children: string;
  className?: string;
  // While the text grows, only its last block is drawn anew.
  streaming?: boolean;
}

// A render draws blocks not on screen before for about DRAW_TARGET_MS, then
// asks for another render: an answer arriving in one large piece is drawn
// over several frames, not parsed whole in one. The time is that of parsing
// the blocks, done in the render's loop and so measured there, and that of
// drawing them, which follows how long drawing took in the last renders on
// this machine. Parsing here leaves the trees in the store the worker's go
// into, so a render that is not committed leaves nothing to parse again.
const DRAW_TARGET_MS = 12;
// A render draws at most this many characters of new blocks, whatever the
// machine's pace, and at least this many, when there are: a short answer is
// drawn at once.
export const DRAW_MOST = 40_000;
const DRAW_LEAST = 2_000;
// The blocks of about the first screen are drawn here, in order, however
// long the worker takes to start.
const FIRST_SCREEN = 3_000;
// What drawing a parsed block costs, in ms a character, as last measured,
// and what parsing one costs, for the blocks that are parsed as they are
// drawn (long code blocks).
let drawCost = 0.0005;
let parseCost = 0.002;

interface Drawing {
  shown: number; // the blocks drawn, those on screen before first
  waiting: boolean; // drawing stopped at a block the worker is still parsing
  at: number; // when the render's loop was done
  characters: number; // the characters of the blocks it added, drawn from parsed trees
}

// The blocks of the first screen.
function firstScreen(blocks: readonly string[]): number {
  let index = 0;
  for (let characters = 0; index < blocks.length && characters < FIRST_SCREEN; ++index) characters += blocks[index]?.length ?? 0;
  return index;
}

// The blocks a render draws: those on screen before, the growing last one,
// and more while the render's time lasts. The finished ones among them that
// have no tree yet are parsed here, into the store.
function drawBlocks(blocks: readonly string[], before: number, streaming: boolean, parsed: ParsedBlocks): Drawing {
  const started = performance.now();
  let shown = Math.min(before, blocks.length);
  const finished = streaming ? blocks.length - 1 : blocks.length;
  let waiting = false;
  let characters = 0;
  let added = 0;
  let estimate = 0; // ms: drawing what was added, and parsing what is parsed as it is drawn
  let parsing = { ms: 0, characters: 0 };
  // The finished blocks drawn whatever the time, parsed together: one parse
  // of them costs less than one parse each (the parser's set-up).
  const least: string[] = [];
  for (let index = shown, length = 0; index < finished && length < DRAW_LEAST && !parsed.isPending(blocks[index] ?? ""); ++index) {
    const block = blocks[index] ?? "";
    if (workerParses(block) && !parsed.get(block)) least.push(block);
    length += block.length;
  }
  if (least.length > 1) {
    const at = performance.now();
    parsed.put(least);
    parsing = { ms: performance.now() - at, characters: least.reduce((sum, text) => sum + text.length, 0) };
  }
  for (; shown < blocks.length; ++shown) {
    const block = blocks[shown] ?? "";
    // Drawing stops at a block the worker is still parsing: its tree will come.
    if (parsed.isPending(block)) {
      waiting = true;
      break;
    }
    if (shown > before && (added >= DRAW_MOST || (added >= DRAW_LEAST && performance.now() - started + estimate >= DRAW_TARGET_MS))) break;
    if (shown < finished && workerParses(block) && !parsed.get(block)) {
      const at = performance.now();
      parsed.put([block]);
      parsing = { ms: parsing.ms + performance.now() - at, characters: parsing.characters + block.length };
    }
    if (parsed.get(block)) {
      characters += block.length;
      estimate += block.length * drawCost;
    } else estimate += block.length * (drawCost + parseCost);
    added += block.length;
  }
  // The growing last block is always drawn again.
  if (!waiting && shown === blocks.length - 1 && before >= shown) shown = blocks.length;
  if (parsing.characters >= 2_000) parseCost = smoothed(parseCost, parsing.ms / parsing.characters);
  return { shown, waiting, at: performance.now(), characters };
}

function smoothed(previous: number, measured: number): number {
  return Math.min(0.05, Math.max(0.00001, (previous + measured) / 2));
}

// The runs of a document a render adds.
const RUNS_A_RENDER = 2;

// A finished answer that may define links or footnotes and is longer than
// this is drawn as one document in slices; a shorter one in one go.
export const DOCUMENT_IN_ONE = 10_000;

export function MarkdownView({ children, className, streaming = false }: MarkdownViewProps) {
  const copyLabels = useCopyLabels();
  const split = useRef(emptySplit());
  const [, drawMore] = useReducer((count: number) => count + 1, 0);
  // How many blocks are on screen: they stay, unchanged, while more are
  // drawn, and while a finished answer drawn as one document is drawn anew.
  const drawn = useRef(0);
  // Where the runs of blocks start, and the height each run takes unseen.
  const runs = useRef({ cuts: emptyCuts(), heights: new Map<string, number>() });
  // The finished blocks not drawn yet go to the worker; the blocks before
  // `requested` have gone, or were drawn here.
  const parsedRef = useRef<ParsedBlocks | null>(null);
  const parsed = (parsedRef.current ??= new ParsedBlocks(drawMore));
  const requests = useRef({ requested: 0, next: [] as string[] });
  useEffect(() => () => parsed.close(), [parsed]);
  // A streamed answer long enough to need the worker needs it soon: it is
  // started, and its parser warmed, while the first pieces come.
  useEffect(() => {
    if (streaming) parsed.warm();
  }, [streaming, parsed]);
  const whole = useMemo(() => !streaming && MAY_DEFINE.test(children), [children, streaming]);
  const sliced = whole && children.length > DOCUMENT_IN_ONE;
  const blocks = useMemo(() => {
    if (whole && !sliced) return null;
    // A finished text's last line is complete.
    const text = streaming || children.endsWith("\n") ? children : `${children}\n`;
    if (!text.startsWith(split.current.text)) {
      drawn.current = 0;
      runs.current = { cuts: emptyCuts(), heights: new Map() };
      requests.current = { requested: 0, next: [] };
      parsed.reset();
    }
    split.current = splitBlocks(split.current, text);
    return blocksOf(split.current);
  }, [children, streaming, whole, sliced]);
  const document = useDocumentRuns(children, sliced, parsed);
  // How many of the document's runs are on screen.
  const drawnRuns = useRef({ text: "", count: 0 });
  let more = false;
  let drawLater = false;
  let drawing: Drawing | null = null;
  let shownRuns: { text: string; count: number } | null = null;
  let content: ReactNode;
  // Blocks [0, shown) in the runs of markdown-runs.ts, each group of them drawn by `draw`.
  const inRuns = (texts: readonly string[], complete: number, shown: number, draw: (first: number, end: number) => ReactElement[]) => {
    const kept = runs.current;
    kept.cuts = cutRuns(kept.cuts, texts, complete);
    return runGroups(kept.cuts.cuts, shown).flatMap(({ first, end, run }) => {
      const drawnBlocks = draw(first, end);
      if (!run) return drawnBlocks;
      const key = `${first}:${end}`;
      let height = kept.heights.get(key);
      if (height === undefined) kept.heights.set(key, (height = runHeight(texts.slice(first, end))));
      return [
        <div key={`run-${first}`} className="md-run" style={{ containIntrinsicSize: `auto ${height}px` }}>
          {drawnBlocks}
        </div>,
      ];
    });
  };
  if (document && blocks) {
    // A render adds a few runs, the worker's work of a few frames: runs that
    // came while the page was busy are drawn over the next frames.
    const before = drawnRuns.current.text === document.text ? drawnRuns.current.count : 0;
    const arrived = document.runs.slice(0, Math.min(document.runs.length, before + RUNS_A_RENDER));
    const results = arrived.flatMap((run) => run.blocks);
    const all = document.done && arrived.length === document.runs.length;
    more = !all;
    drawLater = arrived.length < document.runs.length;
    shownRuns = { text: document.text, count: arrived.length };
    // The document's blocks as far as they are ready, then those streaming
    // drew, in the same runs; the footnotes, past the last block, in the last.
    const ready = results.length;
    content = [
      ...inRuns(blocks, blocks.length, Math.max(Math.min(ready, blocks.length), all ? 0 : drawn.current), (first, end) => [
        ...documentGroups(results, first, Math.min(end, ready)),
        ...blockGroups(blocks, Math.max(first, ready), end),
      ]),
      ...documentGroups(results, blocks.length, ready),
    ];
  } else if (blocks) {
    drawing = drawBlocks(blocks, drawn.current, streaming, parsed);
    const shown = drawing.shown;
    more = shown < blocks.length;
    drawLater = more && !drawing.waiting;
    // While the answer streams, its last block may still grow.
    const finished = streaming ? blocks.length - 1 : blocks.length;
    const complete = Math.min(shown, finished);
    const asked = requests.current;
    asked.requested = Math.max(asked.requested, shown, firstScreen(blocks));
    if (asked.requested < finished) {
      // Added to what a render not committed may have left unsent.
      for (let index = asked.requested; index < finished; ++index) {
        const block = blocks[index] ?? "";
        if (workerParses(block)) asked.next.push(block);
      }
      asked.requested = finished;
    }
    content = inRuns(blocks, complete, shown, (first, end) => blockGroups(blocks, first, end));
  } else content = <Block text={children} />;
  // What is drawn counts once it is on screen: a render that is not
  // committed, and done again, draws the same blocks, not another time's worth.
  useLayoutEffect(() => {
    if (shownRuns) drawnRuns.current = shownRuns;
    if (!drawing) return;
    drawn.current = drawing.shown;
    if (drawing.characters >= 2_000) drawCost = smoothed(drawCost, (performance.now() - drawing.at) / drawing.characters);
  });
  // After the paint: handing a long answer's blocks over is work of its own.
  useEffect(() => {
    const next = requests.current.next;
    requests.current.next = [];
    if (next.length > 0) parsed.request(next);
  });
  useEffect(() => {
    if (!drawLater) return;
    const timer = setTimeout(drawMore, 0);
    return () => clearTimeout(timer);
  });
  return (
    <div className={cn("md-prose prompt-markdown text-sm", className)} data-testid="markdown" aria-busy={more || undefined}>
      <CopyLabelsContext.Provider value={copyLabels}>
        <Parsed.Provider value={parsed}>{content}</Parsed.Provider>
      </CopyLabelsContext.Provider>
    </div>
  );
}
