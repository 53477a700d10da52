// The OS credential store: one secret per service and account name.
import { invoke } from "./ipc.ts";

// null when there is no such entry.
export function getPassword(service: string, account: string): Promise<string | null> {
  return invoke<string | null>("plugin:keyring|get_password", { service, account });
}

export async function setPassword(service: string, account: string, password: string): Promise<void> {
  await invoke<null>("plugin:keyring|set_password", { service, account, password });
}

export async function deletePassword(service: string, account: string): Promise<void> {
  await invoke<null>("plugin:keyring|delete_password", { service, account });
}
