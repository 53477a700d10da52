(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { core } from "../shared/testing/fake-core.ts";

vi.mock("../shared/ipc.ts", async () => (await import("../shared/testing/fake-core.ts")).ipcModule());
const { default: i18n } = await import("../shared/i18n/i18n.ts");
const { ThemeProvider } = await import("../shared/settings/ThemeProvider.tsx");
const { FirstFrame, markStarting } = await import("./FirstFrame.tsx");
const { LanguageSync } = await import("./LanguageSync.tsx");

afterEach(() => {
  cleanup();
  core.reset();
});

// The store files of a returning user; each read waits until the test lets
// the named file answer.
function storedSettings() {
  const files: Record<string, Record<string, unknown>> = {
    "theme.json": { theme: "dark" },
    "language.json": { language: "de", initialized: true },
    "settings.json": { onboarding: { completed: true, currentStep: "complete" } },
  };
  const held = new Map<string, (() => void)[]>();
  const open = new Set<string>();
  core.script = (cmd, args) => {
    const path = String(args.path);
    const answer = () => {
      if (cmd === "plugin:store|load") return path;
      if (cmd === "plugin:store|get") return files[path]?.[String(args.key)] ?? null;
      return null;
    };
    if (!cmd.startsWith("plugin:store|") || open.has(path)) return answer();
    return new Promise((resolve) => held.set(path, [...(held.get(path) ?? []), () => resolve(answer())]));
  };
  return (path: string) => {
    open.add(path);
    for (const release of held.get(path) ?? []) release();
    held.delete(path);
  };
}

const busy = () => document.documentElement.getAttribute("aria-busy") === "true";
// The operating system prefers light.
window.matchMedia = (() => ({ matches: false, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;

describe("the main page's first frame", () => {
  it("stays busy until the stored theme, language and onboarding state are applied", async () => {
    const release = storedSettings();
    document.documentElement.className = "light";
    markStarting();
    render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <LanguageSync />
        <ThemeProvider>
          <p>content</p>
        </ThemeProvider>
        <FirstFrame />
      </QueryClientProvider>,
    );
    for (const path of ["theme.json", "settings.json"]) {
      await act(async () => release(path));
      expect(busy()).toBe(true);
    }
    await act(async () => release("language.json"));
    await waitFor(() => expect(busy()).toBe(false));
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(i18n.language).toBe("de");
  });
});
