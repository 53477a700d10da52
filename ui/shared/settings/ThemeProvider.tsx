import { useEffect, type ReactNode } from "react";
import { useTheme } from "../hooks/useTheme.ts";
import { applyTheme, DARK_QUERY, resolveTheme } from "./theme.ts";

// Applies the stored theme to the document; while it is "system" it follows
// the OS preference as it changes.
export function ThemeProvider({ children }: { children: ReactNode }) {
  const { theme } = useTheme();

  useEffect(() => {
    const media = window.matchMedia(DARK_QUERY);
    const apply = () => applyTheme(document.documentElement, resolveTheme(theme, media.matches));
    apply();
    if (theme === "light" || theme === "dark") return;
    media.addEventListener("change", apply);
    return () => media.removeEventListener("change", apply);
  }, [theme]);

  return children;
}
