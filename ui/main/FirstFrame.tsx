import { useEffect, useSyncExternalStore } from "react";
import { useOnboarding } from "../shared/hooks/useOnboarding.ts";
import { useTheme } from "../shared/hooks/useTheme.ts";

// The window is shown once the page stops marking itself busy (the desktop
// shell waits for that): not before the stored theme and language are applied
// and the onboarding state is known, so that its first frame is neither in the
// system's colours, nor in the wrong language, nor the loading screen.
// main.tsx marks the page busy before it renders.

let languageApplied = false;
const waiting = new Set<() => void>();

// LanguageSync's word that the stored language is applied.
export function noteLanguageApplied(): void {
  languageApplied = true;
  for (const wake of waiting) wake();
}

function subscribe(wake: () => void) {
  waiting.add(wake);
  return () => waiting.delete(wake);
}

export function FirstFrame() {
  const { isLoading: themeLoading } = useTheme();
  const { isLoading: onboardingLoading } = useOnboarding();
  const language = useSyncExternalStore(subscribe, () => languageApplied);
  const ready = language && !themeLoading && !onboardingLoading;
  // A passive effect after the theme provider's, which applies the theme in the same commit.
  useEffect(() => {
    if (ready) document.documentElement.removeAttribute("aria-busy");
  }, [ready]);
  return null;
}

export function markStarting(): void {
  document.documentElement.setAttribute("aria-busy", "true");
}
