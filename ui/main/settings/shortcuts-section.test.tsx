import "@testing-library/jest-dom/vitest";
import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../shared/i18n/i18n.ts";
import { createQueryClient } from "../../shared/query-client.ts";
import { serveDocuments, type Documents } from "../../shared/stores/testing/memory-documents.ts";
import { core } from "../../shared/testing/fake-core.ts";

vi.mock("../../shared/ipc.ts", async () => (await import("../../shared/testing/fake-core.ts")).ipcModule());

const { ShortcutsSection } = await import("./ShortcutsSection.tsx");
const { applyPageLanguage } = await import("../../shared/i18n/i18n.ts");

// What the core answers to the shortcut commands: a combination in `taken` is
// refused with the global-shortcut service's text.
let taken: Set<string>;
let files: Documents;

function serveShortcutCommands() {
  const stores = core.script;
  core.script = (cmd, args) => {
    if (!cmd.endsWith("_shortcut_command")) return stores(cmd, args);
    const shortcut = String(args.shortcut);
    if (cmd.startsWith("register_") && taken.has(shortcut)) throw `${shortcut} is already registered`;
    return null;
  };
}

// Calls of a command wait until the test lets them through; the test installs
// it once the page's core is served.
function holdBack(command: string) {
  const previous = core.script;
  const waiting: (() => void)[] = [];
  let held = true;
  core.script = (cmd, args) => {
    if (cmd !== command || !held) return previous(cmd, args);
    return new Promise((resolve) => waiting.push(() => resolve(previous(cmd, args))));
  };
  return () => {
    held = false;
    for (const release of waiting.splice(0)) release();
  };
}

function renderCard(stored: Record<string, unknown>, hold?: string) {
  files = serveDocuments({ "global-shortcut.json": stored });
  serveShortcutCommands();
  const release = hold ? holdBack(hold) : () => undefined;
  render(
    <QueryClientProvider client={createQueryClient()}>
      <ShortcutsSection />
    </QueryClientProvider>,
  );
  return release;
}

const recorder = (label: "Open prompt window" | "Open with clipboard fallback") => screen.getByRole("textbox", { name: label }) as HTMLInputElement;
const block = (label: "Open prompt window" | "Open with clipboard fallback") => screen.getByRole("group", { name: label });

// Presses the keys in the field and leaves it: a complete combination is taken at once.
function record(field: HTMLInputElement, ...codes: string[]) {
  fireEvent.click(field);
  for (const code of codes) fireEvent.keyDown(field, { code });
  fireEvent.blur(field);
}

const shortcutCalls = () => core.calls.filter((call) => call.cmd.endsWith("_shortcut_command"));

// The page's one shortcut store remembers what it registered for the whole
// file: each test records combinations of its own.
beforeEach(() => {
  core.reset();
  taken = new Set();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  await applyPageLanguage("en");
});

