import { describe, expect, it } from "vitest";
import type { Prompt } from "../shared/db/prompts-repository.ts";
import { chains, chooseView, composeManualInput, finalText, previewText, promptByDigit, promptOverrides } from "./flow.ts";
import { clampHeight, nextHeight } from "./frame/auto-resize.ts";
import { loadingBorderGradient } from "./frame/loading-border.ts";
import { stepPrompt } from "./input/keys.ts";
import { blocksOf, emptySplit, splitBlocks } from "./result/markdown-blocks.ts";

const prompt = (id: string, extra: Partial<Prompt> = {}) => ({ id, name: id.toUpperCase(), prompt: `T ${id}`, provider: "openai", model: "gpt-5", routingSort: "default", pinnedProvider: null, temperature: null, topP: null, maxTokens: null, ...extra }) as Prompt;

describe("chaining", () => {
  const shown = { isVisible: true, displayText: "result", hasError: false, isLoading: false, isGenerating: false, isPending: false, source: "clipboard", promptId: "p", finalText: "final" };
  it.each([
    ["a finished result and a prompt shortcut", {}, true],
    ["the window hidden", { isVisible: false }, false],
    ["nothing shown", { displayText: "" }, false],
    ["an error shown", { hasError: true }, false],
    ["a run still streaming", { isLoading: true, isGenerating: true }, false],
    ["a run already scheduled", { isPending: true }, false],
    ["the global shortcut (manual)", { source: "manual" }, false],
    ["a payload without prompt", { promptId: "" }, false],
    ["a final text of blanks only", { finalText: " \n\t" }, false],
  ])("%s → %s", (_name, change, expected) => {
    expect(chains({ ...shown, ...change })).toBe(expected);
  });
});

describe("final text", () => {
  const base = { editedResult: null, showDiff: true, diffText: () => "diff adjusted", result: "raw", streamingText: "partial" };
  it.each([
    ["edited first", { editedResult: "edited" }, "edited"],
    ["then the diff's text while the diff is shown", {}, "diff adjusted"],
    ["no diff getter: the result", { diffText: null }, "raw"],
    ["show diff off: the result", { showDiff: false }, "raw"],
    ["no result: the streamed text", { showDiff: false, result: null }, "partial"],
    ["nothing at all", { showDiff: false, result: null, streamingText: "" }, ""],
    ["an empty edit still counts", { editedResult: "" }, ""],
  ])("%s", (_name, change, expected) => {
    expect(finalText({ ...base, ...change })).toBe(expected);
  });
});

describe("views and inputs", () => {
  const idle = { displayText: "", hasError: false, hasExecuted: false, isLoading: false, isGenerating: false, pendingRun: false };
  it.each([
    [{}, "INPUT"],
    [{ pendingRun: true }, "WAITING"],
    [{ hasExecuted: true }, "WAITING"],
    [{ isLoading: true }, "WAITING"],
    [{ isLoading: true, displayText: "t" }, "RESULT"],
    [{ hasError: true }, "RESULT"],
  ])("%j → %s", (change, view) => {
    expect(chooseView({ ...idle, ...change })).toBe(view);
  });

  it.each([
    ["fix this", "the text", "fix this\n\nthe text"],
    ["   ", "the text", "the text"],
    ["just ask", "", "just ask"],
    ["", "", ""],
  ])("instruction %j with context %j", (instruction, context, expected) => {
    expect(composeManualInput(instruction, context)).toBe(expected);
  });

  it.each([
    ["one\ntwo", "one\ntwo"],
    ["1\n2\n3\n4", "1\n2\n3..."],
    ["x".repeat(250), `${"x".repeat(200)}...`],
    ["x".repeat(200), "x".repeat(200)],
    [`${"x".repeat(199)}\u{1F600}\u{1F600}`, `${"x".repeat(199)}\u{1F600}...`],
  ])("preview of %j", (text, expected) => {
    expect(previewText(text)).toBe(expected);
  });
});

