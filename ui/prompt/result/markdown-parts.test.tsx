// Long lists and code blocks, and whole answers, drawn block by block: each
// is drawn as the answer parsed as one document is, at every step of its
// stream and once finished, and what is finished is not parsed again.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
import { act, cleanup, render } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../shared/ipc.ts", async () => (await import("../../shared/testing/fake-core.ts")).ipcModule());
await import("../../shared/i18n/i18n.ts");
const { DRAW_MOST, MarkdownView } = await import("./MarkdownView.tsx");
const { drawnWhen, InProcessWorker, NO_TIME_BOUND, oneDocument, unwrapped: view } = await import("./markdown-testing.tsx");
const { emptyGroups, groupList, LIST_GROUP } = await import("./markdown-list.ts");
const { CODE_CHUNK, chunksOf, cutCode, emptyChunks, fencedCode } = await import("./markdown-code.ts");
const { answerBlocks, blockHtml, parseMarkdown } = await import("./markdown-html.ts");
const { visit } = await import("unist-util-visit");
const { HEAD_CHARS, cutRuns, emptyCuts } = await import("./markdown-runs.ts");

afterEach(cleanup);


// Streams the pieces into the view, which must be the text so far drawn as
// one document every 20 pieces, at the end, and once the answer is finished.
function streamAndCompare(pieces: string[]) {
  let shown = "";
  const { container, rerender } = render(<MarkdownView streaming>{shown}</MarkdownView>);
  pieces.forEach((piece, index) => {
    shown += piece;
    act(() => rerender(<MarkdownView streaming>{shown}</MarkdownView>));
    if (index % 20 === 19) expect(view(container).innerHTML, `after piece ${index}`).toBe(oneDocument(shown));
  });
  expect(view(container).innerHTML).toBe(oneDocument(shown));
  act(() => rerender(<MarkdownView>{shown}</MarkdownView>));
  expect(view(container).innerHTML).toBe(oneDocument(shown));
  return container;
}

// The pieces of a stream: `count` parts, `per` to a piece.
const inPieces = (count: number, per: number, part: (i: number) => string) =>
  Array.from({ length: Math.ceil(count / per) }, (_, p) =>
    Array.from({ length: Math.min(per, count - p * per) }, (_, i) => part(p * per + i)).join(""),
  );

const listCases: [string, (i: number) => string][] = [
  ["a tight bullet list", (i) => `${i === 0 ? "" : "\n"}- item w${i} with **bold** and \`code\``],
  ["an ordered list from 3", (i) => `${i === 0 ? "" : "\n"}${i + 3}. step ${i} of the plan`],
  ["a task list", (i) => `${i === 0 ? "" : "\n"}- [${i % 3 === 0 ? "x" : " "}] task ${i} to do`],
  ["items with nested lists and code", (i) => `${i === 0 ? "" : "\n"}- item ${i}${i % 7 === 0 ? "\n  - nested a\n  - nested b" : ""}${i % 11 === 0 ? "\n\n  ```js\n  const x = 1;\n  ```" : ""}`],
  ["a list that turns loose late", (i) => `${i === 0 ? "" : i === 300 ? "\n\n" : "\n"}- entry ${i} of the list`],
  ["items with lazy lines", (i) => `${i === 0 ? "" : "\n"}* point ${i}${i % 5 === 0 ? "\ncontinued lazily" : ""}`],
];

describe("a long list streamed item by item", () => {
  it("keeps the items drawn first while it grows into groups", () => {
    const pieces = inPieces(400, 1, (i) => `${i === 0 ? "" : "\n"}- item w${i}`);
    let shown = "";
    const { container, rerender } = render(<MarkdownView streaming>{shown}</MarkdownView>);
    let first: Element | null = null;
    for (const [index, piece] of pieces.entries()) {
      shown += piece;
      act(() => rerender(<MarkdownView streaming>{shown}</MarkdownView>));
      if (index === 2) first = container.querySelector("li");
    }
    expect(shown.length).toBeGreaterThan(2 * LIST_GROUP);
    expect(first).not.toBeNull();
    expect(container.querySelector("li")).toBe(first);
  }, NO_TIME_BOUND);

  it.each(listCases)("%s is drawn as the whole list is, at every step checked", (_name, item) => {
    const pieces = inPieces(400, 7, item).concat(["\n"]);
    expect(pieces.join("").length).toBeGreaterThan(3 * LIST_GROUP);
    streamAndCompare(pieces);
  }, NO_TIME_BOUND);

  it.each([
    ["a heading right after the list", "\n## After"],
    ["a code fence at the margin", "\n```\n- not an item\n```"],
    ["another bullet", "\n+ another list"],
  ])("is left to the parser when %s", (_name, tail) => {
    const list = Array.from({ length: 400 }, (_, i) => `- item ${i}`).join("\n");
    const text = `${list}${tail}\n- after ${tail.length}\n`;
    const { container } = render(<MarkdownView>{text}</MarkdownView>);
    expect(view(container).innerHTML).toBe(oneDocument(text));
  });

  it("parses a finished group once", () => {
    const lines = Array.from({ length: 600 }, (_, i) => `- item ${i}\n`);
    let state = emptyGroups();
    let text = "";
    const firstGroups: unknown[] = [];
    for (const line of lines) {
      text += line;
      state = groupList(state, text);
      if (state.groups[0]) firstGroups.push(state.groups[0]);
    }
    expect(state.failed).toBe(false);
    expect(state.groups.length).toBeGreaterThan(2);
    expect(new Set(firstGroups).size).toBe(1);
  });
});

