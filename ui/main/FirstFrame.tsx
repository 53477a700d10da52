import { useEffect, useState } from "react";
import { useOnboarding } from "../shared/hooks/useOnboarding.ts";
import { useTheme } from "../shared/hooks/useTheme.ts";
import { applyPageLanguage } from "../shared/i18n/i18n.ts";
import { LanguageStore } from "../shared/i18n/language-store.ts";

// The window is shown once the page stops marking itself busy (the desktop
// shell waits for that): not before the stored theme and language are applied
// and the onboarding state is known, so that its first frame is neither in the
// system's colours, nor in the wrong language, nor the loading screen.
// main.tsx marks the page busy before it renders.
export function FirstFrame() {
  const { isLoading: themeLoading } = useTheme();
  const { isLoading: onboardingLoading } = useOnboarding();
  const [languageReady, setLanguageReady] = useState(false);
  useEffect(() => {
    // The same language LanguageSync applies; the store wrapper shares the file's opening.
    LanguageStore.getInstance()
      .getLanguage()
      .then(applyPageLanguage)
      .catch(() => undefined)
      .finally(() => setLanguageReady(true));
  }, []);
  const ready = languageReady && !themeLoading && !onboardingLoading;
  // A passive effect after the theme provider's, which applies the theme in the same commit.
  useEffect(() => {
    if (ready) document.documentElement.removeAttribute("aria-busy");
  }, [ready]);
  return null;
}

export function markStarting(): void {
  document.documentElement.setAttribute("aria-busy", "true");
}