describe("prompt stepping", () => {
  const ids = ["a", "b", "c"];
  it.each([
    [[], "a", 1, null],
    [ids, "b", -1, "a"],
    [ids, "a", -1, null],
    [ids, null, -1, "c"],
    [ids, "c", 1, null],
    [ids, null, 1, "a"],
    [ids, "gone", 1, "b"],
  ])("%j from %j by %d → %j", (list, from, step, expected) => {
    expect(stepPrompt(list, from, step)).toBe(expected);
  });

  it("digits pick a prompt of the list, 0 none, a missing one nothing", () => {
    const prompts = [prompt("a"), prompt("b")];
    expect(promptByDigit(prompts, 0)).toEqual({ found: true, id: null });
    expect(promptByDigit(prompts, 2)).toEqual({ found: true, id: "b" });
    expect(promptByDigit(prompts, 3)).toEqual({ found: false, id: null });
  });

  it("overrides come from the prompt of the list, none for an unknown id", () => {
    const prompts = [prompt("a", { provider: "openrouter", model: "x/y", temperature: 0.2 })];
    expect(promptOverrides(prompts, "a")).toEqual({ provider: "openrouter", model: "x/y", promptTemplate: "T a", routingSort: "default", pinnedProvider: null, temperature: 0.2, topP: null, maxTokens: null });
    expect(promptOverrides(prompts, "gone")).toBeNull();
  });
});

describe("window height", () => {
  it.each([
    [40, 0, 62],
    [900, 0, 560],
    [300, 0, 300],
    [62, 280, 280],
    [900, 280, 840],
  ])("clamp(%d) with floor %d → %d", (height, floor, expected) => {
    expect(clampHeight(height, floor)).toBe(expected);
  });

  it("eases by 22 % of the distance and lands on the target within half a pixel", () => {
    const steps: number[] = [];
    let current = 100;
    for (;;) {
      const { height, done } = nextHeight(current, 200);
      steps.push(height - current);
      current = height;
      if (done) break;
    }
    expect(steps[0]).toBeCloseTo(22);
    expect(steps[1]).toBeCloseTo(17.16);
    expect(current).toBe(200);
    expect(Math.abs(steps.at(-1) ?? 1)).toBeLessThanOrEqual(0.5);
  });
});

describe("loading band", () => {
  it.each([
    ["fixed", 120, ["oklch(0.7 0.25 120 / 0.15) 20deg", "oklch(0.78 0.3 120) 70deg"]],
    ["random", 7, ["oklch(0.78 0.3 7) 70deg"]],
    ["rainbow", 5, ["oklch(0.75 0.3 60 / 0.9) 40deg", "oklch(0.7 0.25 300 / 0.15) 120deg", "transparent 140deg"]],
  ])("%s", (mode, hue, parts) => {
    const gradient = loadingBorderGradient(mode, hue);
    expect(gradient.startsWith("conic-gradient(from var(--loading-angle")).toBe(true);
    for (const part of parts) expect(gradient).toContain(part);
  });
});

describe("streamed Markdown blocks", () => {
  const answer = "# Title\n\nFirst para\nstill first.\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\n- item\n\nlast";
  it("splits at blank lines outside code fences, the same piece by piece as at once", () => {
    const whole = blocksOf(splitBlocks(emptySplit(), answer));
    expect(whole).toEqual(["# Title\n", "First para\nstill first.\n", "```js\nconst a = 1;\n\nconst b = 2;\n```\n", "- item\n", "last"]);
    let state = emptySplit();
    for (const piece of answer.match(/.{1,3}/gs) ?? []) state = splitBlocks(state, state.text + piece);
    expect(blocksOf(state)).toEqual(whole);
    expect(blocksOf(state).join("\n")).toBe(answer);
  });

  it("a text that does not continue the previous one is split afresh", () => {
    const first = splitBlocks(emptySplit(), "a\n\nb\n\n");
    expect(blocksOf(splitBlocks(first, "other\n\ntext"))).toEqual(["other\n", "text"]);
  });
});
