import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { serveDocuments } from "../stores/testing/memory-documents.ts";
import { core } from "../testing/fake-core.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { resolveTheme } = await import("./theme.ts");
const { ThemeProvider } = await import("./ThemeProvider.tsx");

// The OS colour preference, switchable while a page is open.
function osPreference(dark: boolean) {
  const listeners = new Set<() => void>();
  const state = { dark, listeners };
  window.matchMedia = (() => ({
    get matches() {
      return state.dark;
    },
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  })) as unknown as typeof window.matchMedia;
  return {
    listeners,
    set(next: boolean) {
      state.dark = next;
      for (const listener of [...listeners]) listener();
    },
  };
}

const root = () => [document.documentElement.className, document.documentElement.dataset.theme];

// The query cache tells its views of a change on a later turn.
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 20)));

async function mount() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <ThemeProvider>page</ThemeProvider>
    </QueryClientProvider>,
  );
  await settle();
}

describe("the effective theme", () => {
  it.each([
    ["light", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["system", true, "dark"],
    ["system", false, "light"],
    ["sepia", true, "dark"],
  ])("%s with the OS preferring dark %s is %s", (theme, prefersDark, expected) => {
    expect(resolveTheme(theme, prefersDark)).toBe(expected);
  });
});

describe("ThemeProvider", () => {
  beforeEach(() => {
    core.reset();
    document.documentElement.className = "light";
  });
  afterEach(cleanup);

  it("follows the OS at once while the stored theme is system", async () => {
    serveDocuments({ "theme.json": { theme: "system" } });
    const os = osPreference(false);
    await mount();
    expect(root()).toEqual(["light", "light"]);
    act(() => os.set(true));
    expect(root()).toEqual(["dark", "dark"]);
  });

  it("ignores the OS while a fixed theme is stored, and takes another window's choice from its event", async () => {
    serveDocuments({ "theme.json": { theme: "light" } });
    const os = osPreference(false);
    await mount();
    // Until the stored theme is read the default (system) listens to the OS.
    await vi.waitFor(() => expect(os.listeners.size).toBe(0));
    act(() => os.set(true));
    expect(root()).toEqual(["light", "light"]);
    core.emit("theme-changed", { theme: "dark" });
    await vi.waitFor(() => expect(root()).toEqual(["dark", "dark"]));
  });
});
