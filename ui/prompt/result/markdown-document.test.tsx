(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../shared/ipc.ts", async () => (await import("../../shared/testing/fake-core.ts")).ipcModule());
await import("../../shared/i18n/i18n.ts");
const { MarkdownView, PLAIN_BLOCK_LIMIT, PARAGRAPH_PIECE } = await import("./MarkdownView.tsx");
const { drawnByWorker, drawnWhen, InProcessWorker, NO_TIME_BOUND, oneDocument, unwrapped } = await import("./markdown-testing.tsx");
const { blocksOf, emptySplit, isPlainParagraph, splitBlocks } = await import("./markdown-blocks.ts");

afterEach(cleanup);

const filler = (words: number, seed: string) => Array.from({ length: words }, (_, i) => `${seed}${i}`).join(" ");

describe("a finished answer over the block-drawing limit", () => {
  // What separately parsed blocks get wrong: a reference link and a footnote
  // defined far from their use, a list item's continuation paragraph, a loose list.
  const long = [
    "# Report",
    "See [the guide][guide] and the claim.[^note] Also [Guide] again.",
    ...Array.from({ length: 160 }, (_, i) => filler(100, `p${i}w`)),
    "- item one\n\n  its second paragraph\n- item two",
    "* a\n\n* b\n\n* c",
    "Another claim.[^note]",
    "[guide]: https://example.com/guide",
    "[^note]: The note.",
  ].join("\n\n");

  it("is drawn as one document would be, in slices", async () => {
    expect(long.length).toBeGreaterThan(PLAIN_BLOCK_LIMIT);
    const expected = oneDocument(long);
    const { container } = render(<MarkdownView>{long}</MarkdownView>);
    const view = () => unwrapped(container);
    await drawnWhen(() => view().querySelector("section[data-footnotes]") !== null);
    expect(view().innerHTML).toBe(expected);
    const link = view().querySelector("a[href='https://example.com/guide']");
    expect(link?.textContent).toBe("the guide");
    expect([...view().querySelectorAll("sup > a")].map((ref) => ref.textContent)).toEqual(["1", "1"]);
    const lists = view().querySelectorAll("ul");
    expect(lists[0]?.querySelector("li")?.querySelectorAll("p")).toHaveLength(2);
    expect(lists[1]?.querySelectorAll("li > p")).toHaveLength(3);
  }, NO_TIME_BOUND);

  it("keeps what streaming drew until the slices replace it", async () => {
    const { container, rerender } = render(<MarkdownView streaming>{long}</MarkdownView>);
    const heading = container.querySelector("h1");
    expect(heading?.textContent).toBe("Report");
    rerender(<MarkdownView>{long}</MarkdownView>);
    // Still the same element right after the answer ends: nothing is parsed again at once.
    expect(container.querySelector("h1")).toBe(heading);
    await drawnWhen(() => container.querySelector("section[data-footnotes]") !== null);
  }, NO_TIME_BOUND);

  describe("rendered by the worker", () => {
    beforeEach(() => {
      vi.stubGlobal("Worker", InProcessWorker);
      InProcessWorker.documents = 0;
      InProcessWorker.failing = false;
      InProcessWorker.held = [];
      InProcessWorker.unanswered = 0;
    });
    afterEach(() => vi.unstubAllGlobals());

    it.each([
      ["the worker rendering it", false],
      ["the worker failing, the page rendering it again", true],
    ])("%s: drawn as one document would be", async (_name, failing) => {
      InProcessWorker.failing = failing;
      const expected = oneDocument(long);
      const { container } = render(<MarkdownView>{long}</MarkdownView>);
      const drawn = await drawnByWorker(container);
      expect(InProcessWorker.documents).toBe(1);
      expect(drawn.innerHTML).toBe(expected);
      // Past the first screen, in runs laid out once scrolled to, each after a paragraph.
      const runs = [...container.querySelectorAll("[data-testid=markdown] > .md-run")];
      expect(runs.length).toBeGreaterThan(1);
      for (const run of runs) {
        const before = run.previousElementSibling?.classList.contains("md-run") ? run.previousElementSibling.lastElementChild : run.previousElementSibling;
        expect(before?.tagName).toBe("P");
      }
    }, NO_TIME_BOUND);

    // Blocks spread over a document of several of the worker's batches, filler between them.
    const spread = (...blocks: string[]) => blocks.flatMap((block, i) => [block, ...Array.from({ length: 14 }, (_, j) => filler(90, `s${i}p${j}w`))]).join("\n\n");
    const cases: [string, string][] = [
      ["a definition used in several batches, before it is defined", spread("See [the guide][guide].", "Again [guide].", "And [Guide][] once more.", "[guide]: https://example.com/guide \"The guide\"")],
      ["a definition used after it is defined", spread("[early]: https://example.com/early", "Use [early] and ![a picture][early].")],
      ["a label defined twice: the first wins", spread("[twice]: https://example.com/first", "Use [twice].", "[twice]: https://example.com/second\n\nAnd [twice] beside the second.")],
      ["labels that match once normalised", spread("Use [Foo \n  BAR] and [STRASSE][] and [x][ foo bar ].", "[foo bar]: https://example.com/foo\n[Straße]: https://example.com/street")],
      ["definitions inside a list and a block quote", spread("Use [listed] and [quoted].", "- an item\n\n  [listed]: https://example.com/listed\n- another", "> [quoted]: https://example.com/quoted\n> quoted text", "[listed] again.")],
      ["references that stay text: nothing defines them", spread("See [nowhere], [text][missing] and [^none].", "[somewhere]: https://example.com/somewhere", "Still [nowhere], but [somewhere].")],
      ["footnotes used in several batches", spread("A claim.[^a]", "Another.[^b] And the first again.[^a]", "[^a]: The first note.\n\n[^b]: The second, with [a link][guide].", "[guide]: https://example.com/guide")],
      ["the last block an open fence", `${spread("See [guide].", "[guide]: https://example.com/guide")}\n\nAnd [guide].\n\n\`\`\`js\nconst a = [guide];\n\n[guide]: not a definition\n`],
    ];
    it.each(cases.flatMap(([name, text]): [string, string, string][] => [
      [name, "finished", text],
      // The blocks the worker parsed while the answer streamed were parsed before their definitions came.
      [name, "streamed, then finished", text],
    ]))("%s, %s: drawn as one document would be", async (_name, how, text) => {
      const expected = oneDocument(text);
      const streamed = how !== "finished";
      const { container, rerender } = render(<MarkdownView streaming={streamed}>{streamed ? "" : text}</MarkdownView>);
      if (streamed) {
        // Each reading of the clock a render later: a render draws its least
        // share, and hands the rest to the worker, however fast the machine.
        let now = 0;
        vi.spyOn(performance, "now").mockImplementation(() => (now += 50));
        for (let end = 12_000; end < text.length; end += 12_000) {
          act(() => rerender(<MarkdownView streaming>{text.slice(0, end)}</MarkdownView>));
          act(() => InProcessWorker.answerHeld());
          // The worker parses a piece's blocks before the next piece, as it would while the answer streams.
          await drawnWhen(() => InProcessWorker.unanswered === 0);
        }
        act(() => rerender(<MarkdownView>{text}</MarkdownView>));
        vi.restoreAllMocks();
      }
      const drawn = await drawnByWorker(container);
      expect(InProcessWorker.documents).toBe(1);
      expect(drawn.innerHTML).toBe(expected);
    }, NO_TIME_BOUND);
  });
});

describe("a long paragraph streamed piece by piece", () => {
  it.each([
    ["plain words with strong text", (i: number) => (i % 9 === 8 ? " **bold** " : ` w${i}`)],
    ["an emphasis left open for a while", (i: number) => (i === 30 ? " *open" : i === 700 ? " closed*" : ` w${i}`)],
    ["a code span across pieces", (i: number) => (i === 50 ? " `code" : i === 900 ? " more` after" : ` w${i}`)],
  ])("%s ends as the paragraph drawn whole", (_name, word) => {
    const words = Array.from({ length: 1200 }, (_, i) => word(i));
    // Ten words to a streamed piece: the paragraph is still cut into pieces
    // while the emphasis and the code span are open, in a tenth of the renders.
    const pieces = Array.from({ length: words.length / 10 }, (_, p) => words.slice(p * 10, p * 10 + 10).join(""));
    const text = pieces.join("").trimStart();
    expect(text.length).toBeGreaterThan(4 * PARAGRAPH_PIECE);
    const expected = oneDocument(text);
    let shown = "";
    const { container, rerender } = render(<MarkdownView streaming>{shown}</MarkdownView>);
    for (const next of pieces) {
      shown = (shown + next).trimStart();
      act(() => rerender(<MarkdownView streaming>{shown}</MarkdownView>));
    }
    expect(container.querySelector("[data-testid=markdown]")?.innerHTML).toBe(expected);
  }, NO_TIME_BOUND);
});

describe("the answer's blocks", () => {
  const blocks = (text: string) => blocksOf(splitBlocks(emptySplit(), text));
  it.each([
    ["a loose list stays one block", "- a\n\n- b\n\n1. c\n\n2. d\n", ["- a\n\n- b\n\n1. c\n\n2. d\n"]],
    ["a list item's indented paragraph stays with it", "- a\n\n  more of a\n\nafter\n", ["- a\n\n  more of a\n", "after\n"]],
    ["an HTML comment holds its blank lines", "<!-- a\n\nb -->\n\nnext\n", ["<!-- a\n\nb -->\n", "next\n"]],
    ["a code fence holds its blank lines", "```\na\n\nb\n```\n\nnext\n", ["```\na\n\nb\n```\n", "next\n"]],
    ["an indented code block after a paragraph stays", "text\n\n    code\n\nnext\n", ["text\n\n    code\n", "next\n"]],
    ["paragraphs part at blank lines", "one\n\ntwo\n\n\nthree\n", ["one\n", "two\n", "three\n"]],
    ["a paragraph indented by one to three spaces starts a block", "one\n\n two\n\n   three\n", ["one\n", " two\n", "   three\n"]],
    ["an indented code block holds its blank lines", "    a\n\n    b\n\n\tc\n\nnext\n", ["    a\n\n    b\n\n\tc\n", "next\n"]],
  ])("%s", (_name, text, expected) => {
    expect(blocks(text)).toEqual(expected);
    let state = emptySplit();
    for (const piece of text.match(/.{1,2}/gs) ?? []) state = splitBlocks(state, state.text + piece);
    expect(blocksOf(state)).toEqual(expected);
  });

  it.each([
    ["one\n\n tw", ["one\n", " tw"]],
    ["one\n\n    co", ["one\n\n    co"]],
    ["- a\n\n  mo", ["- a\n\n  mo"]],
    ["one\n\n ", ["one\n\n "]],
  ])("a line still arriving after a blank line: %j", (text, expected) => {
    expect(blocks(text)).toEqual(expected);
  });
});

describe("a paragraph that may be drawn in pieces", () => {
  it.each([
    ["words", "Some words\nand more.\n\n", true],
    ["indented by up to three spaces", "   w0 w1\n      w2\n", true],
    ["indented as code", "    w0 w1\n", false],
    ["an indented code block after it", "text\n\n    code\n", false],
    ["a list", "- a\n", false],
    ["a list item interrupting it", "text\n 1. item\n", false],
    ["a setext underline", "text\n  ---\n", false],
    ["a table", "a | b\n", false],
  ])("%s", (_name, block, plain) => {
    expect(isPlainParagraph(block)).toBe(plain);
  });
});
