import { platform } from "../../shared/os.ts";

export function isMac(): boolean {
  try {
    return platform().includes("Mac") || navigator.platform.includes("Mac");
  } catch {
    return navigator.platform.includes("Mac");
  }
}

export const modKey = (): string => (isMac() ? "⌘" : "Ctrl");
export const withMod = (event: KeyboardEvent | React.KeyboardEvent): boolean => event.ctrlKey || event.metaKey;

export const isModelSearchKey = (event: KeyboardEvent): boolean =>
  withMod(event) && event.shiftKey && (event.key === "7" || event.code === "Digit7");
export const isPromptSearchKey = (event: KeyboardEvent): boolean =>
  withMod(event) && event.shiftKey && (event.key === "p" || event.key === "P");

// Positions 0 (no prompt) and 1..n; an id missing from the list counts as 1.
export function promptPosition(ids: readonly string[], selected: string | null): number {
  if (selected === null) return 0;
  return Math.max(1, ids.indexOf(selected) + 1);
}

export function stepPrompt(ids: readonly string[], selected: string | null, step: number): string | null {
  const n = ids.length;
  if (n === 0) return null;
  const next = (((promptPosition(ids, selected) + step) % (n + 1)) + n + 1) % (n + 1);
  return next === 0 ? null : (ids[next - 1] ?? null);
}
