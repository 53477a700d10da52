// The accessibility permission that capturing selected text needs; on Linux
// the service always reports it granted.
import { invoke } from "../ipc.ts";

export function checkAccessibilityPermission(): Promise<boolean> {
  return invoke<boolean>("plugin:macos-permissions|check_accessibility_permission");
}

// The outcome shows in the next check.
export async function requestAccessibilityPermission(): Promise<void> {
  await invoke("plugin:macos-permissions|request_accessibility_permission");
}