const jsLine = (i: number) =>
  i % 50 === 10
    ? "const t = `a template\n  over lines ${x}\n`;"
    : i % 50 === 20
      ? "/* a comment\n   over lines */"
      : i % 13 === 0
        ? `function f${i}(a, b) { return a + b; } // ${i}`
        : `const w${i} = "s${i}" + ${i};`;
const pyLine = (i: number) => (i % 40 === 5 ? `def f${i}():\n    """doc\n    more doc\n    """\n    return ${i}` : `x${i} = f(${i}, 'a')`);

describe("a long code block streamed line by line", () => {
  it.each([
    ["JavaScript", "js", jsLine, "\n```\n"],
    ["Python", "python", pyLine, "\n```\n"],
    ["a language the highlighter does not know", "zzz", (i: number) => `line ${i} <b>&</b>`, "\n```\n"],
    ["JavaScript, never closed", "javascript", jsLine, "\n"],
  ])("%s is drawn as the whole block is", (_name, language, line, end) => {
    const pieces = [`\`\`\`${language}\n`, ...inPieces(600, 9, (i) => `${i === 0 ? "" : "\n"}${line(i)}`), end];
    expect(pieces.join("").length).toBeGreaterThan(3 * CODE_CHUNK);
    const container = streamAndCompare(pieces);
    // Drawn in chunks, each a block of its own.
    expect(container.querySelectorAll("pre code > .code-chunk").length).toBeGreaterThan(2);
  }, NO_TIME_BOUND);

  it("reads the code as the parser does", () => {
    for (const text of [
      "```js\na\nb\n```\n",
      "```js\na\n\n\nb\n```   \n",
      "````js title\na\n```\nb\n````\n",
      "~~~python\nx\n~~~\n",
      "```js\na\nb",
      "```js\na\nb\n\n",
      "```js\n",
      "```js\n```\n",
    ]) {
      const node = parseMarkdown(text).children[0];
      const read = fencedCode(text);
      expect(read, text).not.toBeNull();
      expect(node?.type).toBe("code");
      if (node?.type === "code") expect(read?.code, text).toBe(node.value ? `${node.value}\n` : "");
    }
    for (const text of ["  ```js\na\n```\n", "```js\na\n```\nafter\n", "```js\r\na\r\n```\r\n", "```c\\+\\+\na\n```\n", "```\nno language\n```\n"])
      expect(fencedCode(text), text).toBeNull();
  });

  it("highlights a finished chunk once", () => {
    let state = emptyChunks("javascript");
    let code = "";
    const cuts: number[][] = [];
    for (let i = 0; i < 800; i++) {
      code += `${jsLine(i)}\n`;
      state = cutCode(state, "javascript", code);
      cuts.push(state.cuts.slice());
    }
    expect(state.cuts.length).toBeGreaterThan(3);
    // Cuts are only added, never moved.
    for (let i = 1; i < cuts.length; i++) expect(cuts[i]?.slice(0, cuts[i - 1]?.length)).toEqual(cuts[i - 1]);
    expect(chunksOf(state).join("")).toBe(code);
  });
});

