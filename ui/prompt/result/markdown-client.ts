// The page's side of the block worker (markdown-worker.ts). A view hands it
// the finished blocks it has not drawn yet, in order, and draws each from the
// tree the worker sends back, so that the page's thread is left the drawing
// alone. A view that finds a block still with the worker waits for it rather
// than parse it twice. Without a worker (none can start, or it failed) no
// block is ever pending: the view parses its blocks itself. A long answer
// that may define links or footnotes is drawn as one document
// (markdown-document.ts) from the runs of blocks the worker renders it in;
// without a worker it is rendered on the page's thread, between frames.
import type { Root as HastRoot } from "hast";
import { renderDocument, type BlockResult, type DocumentJob } from "./markdown-document.ts";
import { answerBlocks, WARM_UP } from "./markdown-html.ts";

export interface BlocksRequest {
  texts: string[];
}

export interface BlocksReply {
  texts: string[];
  htmls: (HastRoot | null)[]; // null: the worker could not parse it
}

// A document to render (a new one ends the one before), or the end of one.
export type DocumentRequest = { document: string; id: number; plainLimit: number } | { cancel: number };

export interface DocumentReply {
  id: number;
  first: number;
  blocks: BlockResult[];
  done: boolean;
}

export type WorkerRequest = BlocksRequest | DocumentRequest;
export type WorkerReply = BlocksReply | DocumentReply;

// What the client needs of a worker.
export interface BlockWorker {
  onmessage: ((event: MessageEvent<WorkerReply>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(request: WorkerRequest): void;
  terminate(): void;
}

type OnBlocks = (first: number, blocks: BlockResult[], done: boolean) => void;

// A worker started ahead, as a run begins, for the view that draws its
// answer: a worker takes a few hundred milliseconds to load and warm up,
// which a long answer would otherwise wait for. Ended when no view has taken
// it within this long.
const SPARE_MS = 60_000;
let spare: { worker: BlockWorker; timer: ReturnType<typeof setTimeout> } | null = null;

export function prepareBlockWorker() {
  if (spare) return;
  const worker = newBlockWorker();
  if (!worker) return;
  worker.postMessage({ texts: WARM_UP });
  const timer = setTimeout(() => {
    worker.terminate();
    if (spare?.worker === worker) spare = null;
  }, SPARE_MS);
  spare = { worker, timer };
}

export function startBlockWorker(): BlockWorker | null {
  if (!spare) return newBlockWorker();
  clearTimeout(spare.timer);
  const { worker } = spare;
  spare = null;
  return worker;
}

function newBlockWorker(): BlockWorker | null {
  if (typeof Worker === "undefined") return null;
  try {
    return new Worker(new URL("./markdown-worker.ts", import.meta.url), { type: "module", name: "markdown" });
  } catch (error) {
    console.error("Markdown worker failed:", error);
    return null;
  }
}

export class ParsedBlocks {
  private worker: BlockWorker | null = null;
  private failed = false;
  private readonly parsed = new Map<string, HastRoot>();
  private readonly pending = new Set<string>();
  // The document the worker renders, or the page's thread does.
  private rendering: { id: number; text: string; plainLimit: number; onBlocks: OnBlocks; here: DocumentJob | null } | null = null;
  private documents = 0;

  // `changed` is called when blocks that were pending are no longer: parsed, or left to the view.
  constructor(
    private readonly changed: () => void,
    private readonly start: () => BlockWorker | null = startBlockWorker,
  ) {}

  // The tree of a block the worker has parsed.
  get(text: string): HastRoot | undefined {
    return this.parsed.get(text);
  }

  // Parses blocks here, as the worker would, together where they parse
  // apart (answerBlocks), but for those it has trees of already. A block that
  // fails is left to the view, which meets the failure as it draws it.
  put(texts: readonly string[]) {
    const asked = texts.filter((text) => !this.parsed.has(text) && !this.pending.has(text));
    if (asked.length === 0) return;
    answerBlocks({ texts: asked }, (reply) =>
      reply.texts.forEach((text, index) => {
        const html = reply.htmls[index];
        if (html) this.parsed.set(text, html);
      }),
    );
  }

  isPending(text: string): boolean {
    return this.pending.has(text);
  }

  // Starts the worker, if it has not started, with a few blocks of each kind
  // to parse, so that the blocks that matter meet a parser warmed up.
  warm() {
    if (this.failed || this.worker) return;
    this.worker = this.startWorker();
    this.worker?.postMessage({ texts: WARM_UP });
  }

  // Hands blocks to the worker, but for those it has or is parsing already.
  request(texts: readonly string[]) {
    if (this.failed) return;
    const asked = texts.filter((text) => !this.parsed.has(text) && !this.pending.has(text));
    if (asked.length === 0) return;
    this.worker ??= this.startWorker();
    if (!this.worker) return;
    for (const text of asked) this.pending.add(text);
    this.worker.postMessage({ texts: [...new Set(asked)] });
  }

  // Renders `text` as one document in runs of blocks, handed to `onBlocks`
  // as they are ready; a run from the first block starts the runs again (the
  // worker failed, and the page's thread renders it anew).
  document(text: string, plainLimit: number, onBlocks: OnBlocks): DocumentJob {
    this.endDocument();
    // The worker drops the blocks it has not parsed yet.
    this.pending.clear();
    const id = ++this.documents;
    this.rendering = { id, text, plainLimit, onBlocks, here: null };
    if (!this.failed) this.worker ??= this.startWorker();
    if (this.worker) this.worker.postMessage({ document: text, id, plainLimit });
    else this.rendering.here = renderDocument(text, { plainLimit, onBlocks });
    return {
      cancel: () => {
        if (this.rendering?.id === id) this.endDocument();
      },
    };
  }

  private endDocument() {
    const rendering = this.rendering;
    this.rendering = null;
    if (!rendering) return;
    if (rendering.here) rendering.here.cancel();
    else this.worker?.postMessage({ cancel: rendering.id });
  }

  // Forgets every block (the view shows another answer); a worker still busy
  // with blocks nobody waits for is ended rather than waited for.
  reset() {
    if (this.pending.size > 0) this.stopWorker();
    this.pending.clear();
    this.parsed.clear();
  }

  close() {
    this.rendering?.here?.cancel();
    this.rendering = null;
    this.stopWorker();
    this.pending.clear();
    this.parsed.clear();
  }

  private startWorker(): BlockWorker | null {
    const worker = this.start();
    if (!worker) {
      this.failed = true;
      return null;
    }
    worker.onmessage = ({ data }) => {
      if (worker !== this.worker) return;
      if ("id" in data) {
        const rendering = this.rendering;
        if (rendering?.id !== data.id) return;
        if (data.done) this.rendering = null;
        rendering.onBlocks(data.first, data.blocks, data.done);
        return;
      }
      let waited = false;
      data.texts.forEach((text, index) => {
        const html = data.htmls[index];
        if (!this.pending.delete(text)) return;
        waited = true;
        if (html) this.parsed.set(text, html);
      });
      if (waited) this.changed();
    };
    worker.onerror = (event) => {
      if (worker !== this.worker) return;
      console.error("Markdown worker failed:", event.message);
      event.preventDefault();
      this.failed = true;
      this.stopWorker();
      this.pending.clear();
      const rendering = this.rendering;
      if (rendering && !rendering.here) rendering.here = renderDocument(rendering.text, { plainLimit: rendering.plainLimit, onBlocks: rendering.onBlocks });
      this.changed();
    };
    return worker;
  }

  private stopWorker() {
    this.worker?.terminate();
    this.worker = null;
  }
}
