// The real core for the data services' tests: morvantix-headless (named by
// MORVANTIX_HEADLESS) on a private home, its commands called as the main
// window's page calls them, through the control endpoint.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { control, startCore, stopCore, type Bridge } from "../../../tests/browser/harness.mjs";

let bridge: Bridge | undefined;

export interface HeadlessCore {
  databaseFile: string;
  // Ends the program and starts it again on the same data, as a new session does.
  restart(): Promise<void>;
  stop(): Promise<void>;
}

async function started(executable: string, home: string) {
  const core = startCore(executable, home);
  try {
    bridge = await core.ready;
  } catch (error) {
    await stopCore(core.child);
    throw new Error(`${String(error)}\n${core.output.join("\n")}`);
  }
  return core;
}

// On a private home that is removed afterwards, or on the given one (a
// benchmark's seeded history), which is kept.
export async function startHeadlessCore(existingHome?: string): Promise<HeadlessCore> {
  const executable = process.env.MORVANTIX_HEADLESS;
  if (!executable) throw new Error("MORVANTIX_HEADLESS must name the morvantix-headless executable");
  const root = existingHome ? undefined : mkdtempSync(join(tmpdir(), "morvantix-data-"));
  const home = existingHome ?? join(root!, "home");
  const removeRoot = () => root && rmSync(root, { recursive: true, force: true });
  let core: Awaited<ReturnType<typeof started>>;
  try {
    core = await started(executable, home);
  } catch (error) {
    removeRoot();
    throw error;
  }
  return {
    databaseFile: join(home, "data", "com.quendarro.morvantix", "morvantix.db"),
    async restart() {
      bridge = undefined;
      await stopCore(core.child);
      core = await started(executable, home);
    },
    async stop() {
      bridge = undefined;
      await stopCore(core.child);
      removeRoot();
    },
  };
}

// A call as the main window's page makes it: the ok value, or a rejection with the core's text.
export async function invokeAsMain<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  if (!bridge) throw new Error("the headless core is not running");
  const reply = await control(bridge, "invoke", { label: "main", cmd, args: args ?? {} });
  if ("err" in reply) throw reply.err;
  return reply.ok as T;
}

// The tray's prompt items in menu order: [id, text] of each "prompt_…" entry.
export async function trayPromptItems(): Promise<[string, string][]> {
  if (!bridge) throw new Error("the headless core is not running");
  const items: [string, string][] = [];
  const walk = (entries: { id?: string; text?: string; entries?: unknown[] }[]) => {
    for (const entry of entries) {
      if (entry.id?.startsWith("prompt_")) items.push([entry.id, entry.text ?? ""]);
      if (entry.entries) walk(entry.entries as typeof entries);
    }
  };
  walk((await control(bridge, "tray")).main?.menu ?? []);
  return items;
}

// The module that stands for ../ipc.ts: every call goes to the real core.
export function ipcModule() {
  return { invoke: invokeAsMain };
}

// Another process holding the database's write lock (the sqlite3 shell inside
// BEGIN IMMEDIATE) until release() is called.
export async function holdWriteLock(databaseFile: string): Promise<{ release(): Promise<void> }> {
  const shell = spawn("sqlite3", [databaseFile], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: shell.stdout! });
  const locked = new Promise<void>((resolve, reject) => {
    lines.on("line", (line) => line === "locked" && resolve());
    shell.once("error", reject);
    shell.once("exit", (code) => reject(new Error(`sqlite3 ended with ${code} before it held the lock`)));
  });
  shell.stdin!.write("BEGIN IMMEDIATE;\nSELECT 'locked';\n");
  await locked;
  return {
    release: () =>
      new Promise<void>((resolve) => {
        const force = setTimeout(() => shell.pid && process.kill(shell.pid, "SIGKILL"), 5_000);
        shell.once("exit", () => {
          clearTimeout(force);
          resolve();
        });
        shell.stdin!.end("ROLLBACK;\n.quit\n");
      }),
  };
}
