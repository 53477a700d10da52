// What another window asks of the main window: to come forward with its
// settings open at the API key section.
import { emit } from "./event.ts";
import { invoke } from "./ipc.ts";

export const NAVIGATE_TO_API_KEYS_EVENT = "navigate-to-api-keys";

export async function openApiKeySettings(): Promise<void> {
  await invoke<null>("show_main_window");
  await emit(NAVIGATE_TO_API_KEYS_EVENT);
}
