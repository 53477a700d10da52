// The languages the pages speak, in the order the language controls list
// them, each under its own name whatever language is current.
export const SUPPORTED_LANGUAGES = {
  en: "English",
  de: "Deutsch",
} as const;

export type SupportedLanguage = keyof typeof SUPPORTED_LANGUAGES;

// The start language of every page, its fallback, and what a missing stored
// language reads as.
export const DEFAULT_LANGUAGE: SupportedLanguage = "en";

export const SUPPORTED_LANGUAGE_CODES = Object.keys(SUPPORTED_LANGUAGES) as SupportedLanguage[];

// The supported code the web view's language tag names ("de-CH" gives "de"),
// else the default. Only a whole code or a code followed by "-" counts, so a
// tag such as "deutsch" is not German.
export function detectBrowserLanguage(): SupportedLanguage {
  const tag = (typeof navigator === "undefined" ? "" : (navigator.language ?? "")).toLowerCase();
  for (const code of SUPPORTED_LANGUAGE_CODES) {
    if (tag === code || tag.startsWith(`${code}-`)) return code;
  }
  return DEFAULT_LANGUAGE;
}
