// Each window's pages import only their own folder and ui/shared, and ui/shared
// imports no window's folder: what two windows share lives in one place.
import { describe, expect, it } from "vitest";

const windows = ["main", "prompt", "minimal-indicator"] as const;

// Every source file of the pages by its path under ui/, e.g. "prompt/input/Searches.tsx".
const texts = import.meta.glob<string>(["../{main,prompt,minimal-indicator}/**/*.{ts,tsx}", "./**/*.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
});
const files = new Map(Object.entries(texts).map(([key, text]) => [key.startsWith("./") ? `shared/${key.slice(2)}` : key.slice(3), text]));

// The top folder under ui/ that a relative module name from `file` points into.
function topFolder(file: string, name: string): string | undefined {
  const parts = file.split("/").slice(0, -1);
  for (const part of name.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  return parts[0];
}

// Relative module names of static imports and exports, dynamic imports and mocks.
const moduleNames = (text: string) =>
  [...text.matchAll(/(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+|\bvi\.mock\(\s*)["'](\.[^"']*)["']/g)].map((match) => match[1]!);

function crossings(folder: string, allowed: readonly string[]): string[] {
  return [...files]
    .filter(([file]) => file.startsWith(`${folder}/`))
    .flatMap(([file, text]) =>
      moduleNames(text)
        .map((name) => topFolder(file, name))
        .filter((top): top is string => (windows as readonly string[]).includes(top ?? "") && !allowed.includes(top!))
        .map((top) => `${file} -> ${top}/`),
    );
}

describe("window folders", () => {
  it("finds the pages' sources", () => {
    for (const folder of [...windows, "shared"]) expect([...files.keys()].some((file) => file.startsWith(`${folder}/`)), folder).toBe(true);
  });

  it.each(windows)("%s imports nothing from another window's folder", (folder) => {
    expect(crossings(folder, [folder])).toEqual([]);
  });

  it("shared imports nothing from a window's folder", () => {
    expect(crossings("shared", [])).toEqual([]);
  });
});
