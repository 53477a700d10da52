// Store files held in memory and answered as the core's store service answers,
// for the fake core of the page tests. A file named in `failing` refuses every
// call with the text given for it.
import { core } from "../../testing/fake-core.ts";

export type Documents = Record<string, Record<string, unknown>>;

export function serveDocuments(files: Documents = {}, failing: Record<string, string> = {}): Documents {
  const previous = core.script;
  core.script = (cmd, args) => {
    if (!cmd.startsWith("plugin:store|")) return previous(cmd, args);
    const path = String(args.path);
    if (failing[path]) throw failing[path];
    const file = (files[path] ??= {});
    const key = String(args.key);
    switch (cmd) {
      case "plugin:store|load":
        return path;
      case "plugin:store|get":
        return Object.hasOwn(file, key) ? file[key] : null;
      case "plugin:store|set":
        file[key] = args.value;
        return null;
      case "plugin:store|delete": {
        const had = Object.hasOwn(file, key);
        delete file[key];
        return had;
      }
      case "plugin:store|entries":
        return Object.entries(file);
      case "plugin:store|save":
        return null;
      default:
        throw `unexpected ${cmd}`;
    }
  };
  return files;
}

export const writes = () => core.calls.filter((call) => /\|(set|delete|save)$/.test(call.cmd));
