// global-shortcut.json: the two shortcuts that open the prompt window from
// anywhere. A shortcut is stored only after the core accepted its registration.
import { invoke } from "../ipc.ts";
import { StoreOpener } from "./store-opener.ts";

type Kind = "shortcut" | "clipboardShortcut";

const commands: Record<Kind, { register: string; unregister: string; label: string }> = {
  shortcut: {
    register: "register_global_shortcut_command",
    unregister: "unregister_global_shortcut_command",
    label: "global shortcut",
  },
  clipboardShortcut: {
    register: "register_global_clipboard_shortcut_command",
    unregister: "unregister_global_clipboard_shortcut_command",
    label: "global clipboard shortcut",
  },
};

function isBlank(text: string | null | undefined): boolean {
  return text == null || text.trim() === "";
}

export class GlobalShortcutStore {
  static #instance: GlobalShortcutStore | undefined;
  readonly #opener = new StoreOpener("global-shortcut.json", { shortcut: "", clipboardShortcut: "" }, "retry");
  // What this page last registered; none at start, whatever the core registered itself.
  readonly #registered: Record<Kind, string | null> = { shortcut: null, clipboardShortcut: null };

  static getInstance(): GlobalShortcutStore {
    GlobalShortcutStore.#instance ??= new GlobalShortcutStore();
    return GlobalShortcutStore.#instance;
  }

  getStore() {
    return this.#opener.open();
  }

  getShortcut(): Promise<string | null> {
    return this.#read("shortcut");
  }

  getClipboardShortcut(): Promise<string | null> {
    return this.#read("clipboardShortcut");
  }

  setShortcut(shortcut: string | null): Promise<void> {
    return this.#set("shortcut", shortcut);
  }

  setClipboardShortcut(shortcut: string | null): Promise<void> {
    return this.#set("clipboardShortcut", shortcut);
  }

  async #read(kind: Kind): Promise<string | null> {
    const store = await this.getStore();
    const value = await store.get<unknown>(kind);
    return typeof value === "string" && !isBlank(value) ? value : null;
  }

  async #set(kind: Kind, shortcut: string | null): Promise<void> {
    const { register, unregister, label } = commands[kind];
    if (!isBlank(shortcut)) {
      const text = shortcut as string;
      if (text !== this.#registered[kind]) {
        try {
          await invoke(register, { shortcut: text });
        } catch (error) {
          console.error(`Failed to register ${label}:`, error);
          throw error;
        }
        this.#registered[kind] = text;
      }
    } else {
      try {
        await invoke(unregister);
        this.#registered[kind] = null;
      } catch (error) {
        // Clearing goes on: the file is emptied even when the core refused.
        console.error(`Failed to unregister ${label} "${this.#registered[kind] ?? ""}":`, error);
      }
    }
    await this.#persist(kind, shortcut);
  }

  async #persist(kind: Kind, shortcut: string | null): Promise<void> {
    const store = await this.getStore();
    if (isBlank(shortcut)) await store.delete(kind);
    else await store.set(kind, shortcut);
    await store.save();
  }
}
