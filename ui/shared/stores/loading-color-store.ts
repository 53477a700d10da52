// loading-color.json: the colour of the prompt window's loading border. Other
// windows learn of a change through the store service's change notification.
import type { UnlistenFn } from "../store.ts";
import { StoreOpener } from "./store-opener.ts";

export type LoadingColorMode = "fixed" | "rainbow" | "random";

export interface LoadingColorConfig {
  mode: LoadingColorMode;
  hue: number;
}

export const LOADING_COLOR_MODES: readonly LoadingColorMode[] = ["fixed", "rainbow", "random"];
export const DEFAULT_LOADING_COLOR: Readonly<LoadingColorConfig> = Object.freeze({ mode: "fixed", hue: 270 });

export class LoadingColorStore {
  static #instance: LoadingColorStore | undefined;
  // A failed open is forgotten: the next call tries again.
  readonly #opener = new StoreOpener("loading-color.json", { config: { ...DEFAULT_LOADING_COLOR } }, "retry");

  static getInstance(): LoadingColorStore {
    LoadingColorStore.#instance ??= new LoadingColorStore();
    return LoadingColorStore.#instance;
  }

  async getConfig(): Promise<LoadingColorConfig> {
    const store = await this.#opener.open();
    return (await store.get<LoadingColorConfig>("config")) ?? { ...DEFAULT_LOADING_COLOR };
  }

  async setConfig(config: LoadingColorConfig): Promise<void> {
    const store = await this.#opener.open();
    await store.set("config", config);
    await store.save();
  }

  // Every change of "config", from any window or the core; a deleted key gives the default.
  async onConfigChange(callback: (config: LoadingColorConfig) => void): Promise<UnlistenFn> {
    const store = await this.#opener.open();
    return store.onKeyChange<LoadingColorConfig>("config", (value) => callback(value ?? { ...DEFAULT_LOADING_COLOR }));
  }
}
