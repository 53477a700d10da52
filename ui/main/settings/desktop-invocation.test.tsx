import "@testing-library/jest-dom/vitest";
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../shared/i18n/i18n.ts";
import { createQueryClient } from "../../shared/query-client.ts";
import { serveDocuments } from "../../shared/stores/testing/memory-documents.ts";
import { core } from "../../shared/testing/fake-core.ts";

vi.mock("../../shared/ipc.ts", async () => (await import("../../shared/testing/fake-core.ts")).ipcModule());

const { ShortcutsSection } = await import("./ShortcutsSection.tsx");
const { PermissionsSection } = await import("./PermissionsSection.tsx");

// The core's answers to the desktop's questions, over the stores' own.
function serveDesktop(triggers: Record<string, string | null>, keys: string) {
  const stores = core.script;
  core.script = (cmd, args) => {
    if (cmd === "get_shortcut_triggers") return triggers;
    if (cmd === "get_keys_state") return keys;
    if (cmd === "plugin:macos-permissions|check_accessibility_permission") return true;
    return stores(cmd, args);
  };
}

function renderWithCore(element: React.ReactElement) {
  const client = createQueryClient();
  render(<QueryClientProvider client={client}>{element}</QueryClientProvider>);
  return client;
}

const block = (label: string) => screen.getByRole("group", { name: label });

beforeEach(() => core.reset());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the shortcuts as the desktop runs them", () => {
  it("shows the trigger in force under a shortcut the desktop runs on other keys, and says so when it gave none", async () => {
    serveDocuments({ "global-shortcut.json": { shortcut: "Alt+Shift+G", clipboardShortcut: "Alt+Shift+C" } });
    serveDesktop({ "Alt+Shift+G": "Ctrl+Alt+G" }, "direct");
    renderWithCore(<ShortcutsSection />);
    await within(block("Open prompt window")).findByText(
      "Your desktop runs this shortcut on Ctrl+Alt+G: it was changed in the desktop's own settings.",
    );
    expect(within(block("Open with clipboard fallback")).queryByRole("status")).toBeNull();

    cleanup();
    core.reset();
    serveDocuments({ "global-shortcut.json": { shortcut: "Alt+Shift+G", clipboardShortcut: "Alt+Shift+C" } });
    serveDesktop({ "Alt+Shift+C": "" }, "direct");
    renderWithCore(<ShortcutsSection />);
    await within(block("Open with clipboard fallback")).findByText(/gave this shortcut no keys/);
    expect(within(block("Open prompt window")).queryByRole("status")).toBeNull();
  });

  it("says the desktop's shortcut service took none, not that another program holds them, with the command to bind instead", async () => {
    serveDocuments({ "global-shortcut.json": { shortcut: "Alt+Shift+G", clipboardShortcut: "Alt+Shift+C" } });
    serveDesktop({ "Alt+Shift+G": null, "Alt+Shift+C": null }, "direct");
    renderWithCore(<ShortcutsSection />);
    for (const [label, command] of [
      ["Open prompt window", "morvantix --trigger"],
      ["Open with clipboard fallback", "morvantix --trigger clipboard"],
    ] as const) {
      const status = await within(block(label)).findByRole("status");
      expect(status).toHaveTextContent(
        `Your desktop's shortcut service is missing or did not take this shortcut, so these keys do nothing. Bind the command ${command} to keys in the desktop's own keyboard settings instead.`,
      );
    }
  });
});

describe("keyboard control in the permissions", () => {
  it.each([
    ["desktop-grant", /may ask once per session whether Morvantix may control the keyboard\. Morvantix uses it only to press Ctrl\+C/],
    ["refused", /refused for this session: copy the text yourself with Ctrl\+C/],
    ["unavailable", /lets no program press keys for you/],
  ])("%s: says what it is for, or what the user does instead", async (keys, text) => {
    serveDesktop({}, keys);
    renderWithCore(<PermissionsSection />);
    await screen.findByText(text);
    screen.getByText("Keyboard control");
  });

  it("direct: nothing to say", async () => {
    serveDesktop({}, "direct");
    const client = renderWithCore(<PermissionsSection />);
    await waitFor(() => expect(client.getQueryState(["desktop", "keys-state"])?.status).toBe("success"));
    // The answer has been drawn once the query holds it.
    await act(async () => undefined);
    expect(screen.queryByText("Keyboard control")).toBeNull();
  });
});
