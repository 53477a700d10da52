// The minimal indicator loads neither the locale documents nor the store: the
// windows that do send it their language and its four texts (see
// indicator-announcer.ts). This side holds no translator, so the indicator's
// bundle stays small.

export const INDICATOR_TEXTS_EVENT = "indicator-texts";
export const INDICATOR_TEXTS_WANTED_EVENT = "indicator-texts-wanted";

export interface IndicatorTexts {
  language: string;
  processing: string;
  cancel: string;
  error: string;
  cancelRequest: string;
}

// What the indicator shows until a window has told it otherwise.
export const ENGLISH_INDICATOR_TEXTS: IndicatorTexts = {
  language: "en",
  processing: "Processing",
  cancel: "Cancel",
  error: "Error",
  cancelRequest: "Cancel request",
};

export const INDICATOR_TEXT_KEYS = ["processing", "cancel", "error", "cancelRequest"] as const;
const longestText = 200;

// Any window may emit the event: only a record of short texts is taken.
export function readIndicatorTexts(payload: unknown): IndicatorTexts | null {
  if (typeof payload !== "object" || payload === null) return null;
  const record = payload as Record<string, unknown>;
  const texts = {} as IndicatorTexts;
  for (const key of ["language", ...INDICATOR_TEXT_KEYS] as const) {
    const value = record[key];
    if (typeof value !== "string" || value.trim() === "" || value.length > longestText) return null;
    texts[key] = value;
  }
  return texts;
}
