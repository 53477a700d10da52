// Keeps a page's language equal to the stored one and to every change the
// core announces. It never writes the store: the window that made the change
// has done that already. Once the language is known, the page also tells the
// minimal indicator, which reads no store, what to show.
import { useEffect, useRef } from "react";
import { listen } from "../event.ts";
import { applyPageLanguage } from "./i18n.ts";
import { announceIndicatorTexts } from "./indicator-announcer.ts";
import { INDICATOR_TEXTS_WANTED_EVENT } from "./indicator-texts.ts";
import { LanguageStore } from "./language-store.ts";

export const LANGUAGE_CHANGED_EVENT = "language-changed";

// `onApplied` is called once the stored language is applied (or could not be read).
export function useLanguageSync(onApplied?: () => void): void {
  const applied = useRef(onApplied);
  applied.current = onApplied;
  useEffect(() => {
    let mounted = true;
    // Until the stored language is applied the page speaks English whatever
    // was chosen, so it answers the indicator only from then on.
    let known = false;

    LanguageStore.getInstance()
      .getLanguage()
      .then((language) => (mounted ? applyPageLanguage(language) : undefined))
      // The page keeps its language; announced changes still arrive below.
      .catch(() => undefined)
      .finally(() => {
        if (!mounted) return;
        known = true;
        announceIndicatorTexts();
        applied.current?.();
      });

    const stops = [
      listen<unknown>(LANGUAGE_CHANGED_EVENT, (event) => {
        if (typeof event.payload !== "string") return;
        void applyPageLanguage(event.payload).then(() => {
          if (mounted && known) announceIndicatorTexts();
        });
      }),
      listen(INDICATOR_TEXTS_WANTED_EVENT, () => {
        if (known) announceIndicatorTexts();
      }),
    ];

    return () => {
      mounted = false;
      for (const stop of stops) stop.then((unlisten) => unlisten()).catch(() => undefined);
    };
  }, []);
}
