// The update state shared by both windows: the channel rules and the page's
// wrapper of update-state.json, whose "AVAILABLE_UPDATE" the core writes.
import { loadStore, type Store, type UnlistenFn } from "./store.ts";

export type UpdateChannel = "stable" | "beta";

export interface UpdateInfo {
  version: string;
  body: string | null;
  date: string | null;
  channel: string | null;
}

export interface UpdateAvailablePayload {
  update: UpdateInfo;
  isNew: boolean;
}

export const UPDATE_AVAILABLE_EVENT = "update-available";
export const UPDATE_CLEARED_EVENT = "update-cleared";

export function channelFromVersion(version: string): UpdateChannel {
  return version.includes("-") ? "beta" : "stable";
}

export function channelOfUpdate(update: Pick<UpdateInfo, "version" | "channel">): UpdateChannel {
  return update.channel === "beta" || update.channel === "stable" ? update.channel : channelFromVersion(update.version);
}

const AVAILABLE_UPDATE = "AVAILABLE_UPDATE";

export class UpdateStateStore {
  #store: Promise<Store> | undefined;

  // The first call starts the load; the others share it.
  getStore(): Promise<Store> {
    this.#store ??= loadStore("update-state.json").catch((error: unknown) => {
      this.#store = undefined;
      throw error;
    });
    return this.#store;
  }

  async getAvailableUpdate(): Promise<UpdateInfo | null> {
    const store = await this.getStore();
    return (await store.get<UpdateInfo>(AVAILABLE_UPDATE)) ?? null;
  }

  // Deletes the stored update and saves the file.
  async clearUpdate(): Promise<void> {
    const store = await this.getStore();
    await store.delete(AVAILABLE_UPDATE);
    await store.save();
  }

  async onUpdate(callback: (update: UpdateInfo | null) => void): Promise<UnlistenFn> {
    const store = await this.getStore();
    return store.onKeyChange<UpdateInfo>(AVAILABLE_UPDATE, (value) => callback(value ?? null));
  }
}

export const updateStateStore = new UpdateStateStore();

// "5.0": a byte count in MiB with exactly one decimal.
export function megabytes(bytes: number): string {
  return (bytes / (1024 * 1024)).toFixed(1);
}

// The progress bar's fill in per cent, 0 while the size is unknown.
export function progressPercent(downloaded: number, total: number): number {
  return total > 0 ? Math.min(100, (downloaded / total) * 100) : 0;
}
