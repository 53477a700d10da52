import { describe, expect, it, vi } from "vitest";
import { core } from "../testing/fake-core.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { getDatabase } = await import("./database.ts");

describe("getDatabase", () => {
  it("makes one load for concurrent first callers and tries again after a failed one", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    core.script = () => {
      throw "database is locked";
    };
    const failed = await Promise.allSettled([getDatabase(), getDatabase()]);
    expect(failed.map((outcome) => outcome.status)).toEqual(["rejected", "rejected"]);
    expect(error).toHaveBeenCalledWith("Failed to load database:", "database is locked");

    core.script = () => "sqlite:morvantix.db";
    const [first, second] = await Promise.all([getDatabase(), getDatabase()]);
    expect(first).toBe(second);
    expect(await getDatabase()).toBe(first);
    expect(core.calls.map((call) => call.cmd)).toEqual(["plugin:sql|load", "plugin:sql|load"]);
  });
});
