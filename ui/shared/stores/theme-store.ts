// theme.json: the appearance choice. A change is announced to every window
// with the page event "theme-changed", so open windows switch at once.
import { emit } from "../event.ts";
import { StoreOpener } from "./store-opener.ts";

export type Theme = "system" | "light" | "dark";

export const THEMES: readonly Theme[] = ["system", "light", "dark"];
export const DEFAULT_THEME: Theme = "system";
export const THEME_CHANGED_EVENT = "theme-changed";

export interface ThemeChangedPayload {
  theme: string;
}

export class ThemeStore {
  static #instance: ThemeStore | undefined;
  readonly #opener = new StoreOpener("theme.json", { theme: DEFAULT_THEME }, "remember");

  static getInstance(): ThemeStore {
    ThemeStore.#instance ??= new ThemeStore();
    return ThemeStore.#instance;
  }

  // Stored values are passed on unchecked; only an absent or null one reads as "system".
  async getTheme(): Promise<Theme> {
    const store = await this.#opener.open();
    return (await store.get<Theme>("theme")) ?? DEFAULT_THEME;
  }

  async setTheme(theme: Theme): Promise<void> {
    const store = await this.#opener.open();
    await store.set("theme", theme);
    await store.save();
    try {
      await emit(THEME_CHANGED_EVENT, { theme } satisfies ThemeChangedPayload);
    } catch (error) {
      // The other windows then follow only when they next read theme.json.
      console.error("Failed to emit theme change event:", error);
    }
  }
}
