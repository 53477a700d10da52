// settings.json: the feature switches the pages read and change. The same file
// holds "onboarding" and "schema_version", which this wrapper never touches.
import { StoreOpener } from "./store-opener.ts";

export interface AppSettings {
  SHOW_DIFF: boolean;
  STREAMING_ENABLED: boolean;
  BETA_CHANNEL_ENABLED: boolean;
  DEBUG_MODE_ENABLED: boolean;
  SOUND_ENABLED: boolean;
  OPENAI_STREAMING_ENABLED: boolean;
}

export type SettingKey = keyof AppSettings;

export const DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze({
  SHOW_DIFF: true,
  STREAMING_ENABLED: true,
  BETA_CHANNEL_ENABLED: false,
  DEBUG_MODE_ENABLED: false,
  SOUND_ENABLED: true,
  OPENAI_STREAMING_ENABLED: true,
});

export function isSettingKey(key: string): key is SettingKey {
  return Object.hasOwn(DEFAULT_SETTINGS, key);
}

export class SettingsStore {
  static #instance: SettingsStore | undefined;
  readonly #opener = new StoreOpener("settings.json", { ...DEFAULT_SETTINGS }, "remember");

  static getInstance(): SettingsStore {
    SettingsStore.#instance ??= new SettingsStore();
    return SettingsStore.#instance;
  }

  // The six defaults, each replaced by the stored value of its key. Values are
  // taken as stored, unchecked: a stored null stays null.
  async getSettings(): Promise<AppSettings> {
    const store = await this.#opener.open();
    const settings: Record<string, unknown> = { ...DEFAULT_SETTINGS };
    for (const [key, value] of await store.entries()) {
      if (isSettingKey(key)) settings[key] = value;
    }
    return settings as unknown as AppSettings;
  }

  async updateSetting(key: string, value: unknown): Promise<void> {
    const store = await this.#opener.open();
    if (!isSettingKey(key)) throw new Error(`Invalid setting key: ${key}`);
    await store.set(key, value);
    await store.save();
  }

  async save(): Promise<void> {
    const store = await this.#opener.open();
    await store.save();
  }
}
