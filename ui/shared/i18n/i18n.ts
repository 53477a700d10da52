// The page's translator, set up once when a page's script loads and before
// anything renders: both locale documents (shared with the core's tray) are
// bundled into the script, and every page starts in English until the stored
// language has been read.
import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import de from "../../../locales/de.json";
import en from "../../../locales/en.json";
import { DEFAULT_LANGUAGE, SUPPORTED_LANGUAGE_CODES } from "./languages.ts";

void i18n.use(initReactI18next).init({
  resources: {
    en: { translation: en },
    de: { translation: de },
  },
  ns: ["translation"],
  defaultNS: "translation",
  lng: DEFAULT_LANGUAGE,
  fallbackLng: DEFAULT_LANGUAGE,
  supportedLngs: SUPPORTED_LANGUAGE_CODES,
  keySeparator: ".",
  // One namespace only: a ":" in a key is part of the key.
  nsSeparator: false,
  pluralSeparator: "_",
  interpolation: {
    // React escapes text itself; translations are never inserted as HTML.
    escapeValue: false,
    prefix: "{{",
    suffix: "}}",
    skipOnVariables: true,
  },
  // A placeholder without a value stays as written: the library prompts'
  // "{{input}}" must reach the prompt template unchanged.
  missingInterpolationHandler: (_text: string, match: RegExpExecArray) => match[0],
  returnNull: false,
  initAsync: false,
  react: { useSuspense: false },
});

// The document speaks the page's language, so that a screen reader reads German
// text with a German voice; a code no document has shows English and says so.
function followDocumentLanguage(): void {
  if (typeof document === "undefined") return;
  document.documentElement.lang = i18n.resolvedLanguage ?? DEFAULT_LANGUAGE;
}
followDocumentLanguage();
i18n.on("languageChanged", followDocumentLanguage);

// Switches the page to a language only when it differs from the current one,
// so an equal code re-renders nothing. A code no document has shows English.
export async function applyPageLanguage(language: string): Promise<void> {
  if (language !== i18n.language) await i18n.changeLanguage(language);
}

export default i18n;
