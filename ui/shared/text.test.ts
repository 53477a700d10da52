import { describe, expect, it } from "vitest";
import { leadingCharacters, truncateText } from "./text.ts";

const graphemes = new Intl.Segmenter("en", { granularity: "grapheme" });
// A high surrogate without its low half, or a low one without its high half.
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

const a = (n: number) => "a".repeat(n);
const thumb = "\u{1F44D}\u{1F3FD}"; // thumbs up with a skin tone: two code points, one character
const family = "\u{1F469}\u200D\u{1F469}\u200D\u{1F467}"; // three people joined: five code points
const accented = "e\u0301"; // e and a combining acute accent

describe("truncateText", () => {
  it.each([
    ["a text of the limit stays whole", a(80), a(80)],
    ["one more is cut with three dots", a(81), `${a(80)}...`],
    ["the empty text", "", ""],
    ["an emoji at the limit stays whole", `${a(79)}\u{1F600}b`, `${a(79)}\u{1F600}...`],
    ["an emoji past the limit goes whole", `${a(80)}\u{1F600}`, `${a(80)}...`],
    ["a skin tone stays with its hand", `${a(79)}${thumb}b`, `${a(79)}${thumb}...`],
    ["a joined family stays together", `${a(79)}${family}b`, `${a(79)}${family}...`],
    ["an accent stays on its letter", `${a(79)}${accented}b`, `${a(79)}${accented}...`],
    ["a flag stays whole", `${a(79)}\u{1F1E9}\u{1F1EA}b`, `${a(79)}\u{1F1E9}\u{1F1EA}...`],
    ["80 emoji are 80 characters", "\u{1F600}".repeat(80), "\u{1F600}".repeat(80)],
  ])("by graphemes: %s", (_case, text, expected) => {
    const cut = truncateText(text, 80, graphemes);
    expect(cut).toBe(expected);
    expect(loneSurrogate.test(cut)).toBe(false);
  });

  it.each([
    ["an emoji at the limit stays whole", `${a(79)}\u{1F600}b`, `${a(79)}\u{1F600}...`],
    ["80 emoji are 80 characters", "\u{1F600}".repeat(81), `${"\u{1F600}".repeat(80)}...`],
    // Without a segmenter the modifier counts on its own, but no code point is split.
    ["a skin tone counts as a code point", `${a(79)}${thumb}b`, `${a(79)}\u{1F44D}...`],
  ])("by code points, where no segmenter is at hand: %s", (_case, text, expected) => {
    const cut = truncateText(text, 80, null);
    expect(cut).toBe(expected);
    expect(loneSurrogate.test(cut)).toBe(false);
  });

  it("uses the platform's segmenter by default", () => {
    expect(truncateText(`${a(79)}${thumb}b`, 80)).toBe(`${a(79)}${thumb}...`);
    expect(leadingCharacters(`${a(2)}${family}`, 3)).toBe(`${a(2)}${family}`);
  });
});