describe("the Universal Prompt Window card", () => {
  it("shows Loading... in both recorders while the stored shortcuts load, then the stored ones", async () => {
    const release = renderCard({ shortcut: "Alt+Space", clipboardShortcut: "   " }, "plugin:store|get");
    screen.getByRole("heading", { name: "Universal Prompt Window" });
    screen.getByText("Configure global shortcuts for opening the universal prompt window.");
    expect(recorder("Open prompt window")).toHaveAttribute("placeholder", "Loading...");
    expect(recorder("Open with clipboard fallback")).toHaveAttribute("placeholder", "Loading...");
    release();
    await waitFor(() => expect(recorder("Open prompt window").value).toBe("Alt + Space"));
    expect(recorder("Open with clipboard fallback").value).toBe("");
    expect(recorder("Open with clipboard fallback")).toHaveAttribute("placeholder", "Click to set shortcut");
  });

  it.each([
    ["Open prompt window", "shortcut", "register_global_shortcut_command"],
    ["Open with clipboard fallback", "clipboardShortcut", "register_global_clipboard_shortcut_command"],
  ] as const)("%s: a recorded combination is registered with the core, then stored and shown", async (label, key, command) => {
    renderCard({});
    await waitFor(() => expect(recorder(label)).toHaveAttribute("placeholder", "Click to set shortcut"));
    const release = holdBack(command);
    record(recorder(label), "ControlLeft", "ShiftLeft", "KeyK");
    await waitFor(() => expect(within(block(label)).getByText("Loading...")).toBeInTheDocument());
    expect(files["global-shortcut.json"]?.[key]).toBeUndefined(); // nothing stored before the core accepted it
    release();
    await waitFor(() => expect(recorder(label).value).toBe("Ctrl + Shift + K"));
    expect(within(block(label)).queryByText("Loading...")).toBeNull();
    expect(files["global-shortcut.json"]?.[key]).toBe("CommandOrControl+Shift+K");
    expect(shortcutCalls()).toEqual([{ cmd: command, args: { shortcut: "CommandOrControl+Shift+K" } }]);
  });

  it("a taken combination shows the failure line, stores nothing and shows the old shortcut again; the next change clears the line", async () => {
    taken.add("CommandOrControl+Alt+P");
    renderCard({ shortcut: "Alt+Space" });
    await waitFor(() => expect(recorder("Open prompt window").value).toBe("Alt + Space"));
    record(recorder("Open prompt window"), "ControlLeft", "AltLeft", "KeyP");
    await within(block("Open prompt window")).findByText("Failed to update shortcut. Please try again.");
    expect(recorder("Open prompt window").value).toBe("Alt + Space");
    expect(files["global-shortcut.json"]).toEqual({ shortcut: "Alt+Space" });
    expect(screen.queryByText(/already registered/)).toBeNull(); // the core's text stays in the console
    expect(console.error).toHaveBeenCalledWith("Failed to register global shortcut:", "CommandOrControl+Alt+P is already registered");
    expect(within(block("Open with clipboard fallback")).queryByRole("alert")).toBeNull();

    const release = holdBack("register_global_shortcut_command");
    record(recorder("Open prompt window"), "AltLeft", "KeyJ");
    await waitFor(() => expect(within(block("Open prompt window")).queryByRole("alert")).toBeNull());
    release();
    await waitFor(() => expect(recorder("Open prompt window").value).toBe("Alt + J"));
    expect(files["global-shortcut.json"]?.shortcut).toBe("Alt+J");
  });

  it("the clear button unregisters the shortcut and deletes it from the file", async () => {
    renderCard({ shortcut: "Alt+Space", clipboardShortcut: "Alt+Shift+V" });
    await waitFor(() => expect(recorder("Open with clipboard fallback").value).toBe("Alt + Shift + V"));
    await userEvent.click(within(block("Open with clipboard fallback")).getByRole("button", { name: "Clear" }));
    await waitFor(() => expect(recorder("Open with clipboard fallback").value).toBe(""));
    expect(recorder("Open with clipboard fallback")).toHaveAttribute("placeholder", "Click to set shortcut");
    expect(files["global-shortcut.json"]).toEqual({ shortcut: "Alt+Space" });
    expect(shortcutCalls()).toEqual([{ cmd: "unregister_global_clipboard_shortcut_command" }]);
    expect(within(block("Open prompt window")).getByRole("button", { name: "Clear" })).toBeEnabled();
  });

  it("in German shows the blocks' labels and descriptions in German", async () => {
    await applyPageLanguage("de");
    renderCard({});
    screen.getByRole("heading", { name: "Universelles Prompt-Fenster" });
    screen.getByText("Öffnet das universelle Prompt-Fenster und übernimmt nur markierten Text, wenn es welchen gibt.");
    screen.getByRole("group", { name: "Prompt-Fenster öffnen" });
    await waitFor(() =>
      expect(screen.getByRole("textbox", { name: "Öffnen, sonst mit der Zwischenablage" })).toHaveAttribute(
        "placeholder",
        "Klicken, um eine Tastenkombination festzulegen",
      ),
    );
  });
});
