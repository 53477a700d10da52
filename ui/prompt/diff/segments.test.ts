import { describe, expect, it } from "vitest";
import { applyRejections, computeBoundedDiff, computeSegments, finalDiffText, tokenizeLines, tokenizeWords } from "./segments.ts";

const rejectedOf = (ids: string[]) => new Set(ids);

describe("word tokens", () => {
  it.each([
    ["a b", ["a", " ", "b"]],
    ["foo_bar1 baz", ["foo_bar1", " ", "baz"]],
    ["line\r\nnext\nend", ["line", "\r\n", "next", "\n", "end"]],
    ["tab\t \tx", ["tab", "\t \t", "x"]],
    ["Crème brûlée", ["Crème", " ", "brûlée"]],
    ["Ễ ỹ", ["Ễ", " ", "ỹ"]],
    ["don't!", ["don", "'", "t", "!"]],
    ["a😀b", ["a", "😀", "b"]],
    ["Привет мир", ["П", "р", "и", "в", "е", "т", " ", "м", "и", "р"]],
    ["x\r y", ["x", "\r", " ", "y"]],
  ])("%j", (text, tokens) => {
    expect(tokenizeWords(text)).toEqual(tokens);
    expect(tokens.join("")).toBe(text);
  });
});

describe("segments", () => {
  it("a replaced middle word gives four segments, and rejecting both changes restores the old text", () => {
    const segments = computeSegments("one two three", "one six three", "word");
    expect(segments.map((s) => [s.value, s.added, s.removed])).toEqual(
      expect.arrayContaining([
        ["one ", false, false],
        ["two", false, true],
        ["six", true, false],
        [" three", false, false],
      ]),
    );
    expect(segments).toHaveLength(4);
    expect(segments.map((s) => s.id)).toEqual(segments.map((s, i) => `${i}-${s.added ? "add" : s.removed ? "rem" : "keep"}`));
    const changes = segments.filter((s) => s.added || s.removed).map((s) => s.id);
    expect(applyRejections(segments, rejectedOf(changes))).toBe("one two three");
  });

  it.each([
    ["word", "the cat sat", "the black cat sat"],
    ["char", "colour", "color"],
    ["char", "a😀c", "a😃c"],
    ["word", "Line one\nLine two\n", "Line 1\nLine two\nLine three\n"],
    ["word", "", "new"],
    ["char", "old", ""],
  ])("%s diff of %j → %j rebuilds both texts", (algorithm, oldText, newText) => {
    const segments = computeSegments(oldText, newText, algorithm);
    expect(segments.filter((s) => !s.added).map((s) => s.value).join("")).toBe(oldText);
    expect(segments.filter((s) => !s.removed).map((s) => s.value).join("")).toBe(newText);
  });

  it("char diff works on code points, never splitting a surrogate pair", () => {
    const segments = computeSegments("😀", "😃", "char");
    expect(segments.map((s) => s.value)).toEqual(expect.arrayContaining(["😀", "😃"]));
    expect(segments.every((s) => s.count === 1)).toBe(true);
  });
});

describe("applyRejections and the final text", () => {
  const segments = computeSegments("keep  this", "keep new  this", "word");
  const added = segments.filter((s) => s.added).map((s) => s.id);

  it.each([
    ["a rejected added word between spaces leaves one space", "the cat sat", "the black cat sat", "added", "the cat sat"],
    ["runs of spaces elsewhere are collapsed too", "    indented a", "    indented b", "added", " indented "],
    ["a rejected removal puts the text back", "alpha beta", "alpha", "removed", "alpha beta"],
  ])("%s", (_name, oldText, newText, kind, expected) => {
    const segs = computeSegments(oldText, newText, "word");
    const ids = segs.filter((s) => (kind === "added" ? s.added : s.removed)).map((s) => s.id);
    expect(applyRejections(segs, rejectedOf(ids))).toBe(expected);
  });

  it("with no rejection the final text is the new text exactly, while applyRejections collapses spaces", () => {
    expect(finalDiffText(segments, rejectedOf([]), "keep new  this")).toBe("keep new  this");
    expect(applyRejections(segments, rejectedOf([]))).toBe("keep new this");
    expect(finalDiffText(segments, rejectedOf(added), "keep new  this")).toBe("keep this");
  });

  it("tabs and line breaks are not collapsed", () => {
    const segs = computeSegments("a\t\tb\n\nc", "a\t\tb\n\nc d", "word");
    const ids = segs.filter((s) => s.added).map((s) => s.id);
    expect(applyRejections(segs, rejectedOf(ids))).toBe("a\t\tb\n\nc");
  });
});

describe("the diff within its bounds", () => {
  const lines = Array.from({ length: 30 }, (_, i) => `line ${i}: alpha beta gamma`).join("\n");
  const oneLine = lines.replace("line 4: alpha beta gamma", "line 4: one two three four five");
  const everyLine = lines.replace(/beta/g, (_, at: number) => `b${at}`);
  // Each reading of the clock is `step` ms later: a level passes its bound after a known number of its steps.
  const stepping = (step: number) => {
    let now = 0;
    return () => (now += step);
  };
  const still = () => 0;

  it.each([
    ["the words, in time", still, oneLine, "asked"],
    ["the lines, when the words take too long", stepping(100), oneLine, "line"],
    ["nothing, when the lines take too long too", stepping(100), everyLine, "none"],
  ])("%s", (_name, now, newText, level) => {
    const outcome = computeBoundedDiff(lines, newText, "word", { askedMs: 700, lineMs: 300, now });
    expect(outcome.level).toBe(level);
    // Whatever the level, the new side reads as the new text and the old side as the old.
    const side = (keep: (s: { added: boolean; removed: boolean }) => boolean) =>
      outcome.segments
        .filter(keep)
        .map((s) => s.value)
        .join("");
    expect(side((s) => !s.removed)).toBe(newText);
    if (level !== "none") expect(side((s) => !s.added)).toBe(lines);
    else expect(outcome.segments).toEqual([{ value: newText, added: false, removed: false, count: 1, index: 0, id: "0-keep" }]);
  });

  it("cuts lines after their line breaks", () => {
    expect(tokenizeLines("a\nb\r\n\nc")).toEqual(["a\n", "b\r\n", "\n", "c"]);
    expect(tokenizeLines("")).toEqual([]);
  });
});
