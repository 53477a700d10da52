import { useSyncExternalStore } from "react";
import { DARK_QUERY, resolveTheme, type EffectiveTheme } from "../settings/theme.ts";
import { useTheme } from "./useTheme.ts";

function subscribe(onChange: () => void) {
  const media = window.matchMedia(DARK_QUERY);
  media.addEventListener("change", onChange);
  return () => media.removeEventListener("change", onChange);
}

const prefersDark = () => window.matchMedia(DARK_QUERY).matches;

// The look the page shows now: the stored theme, or the OS preference for "system".
export function useEffectiveTheme(): EffectiveTheme {
  const { theme } = useTheme();
  return resolveTheme(theme, useSyncExternalStore(subscribe, prefersDark));
}
