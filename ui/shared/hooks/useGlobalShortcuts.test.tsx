import { QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../query-client.ts";
import { serveDocuments } from "../stores/testing/memory-documents.ts";
import { core } from "../testing/fake-core.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { useGlobalShortcuts } = await import("./useGlobalShortcuts.ts");

describe("useGlobalShortcuts", () => {
  it("registers before it stores, reads the file again after a change, and keeps the old value when refused", async () => {
    const files = serveDocuments({ "global-shortcut.json": { shortcut: "Alt+Space", clipboardShortcut: "  " } });
    const stores = core.script;
    core.script = (cmd, args) => {
      if (cmd === "register_global_shortcut_command" && args.shortcut === "CommandOrControl+K") throw "CommandOrControl+K is already registered";
      return stores(cmd, args);
    };
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const client = createQueryClient();
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
    const { result } = renderHook(useGlobalShortcuts, { wrapper });
    await waitFor(() => expect(result.current.isLoadingClipboardShortcut).toBe(false));
    expect([result.current.shortcut, result.current.clipboardShortcut]).toEqual(["Alt+Space", null]);

    // The first change after the page loaded registers even the text the core registered at start.
    await act(() => result.current.updateShortcut.mutateAsync("Alt+Space"));
    await act(() => expect(result.current.updateShortcut.mutateAsync("CommandOrControl+K")).rejects.toBe("CommandOrControl+K is already registered"));
    await waitFor(() => expect(result.current.updateShortcut.isError).toBe(true));
    expect(result.current.shortcut).toBe("Alt+Space");
    expect(files["global-shortcut.json"]?.shortcut).toBe("Alt+Space");

    files["global-shortcut.json"] = { shortcut: "Alt+J" }; // what the file holds once the clipboard shortcut is stored
    await act(() => result.current.updateClipboardShortcut.mutateAsync("Shift+Alt+V"));
    await waitFor(() => expect(result.current.clipboardShortcut).toBe("Shift+Alt+V"));
    expect(result.current.shortcut).toBe("Alt+Space"); // only the changed key is read again
    expect(core.calls.filter((call) => call.cmd.includes("_shortcut_command"))).toEqual([
      { cmd: "register_global_shortcut_command", args: { shortcut: "Alt+Space" } },
      { cmd: "register_global_shortcut_command", args: { shortcut: "CommandOrControl+K" } },
      { cmd: "register_global_clipboard_shortcut_command", args: { shortcut: "Shift+Alt+V" } },
    ]);
  });
});
