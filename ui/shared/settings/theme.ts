// How a stored theme becomes the look of the page: the root element carries
// the class "light" or "dark" (style sheets key on "dark") and data-theme.
import type { Theme } from "../stores/theme-store.ts";

export type EffectiveTheme = "light" | "dark";

export const DARK_QUERY = "(prefers-color-scheme: dark)";

// "system", and any value that is neither light nor dark, follows the OS preference.
export function resolveTheme(theme: Theme | string, prefersDark: boolean): EffectiveTheme {
  if (theme === "light" || theme === "dark") return theme;
  return prefersDark ? "dark" : "light";
}

export function applyTheme(root: HTMLElement, effective: EffectiveTheme) {
  root.classList.remove("light", "dark");
  root.classList.add(effective);
  root.dataset.theme = effective;
}
