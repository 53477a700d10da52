// The user's language in language.json, which the core reads once at start-up
// to label the tray. The pages write it; "initialized" records that the
// first-start detection has run.
import { Store } from "../store.ts";
import { DEFAULT_LANGUAGE, detectBrowserLanguage } from "./languages.ts";

export const LANGUAGE_STORE_FILE = "language.json";

const defaults = { language: DEFAULT_LANGUAGE, initialized: false };

export class LanguageStore {
  static #instance: LanguageStore | undefined;

  // Opened once per page. A failed open is kept, so every later call in this
  // page fails with the same error until the page is reloaded.
  #store: Promise<Store> | undefined;

  static getInstance(): LanguageStore {
    LanguageStore.#instance ??= new LanguageStore();
    return LanguageStore.#instance;
  }

  getStore(): Promise<Store> {
    this.#store ??= Store.load(LANGUAGE_STORE_FILE, { defaults });
    return this.#store;
  }

  // The stored code, unchanged even when no page language matches it. On the
  // first start the browser's language is detected and stored instead.
  async getLanguage(): Promise<string> {
    const store = await this.getStore();
    const initialized = await store.get<boolean | null>("initialized");
    if (initialized !== true) {
      const detected = detectBrowserLanguage();
      await store.set("language", detected);
      await store.set("initialized", true);
      await store.save();
      return detected;
    }
    const language = await store.get<unknown>("language");
    return typeof language === "string" ? language : DEFAULT_LANGUAGE;
  }

  async setLanguage(language: string): Promise<void> {
    const store = await this.getStore();
    await store.set("language", language);
    await store.save();
  }
}
