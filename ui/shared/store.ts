// The key-value store service: one JSON document per file name in the data
// folder, shared by the core and every window. Each change is announced to
// every window as "store://change".
import { invoke, listen, type UnlistenFn } from "./ipc.ts";

export type { UnlistenFn } from "./ipc.ts";

export const STORE_CHANGE_EVENT = "store://change";

export interface StoreOptions {
  // What a read gives for a key the file does not hold; never written to the file.
  defaults?: Record<string, unknown>;
}

// The core's announcement of one changed key.
interface StoreChange {
  path: string;
  key: string;
  value: unknown;
  exists: boolean;
}

function isStoreChange(value: unknown): value is StoreChange {
  if (typeof value !== "object" || value === null) return false;
  const change = value as Record<string, unknown>;
  return typeof change.path === "string" && typeof change.key === "string" && typeof change.exists === "boolean";
}

const command = (name: string) => `plugin:store|${name}`;

export class Store {
  readonly path: string;
  readonly #defaults: Record<string, unknown>;

  private constructor(path: string, defaults: Record<string, unknown>) {
    this.path = path;
    this.#defaults = defaults;
  }

  // Opens the file (a missing file is an empty document); the core keeps one
  // document per file name, so every handle of a name sees the same values.
  static async load(path: string, options: StoreOptions = {}): Promise<Store> {
    const loaded = await invoke<string>(command("load"), { path });
    return new Store(loaded, { ...options.defaults });
  }

  // A handle of a file that this process has already opened, or null.
  static async get(path: string): Promise<Store | null> {
    const found = await invoke<string | null>(command("get_store"), { path });
    return found === null ? null : new Store(found, {});
  }

  // The core answers null for a missing key, so a stored null reads as absent too.
  async get<T>(key: string): Promise<T | undefined> {
    const value = await invoke<unknown>(command("get"), { path: this.path, key });
    return (value === null ? this.#fallback(key) : value) as T | undefined;
  }

  // Sets the key and saves the file; resolves once the file is written.
  async set(key: string, value: unknown): Promise<void> {
    await invoke<null>(command("set"), { path: this.path, key, value });
  }

  // Removes the key and saves the file; answers whether the key was there.
  delete(key: string): Promise<boolean> {
    return invoke<boolean>(command("delete"), { path: this.path, key });
  }

  has(key: string): Promise<boolean> {
    return invoke<boolean>(command("has"), { path: this.path, key });
  }

  keys(): Promise<string[]> {
    return invoke<string[]>(command("keys"), { path: this.path });
  }

  values<T = unknown>(): Promise<T[]> {
    return invoke<T[]>(command("values"), { path: this.path });
  }

  entries<T = unknown>(): Promise<[string, T][]> {
    return invoke<[string, T][]>(command("entries"), { path: this.path });
  }

  length(): Promise<number> {
    return invoke<number>(command("length"), { path: this.path });
  }

  // Removes every key and saves the file.
  async clear(): Promise<void> {
    await invoke<null>(command("clear"), { path: this.path });
  }

  // Removes every key and saves the file; reads then give the defaults again.
  async reset(): Promise<void> {
    await invoke<null>(command("reset"), { path: this.path });
  }

  // Replaces the document with what the file holds now.
  async reload(): Promise<void> {
    await invoke<null>(command("reload"), { path: this.path });
  }

  async save(): Promise<void> {
    await invoke<null>(command("save"), { path: this.path });
  }

  // Called with the key's new value (its default, or undefined, once removed)
  // after every change of it, from this window, another window or the core.
  onKeyChange<T>(key: string, callback: (value: T | undefined) => void): Promise<UnlistenFn> {
    return this.#listen((change) => {
      if (change.key === key) callback(this.#valueOf(change) as T | undefined);
    });
  }

  // Called after every change of any key of this file.
  onChange(callback: (key: string, value: unknown) => void): Promise<UnlistenFn> {
    return this.#listen((change) => callback(change.key, this.#valueOf(change)));
  }

  #listen(handler: (change: StoreChange) => void): Promise<UnlistenFn> {
    return listen<unknown>(STORE_CHANGE_EVENT, (event) => {
      if (isStoreChange(event.payload) && event.payload.path === this.path) handler(event.payload);
    });
  }

  #valueOf(change: StoreChange): unknown {
    return change.exists && change.value !== null ? change.value : this.#fallback(change.key);
  }

  #fallback(key: string): unknown {
    return Object.hasOwn(this.#defaults, key) ? this.#defaults[key] : undefined;
  }
}

export const loadStore = (path: string, options?: StoreOptions): Promise<Store> => Store.load(path, options);
