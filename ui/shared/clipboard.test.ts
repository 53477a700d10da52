import { describe, expect, it } from "vitest";
import { pasteableText } from "./clipboard.ts";

describe("pasteableText", () => {
  it.each([
    ["plain text stays", "Hello, world.", "Hello, world."],
    ["tab, line feed and carriage return stay", "a\tb\r\nc\n", "a\tb\r\nc\n"],
    ["an ESC sequence loses its ESC", "red \u001b[31mtext\u001b[0m", "red [31mtext[0m"],
    ["an OSC 52 clipboard write loses ESC and BEL", "\u001b]52;c;ZXZpbA==\u0007after", "]52;c;ZXZpbA==after"],
    ["NUL, BEL, backspace, vertical tab, form feed and DEL go", "a\u0000b\u0007c\u0008d\u000Be\u000Cf\u007Fg", "abcdefg"],
    ["C1 controls go, CSI and NEL among them", "a\u009B31mb\u0085c\u0080d\u009Fe", "a31mbcde"],
    ["bidirectional overrides and embeddings go", "x\u202Ecod.exe\u202Cy\u202A\u202B\u202D", "xcod.exey"],
    ["bidirectional isolates go", "\u2066a\u2067b\u2068c\u2069", "abc"],
    ["bidirectional marks, which right-to-left text needs, stay", "\u05E9\u200F\u200E\u061C", "\u05E9\u200F\u200E\u061C"],
    ["characters beside the ranges stay", "\u00A0\u2029\u2065\u206A\u{1F600}", "\u00A0\u2029\u2065\u206A\u{1F600}"],
  ])("%s", (_name, text, pasted) => {
    expect(pasteableText(text)).toBe(pasted);
  });
});
