import { beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "./testing/fake-core.ts";

vi.mock("./ipc.ts", async () => (await import("./testing/fake-core.ts")).ipcModule());

const { Database } = await import("./sql.ts");
const keyring = await import("./keyring.ts");
const autostart = await import("./autostart.ts");
const opener = await import("./opener.ts");

beforeEach(() => core.reset());

describe("Database", () => {
  it("loads the preloaded URL and names it in every statement", async () => {
    core.script = (cmd) =>
      ({
        "plugin:sql|load": "sqlite:morvantix.db",
        "plugin:sql|select": [{ id: "a", n: 1 }],
        "plugin:sql|execute": { rowsAffected: 2, lastInsertId: 7 },
        "plugin:sql|close": true,
      })[cmd];
    const db = await Database.load("sqlite:morvantix.db");
    await expect(db.select("SELECT id, n FROM t WHERE id = $1", ["a"])).resolves.toEqual([{ id: "a", n: 1 }]);
    await expect(db.execute("DELETE FROM t")).resolves.toEqual({ rowsAffected: 2, lastInsertId: 7 });
    await expect(db.close()).resolves.toBe(true);
    expect(core.calls).toEqual([
      { cmd: "plugin:sql|load", args: { db: "sqlite:morvantix.db" } },
      { cmd: "plugin:sql|select", args: { db: "sqlite:morvantix.db", query: "SELECT id, n FROM t WHERE id = $1", values: ["a"] } },
      { cmd: "plugin:sql|execute", args: { db: "sqlite:morvantix.db", query: "DELETE FROM t", values: [] } },
      { cmd: "plugin:sql|close", args: { db: "sqlite:morvantix.db" } },
    ]);
  });

  it("passes the core's error on", async () => {
    core.script = (cmd) => {
      if (cmd === "plugin:sql|load") return "sqlite:morvantix.db";
      throw "error returned from database: (code: 1) no such table: t";
    };
    const db = await Database.load("sqlite:morvantix.db");
    await expect(db.select("SELECT * FROM t")).rejects.toBe("error returned from database: (code: 1) no such table: t");
  });
});

describe("thin services", () => {
  it.each([
    ["getPassword", () => keyring.getPassword("openai", "morvantix"), "plugin:keyring|get_password", { service: "openai", account: "morvantix" }, "sk-1", "sk-1"],
    ["getPassword of a missing entry", () => keyring.getPassword("openrouter", "morvantix"), "plugin:keyring|get_password", { service: "openrouter", account: "morvantix" }, null, null],
    ["setPassword", () => keyring.setPassword("openai", "morvantix", "sk-2"), "plugin:keyring|set_password", { service: "openai", account: "morvantix", password: "sk-2" }, null, undefined],
    ["deletePassword", () => keyring.deletePassword("openai", "morvantix"), "plugin:keyring|delete_password", { service: "openai", account: "morvantix" }, null, undefined],
    ["enable", () => autostart.enable(), "plugin:autostart|enable", undefined, null, undefined],
    ["disable", () => autostart.disable(), "plugin:autostart|disable", undefined, null, undefined],
    ["isEnabled", () => autostart.isEnabled(), "plugin:autostart|is_enabled", undefined, true, true],
    ["openUrl", () => opener.openUrl(new URL("https://example.com/a?b")), "plugin:opener|open_url", { url: "https://example.com/a?b" }, null, undefined],
    ["openPath", () => opener.openPath("/tmp/x"), "plugin:opener|open_path", { path: "/tmp/x" }, null, undefined],
    ["revealItemInDir", () => opener.revealItemInDir("/tmp/x"), "plugin:opener|reveal_item_in_dir", { path: "/tmp/x" }, null, undefined],
  ] as const)("%s", async (_name, run, cmd, args, answer, expected) => {
    core.script = () => answer;
    await expect(run()).resolves.toEqual(expected);
    expect(core.calls).toEqual([args === undefined ? { cmd } : { cmd, args }]);
  });
});
