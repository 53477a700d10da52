// Hands addresses and files to the system's default programs.
import { invoke } from "./ipc.ts";

// Only the schemes the window is granted (http, https, mailto, tel) are opened.
export async function openUrl(url: string | URL): Promise<void> {
  await invoke<null>("plugin:opener|open_url", { url: String(url) });
}

export async function openPath(path: string): Promise<void> {
  await invoke<null>("plugin:opener|open_path", { path });
}

export async function revealItemInDir(path: string): Promise<void> {
  await invoke<null>("plugin:opener|reveal_item_in_dir", { path });
}
