import { invoke } from "../ipc.ts";

// The program's version text, e.g. "2.0.0".
export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}
