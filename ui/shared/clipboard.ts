// What an answer may carry to the clipboard. A model's text is pasted into
// terminals and editors: C0 and C1 controls (an ESC sequence, an OSC 52 that
// rewrites the terminal's clipboard, a BEL, a NUL) act there instead of being
// read, and bidirectional overrides and isolates make text read otherwise than
// it runs. Tab, line feed and carriage return are the layout of the text and
// stay; so do the bidirectional marks, which right-to-left text needs.
import { invoke } from "./ipc.ts";

const unpasteable = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F\u202A-\u202E\u2066-\u2069]/g;

// The text without the characters above: what the clipboard gets, and what the view shows.
export function pasteableText(text: string): string {
  return text.replace(unpasteable, "");
}

export function writeAnswerToClipboard(text: string): Promise<void> {
  return invoke("plugin:clipboard-manager|write_text", { text: pasteableText(text) });
}
