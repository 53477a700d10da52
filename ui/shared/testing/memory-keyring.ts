// The credential store held in memory and answered as the core's keyring
// service answers, for the fake core of the page tests. `failing` names the
// operations ("get", "set", "delete") that refuse, with their error text.
import { core } from "./fake-core.ts";

export type Secrets = Record<string, string>; // "service/account" -> secret
export type KeyringFailures = Partial<Record<"get" | "set" | "delete", string>>;

export function serveKeyring(secrets: Secrets = {}, failing: KeyringFailures = {}): Secrets {
  const previous = core.script;
  core.script = (cmd, args) => {
    const operation = /^plugin:keyring\|(get|set|delete)_password$/.exec(cmd)?.[1] as keyof KeyringFailures | undefined;
    if (!operation) return previous(cmd, args);
    if (failing[operation]) throw failing[operation];
    const entry = `${String(args.service)}/${String(args.account)}`;
    if (operation === "get") return Object.hasOwn(secrets, entry) ? secrets[entry] : null;
    if (operation === "set") secrets[entry] = String(args.password);
    else delete secrets[entry];
    return null;
  };
  return secrets;
}