describe("a finished answer drawn block by block", () => {
  const section = (i: number) =>
    `## Section ${i}\n\nA paragraph with **strong**, _emphasis_, \`code\` and a [link](https://example.com/${i}). ${"More words follow. ".repeat(8)}\n\n` +
    `- an item\n- another item\n  - nested\n\n1. first\n2. second\n\n| a | b |\n|---|---|\n| ${i} | x |\n\n> a quote\n\n\`\`\`python\nprint(${i})\n\`\`\`\n\n---\n\n`;
  it("is drawn as one document is, the blocks after the first screen a few at a time", async () => {
    const text = Array.from({ length: 120 }, (_, i) => section(i)).join("") + "The end.";
    const { container } = render(<MarkdownView>{text}</MarkdownView>);
    expect(view(container).getAttribute("aria-busy")).toBe("true");
    await drawnWhen(() => view(container).getAttribute("aria-busy") === null);
    expect(view(container).innerHTML).toBe(oneDocument(text));
  }, NO_TIME_BOUND);

  it("draws at most a render's share of new blocks a commit, a render done twice before its commit included", async () => {
    // The renders' clock stands still, so only the share in characters bounds them.
    vi.spyOn(performance, "now").mockReturnValue(0);
    const paragraph = (i: number) => `Paragraph ${String(i).padStart(3, "0")} ${"word ".repeat(196)}end.`;
    const text = Array.from({ length: 200 }, (_, i) => paragraph(i)).join("\n\n");
    const container = document.body.appendChild(document.createElement("div"));
    const counts: number[] = [0];
    const observer = new MutationObserver(() => counts.push(container.querySelectorAll("p").length));
    observer.observe(container, { childList: true, subtree: true });
    render(
      <StrictMode>
        <MarkdownView>{text}</MarkdownView>
      </StrictMode>,
      { container },
    );
    await drawnWhen(() => view(container).getAttribute("aria-busy") === null);
    observer.disconnect();
    vi.restoreAllMocks();
    const steps = counts.slice(1).map((count, index) => count - (counts[index] ?? 0));
    expect(Math.max(...steps)).toBeLessThanOrEqual(DRAW_MOST / paragraph(0).length + 1);
    expect(counts.filter((count, index) => count > (counts[index - 1] ?? 0)).length).toBeGreaterThan(2);
    expect(view(container).innerHTML).toBe(oneDocument(text));
  }, NO_TIME_BOUND);

  it("keeps the blocks streaming drew when the answer ends", () => {
    const text = Array.from({ length: 10 }, (_, i) => section(i)).join("");
    const { container, rerender } = render(<MarkdownView streaming>{text}</MarkdownView>);
    const heading = container.querySelector("h2");
    rerender(<MarkdownView>{text}</MarkdownView>);
    expect(container.querySelector("h2")).toBe(heading);
    expect(view(container).innerHTML).toBe(oneDocument(text));
  });
});

describe("a long answer's runs past the first screen", () => {
  const words = (i: number) => `Paragraph ${i} says ${"a little more ".repeat(12)}and ends.`;
  const answers: [string, (i: number) => string][] = [
    ["paragraphs", (i) => words(i)],
    ["paragraphs and lists", (i) => (i % 3 === 2 ? `- item ${i}\n- another` : words(i))],
    ["headings, code and rules between paragraphs", (i) => [words(i), words(i), `## Part ${i}`, "```js\nconst x = 1;\n```", "---", `1. step ${i}`][i % 6] ?? ""],
  ];
  // Each run starts with a paragraph or a list after a paragraph, whose margins
  // collapse to the paragraph's: that is where the page may cut.
  const runsOf = (container: HTMLElement) => [...container.querySelectorAll<HTMLElement>("[data-testid=markdown] > .md-run")];
  const checkRuns = (container: HTMLElement) => {
    for (const run of runsOf(container)) {
      const before = run.previousElementSibling?.classList.contains("md-run") ? run.previousElementSibling.lastElementChild : run.previousElementSibling;
      expect(before?.tagName).toBe("P");
      expect(["P", "UL", "OL"]).toContain(run.firstElementChild?.tagName);
    }
  };

  it.each(answers)("%s: streamed and finished, drawn as one document, in runs that stay once drawn", async (_name, block) => {
    const text = Array.from({ length: 240 }, (_, i) => block(i)).join("\n\n");
    const pieces = inPieces(text.length, 400, (i) => text[i] ?? "");
    const container = streamAndCompare(pieces);
    const runs = runsOf(container);
    expect(runs.length).toBeGreaterThan(1);
    checkRuns(container);
    // The runs streaming drew are the finished answer's: none was drawn again.
    await drawnWhen(() => view(container).getAttribute("aria-busy") === null);
    expect(runsOf(container)).toEqual(runs);
  }, NO_TIME_BOUND);

  it.each(answers)("%s: a finished answer's runs are drawn as one document", async (_name, block) => {
    const text = Array.from({ length: 240 }, (_, i) => block(i)).join("\n\n");
    const { container } = render(<MarkdownView>{text}</MarkdownView>);
    await drawnWhen(() => view(container).getAttribute("aria-busy") === null);
    expect(view(container).innerHTML).toBe(oneDocument(text));
    checkRuns(container);
  }, NO_TIME_BOUND);

  it("decides a boundary once, whatever comes after it", () => {
    const blocks = Array.from({ length: 300 }, (_, i) => (i % 4 === 3 ? "## heading" : words(i)));
    let state = emptyCuts();
    for (let complete = 0; complete <= blocks.length; complete++) {
      const next = cutRuns(state, blocks, complete);
      expect(next.cuts.slice(0, state.cuts.length)).toEqual(state.cuts);
      state = next;
    }
    expect(state.cuts[0]).toBeGreaterThan(0);
    expect(blocks.slice(0, state.cuts[0]).join("").length).toBeGreaterThanOrEqual(HEAD_CHARS);
    expect(state).toEqual(cutRuns(emptyCuts(), blocks, blocks.length));
  });
});

