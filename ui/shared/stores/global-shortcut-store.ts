// global-shortcut.json: the two shortcuts that open the prompt window from
// anywhere. A shortcut is stored only after the core accepted its registration.
import { invoke } from "../ipc.ts";
import { StoreOpener } from "./store-opener.ts";

export type GlobalShortcutKey = "shortcut" | "clipboardShortcut";

const commands: Record<GlobalShortcutKey, { register: string; unregister: string; label: string }> = {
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
  readonly #registered: Record<GlobalShortcutKey, string | null> = { shortcut: null, clipboardShortcut: null };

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

  // Registers a non-blank text (unregisters otherwise), then stores it; a
  // refused registration stores nothing.
  setShortcut(shortcut: string | null): Promise<void> {
    return this.#set("shortcut", shortcut);
  }

  setClipboardShortcut(shortcut: string | null): Promise<void> {
    return this.#set("clipboardShortcut", shortcut);
  }

  registerShortcut(shortcut: string): Promise<void> {
    return this.#register("shortcut", shortcut);
  }

  registerClipboardShortcut(shortcut: string): Promise<void> {
    return this.#register("clipboardShortcut", shortcut);
  }

  unregisterShortcut(): Promise<void> {
    return this.#unregister("shortcut");
  }

  unregisterClipboardShortcut(): Promise<void> {
    return this.#unregister("clipboardShortcut");
  }

  // Sets the key to a non-blank text, else deletes it; then saves the file.
  async persist(key: GlobalShortcutKey, shortcut: string | null): Promise<void> {
    const store = await this.getStore();
    if (isBlank(shortcut)) await store.delete(key);
    else await store.set(key, shortcut);
    await store.save();
  }

  async #read(kind: GlobalShortcutKey): Promise<string | null> {
    const store = await this.getStore();
    const value = await store.get<unknown>(kind);
    return typeof value === "string" && !isBlank(value) ? value : null;
  }

  async #set(kind: GlobalShortcutKey, shortcut: string | null): Promise<void> {
    if (isBlank(shortcut)) await this.#unregister(kind);
    else await this.#register(kind, shortcut as string);
    await this.persist(kind, shortcut);
  }

  // Calls nothing for the text this page registered last.
  async #register(kind: GlobalShortcutKey, shortcut: string): Promise<void> {
    if (shortcut === "" || shortcut === this.#registered[kind]) return;
    const { register, label } = commands[kind];
    try {
      await invoke(register, { shortcut });
    } catch (error) {
      console.error(`Failed to register ${label}:`, error);
      throw error;
    }
    this.#registered[kind] = shortcut;
  }

  // Never fails: clearing goes on, and the file is emptied, even when the core refused.
  async #unregister(kind: GlobalShortcutKey): Promise<void> {
    const { unregister, label } = commands[kind];
    try {
      await invoke(unregister);
      this.#registered[kind] = null;
    } catch (error) {
      console.error(`Failed to unregister ${label} "${this.#registered[kind] ?? ""}":`, error);
    }
  }
}
