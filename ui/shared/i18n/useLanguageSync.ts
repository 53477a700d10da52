// Keeps a page's language equal to the stored one and to every change the
// core announces. It never writes the store: the window that made the change
// has done that already.
import { useEffect, useRef } from "react";
import { listen } from "../event.ts";
import { applyPageLanguage } from "./i18n.ts";
import { LanguageStore } from "./language-store.ts";

export const LANGUAGE_CHANGED_EVENT = "language-changed";

// `onApplied` is called once the stored language is applied (or could not be read).
export function useLanguageSync(onApplied?: () => void): void {
  const applied = useRef(onApplied);
  applied.current = onApplied;
  useEffect(() => {
    let mounted = true;

    LanguageStore.getInstance()
      .getLanguage()
      .then((language) => (mounted ? applyPageLanguage(language) : undefined))
      // The page keeps its language; announced changes still arrive below.
      .catch(() => undefined)
      .finally(() => {
        if (mounted) applied.current?.();
      });

    const unlisten = listen<unknown>(LANGUAGE_CHANGED_EVENT, (event) => {
      if (typeof event.payload === "string") void applyPageLanguage(event.payload);
    });

    return () => {
      mounted = false;
      unlisten.then((stop) => stop()).catch(() => undefined);
    };
  }, []);
}
