// What the Markdown tests compare the view with, and how they wait for it.
import { act, render } from "@testing-library/react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { rehypeHighlightCode } from "./highlight.ts";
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
