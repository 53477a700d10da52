// What the Markdown tests compare the view with, and how they wait for it.
import { act, render } from "@testing-library/react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { rehypeHighlightCode } from "./highlight.ts";
import type { WorkerReply, WorkerRequest } from "./markdown-client.ts";
import { answerRequests } from "./markdown-document.ts";
import { markdownComponents } from "./MarkdownView.tsx";

const remarkPlugins = [remarkGfm];
const rehypePlugins = [rehypeHighlightCode];

// The answer drawn as one document by react-markdown, with the plugins the view's steps stand for.
export function oneDocument(text: string): string {
  const drawn = render(
    <Markdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} components={markdownComponents}>
      {text}
    </Markdown>,
  );
  const html = drawn.container.innerHTML;
  drawn.unmount();
  drawn.container.remove();
  return html;
}

// The view's HTML, a long code block's chunks and a long answer's runs
// unwrapped: what is left is what the parser draws.
export function unwrapped(container: HTMLElement): HTMLElement {
  const shown = (container.querySelector("[data-testid=markdown]") as HTMLElement).cloneNode(true) as HTMLElement;
  for (const part of shown.querySelectorAll(".code-chunk, .md-run")) part.replaceWith(...part.childNodes);
  return shown;
}

// Lets the view's timers run, one turn of the event loop at a time, until
// `done` holds: each turn draws at least one more block, so a view that never
// gets there ends after `turns` turns, however slow the machine.
export async function drawnWhen(done: () => boolean, turns = 10_000): Promise<void> {
  for (let turn = 0; !done(); turn++) {
    if (turn === turns) throw new Error(`not drawn after ${turns} turns`);
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
  }
}

// The timeout of a test that draws a long answer many times over: none. It
// ends by its own count of renders and turns; a clock bound would fail it on
// a busy machine, not on a fault.
export const NO_TIME_BOUND = 0;

// The Markdown worker run in this process: the worker's own code answers each
// request when the test hands the held requests over (`answerHeld`), its
// replies copied as they are between threads. A document it renders sends
// its runs as it goes, and blocks a part at a time, between turns of the
// event loop; `unanswered` counts the blocks handed over and not yet answered.
export class InProcessWorker {
  static asked: string[] = [];
  static documents = 0;
  static failing = false;
  static held: { worker: InProcessWorker; request: WorkerRequest }[] = [];
  static unanswered = 0;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: { message: string; preventDefault(): void }) => void) | null = null;
  private ended = false;
  private readonly answer = answerRequests((reply: WorkerReply) => {
    if ("texts" in reply) InProcessWorker.unanswered -= reply.texts.length;
    if (!this.ended) this.onmessage?.({ data: structuredClone(reply) });
  });
  postMessage(request: WorkerRequest) {
    if ("texts" in request) InProcessWorker.asked.push(...request.texts);
    if ("document" in request) InProcessWorker.documents += 1;
    InProcessWorker.held.push({ worker: this, request });
  }
  terminate() {
    this.ended = true;
    InProcessWorker.held = InProcessWorker.held.filter(({ worker }) => worker !== this);
  }
  static answerHeld() {
    const answering = InProcessWorker.held;
    InProcessWorker.held = [];
    for (const { worker, request } of answering) {
      if (InProcessWorker.failing) worker.onerror?.({ message: "the worker failed", preventDefault: () => undefined });
      else {
        if ("texts" in request) InProcessWorker.unanswered += request.texts.length;
        worker.answer(request);
      }
    }
  }
}

// Lets the view draw until it is no longer busy, the worker answering what it
// was asked whenever the view waits for it; the view's HTML as unwrapped gives it.
export async function drawnByWorker(container: HTMLElement): Promise<HTMLElement> {
  const busy = () => unwrapped(container).getAttribute("aria-busy") !== null;
  while (busy()) {
    await drawnWhen(() => !busy() || InProcessWorker.held.length > 0);
    act(() => InProcessWorker.answerHeld());
  }
  return unwrapped(container);
}
