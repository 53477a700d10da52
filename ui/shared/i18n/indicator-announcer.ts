// The windows that load the locale documents tell the minimal indicator their
// language and its texts: once their stored language is applied, after every
// switch, and whenever the indicator asks (it may load before or after them).
import { emit } from "../event.ts";
import i18n from "./i18n.ts";
import { INDICATOR_TEXT_KEYS, INDICATOR_TEXTS_EVENT, type IndicatorTexts } from "./indicator-texts.ts";
import { DEFAULT_LANGUAGE } from "./languages.ts";

export function currentIndicatorTexts(): IndicatorTexts {
  const texts = { language: i18n.resolvedLanguage ?? DEFAULT_LANGUAGE } as IndicatorTexts;
  for (const key of INDICATOR_TEXT_KEYS) texts[key] = i18n.t(`minimalIndicator.${key}`);
  return texts;
}

export function announceIndicatorTexts(): void {
  emit(INDICATOR_TEXTS_EVENT, currentIndicatorTexts()).catch((error: unknown) => console.warn("Failed to send the indicator its texts:", error));
}
