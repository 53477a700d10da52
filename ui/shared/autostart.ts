// Launch at login: the core keeps the registration, the pages only ask.
import { invoke } from "./ipc.ts";

export async function enable(): Promise<void> {
  await invoke<null>("plugin:autostart|enable");
}

export async function disable(): Promise<void> {
  await invoke<null>("plugin:autostart|disable");
}

export function isEnabled(): Promise<boolean> {
  return invoke<boolean>("plugin:autostart|is_enabled");
}