describe("the worker's blocks parsed together", () => {
  // Each block's tree is the one it has parsed alone, whichever blocks it is parsed with.
  const alone = (text: string) => {
    const html = blockHtml(text);
    visit(html, (node) => {
      node.position = undefined;
    });
    return html;
  };
  const section = (i: number) => [`## Section ${i}\n`, `A paragraph with **strong** and a [link](https://example.com/${i}).\n`, "- an item\n- another\n", "| a | b |\n|---|---|\n| 1 | 2 |\n", "```python\nprint(1)\n```\n", "> a quote\n"];
  it.each([
    ["ordinary blocks", Array.from({ length: 40 }, (_, i) => section(i)).flat()],
    // The blocks between them went elsewhere (a long code block is drawn in chunks of its own).
    ["two lists that would make one", ["- a\n", "- b\n", "1. one\n", "2. two\n"]],
    ["an item's next paragraph", ["- a\n", "  more of the item\n"]],
    ["an item's next paragraph, a heading after it", ["- a\n", "  more of the item\n# A heading\n"]],
    ["a fence left open", ["```js\nconst a = 1;\n", "A paragraph.\n"]],
    ["an HTML block left open", ["<!-- a note\n", "A paragraph.\n"]],
    ["a reference beside its definition", ["See [the site][s].\n", "[s]: https://example.com\n"]],
    ["blocks without a last line feed", ["# One", "Two", "- three"]],
  ])("%s", (_name, texts) => {
    const replies: { texts: string[]; htmls: unknown[] }[] = [];
    answerBlocks({ texts }, (reply) => replies.push(structuredClone(reply)));
    expect(replies.flatMap((reply) => reply.texts)).toEqual(texts);
    expect(replies.flatMap((reply) => reply.htmls)).toEqual(texts.map(alone));
  });
});

describe("an answer's blocks parsed by the worker", () => {
  const section = (i: number) =>
    `## Section ${i}\n\nA paragraph with **strong**, \`code\` &amp; a [link](https://example.com/${i}). ${"More words follow. ".repeat(8)}\n\n` +
    `- an item\n- another item\n  - nested\n\n| a | b |\n|---|---|\n| ${i} | x |\n\n\`\`\`python\nprint(${i})\n\`\`\`\n\n`;
  const text = Array.from({ length: 80 }, (_, i) => section(i)).join("") + "The end.";
  beforeEach(() => {
    vi.stubGlobal("Worker", InProcessWorker);
    InProcessWorker.asked = [];
    InProcessWorker.failing = false;
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["finished", false, false],
    ["streamed, then finished", true, false],
    ["finished, the worker failing", false, true],
  ])("%s: drawn as one document", async (_name, streamed, failing) => {
    InProcessWorker.failing = failing;
    const { container, rerender } = render(<MarkdownView streaming={streamed}>{streamed ? "" : text}</MarkdownView>);
    const busy = () => view(container).getAttribute("aria-busy") !== null;
    if (streamed) {
      // Each piece comes once the worker has answered what the last one asked.
      for (let end = 3_000; end < text.length; end += 3_000) {
        act(() => rerender(<MarkdownView streaming>{text.slice(0, end)}</MarkdownView>));
        act(() => InProcessWorker.answerHeld());
      }
      act(() => rerender(<MarkdownView>{text}</MarkdownView>));
    }
    // Drawn as far as it goes without the worker, then on with its answers.
    while (busy()) {
      await drawnWhen(() => !busy() || InProcessWorker.held.length > 0);
      act(() => InProcessWorker.answerHeld());
    }
    expect(view(container).innerHTML).toBe(oneDocument(text));
    // The first screen is drawn here, however late the worker answers; the rest is handed to it.
    expect(InProcessWorker.asked).not.toContain("## Section 0\n");
    expect(InProcessWorker.asked.length).toBeGreaterThan(0);
    expect(InProcessWorker.asked.join("").length).toBeLessThan(text.length);
  }, NO_TIME_BOUND);
});
