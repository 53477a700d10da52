import { useLanguageSync } from "../shared/i18n/useLanguageSync.ts";
import { noteLanguageApplied } from "./FirstFrame.tsx";

// The stored language applies as soon as the window starts, not only once a
// language control has read it; later changes arrive by the core's event.
export function LanguageSync() {
  useLanguageSync(noteLanguageApplied);
  return null;
}
