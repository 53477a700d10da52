// What the browser tests and the page benchmark share: Debian's Chromium
// through playwright-core, morvantix-headless started on a private home with
// its bridge line read, the control endpoint, and the checks' bookkeeping.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
// playwright-core is one of the pages' own dev dependencies.
export const { chromium } = createRequire(join(here, "../../ui/package.json"))("playwright-core");

export const chromiumPath = "/usr/bin/chromium";
export const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  "--disable-sync",
  "--disable-quic",
  "--disable-dev-shm-usage",
  // The program's web view lets a page play sound without a gesture; a run
  // started by a shortcut has none, so the completion sound would be refused.
  "--autoplay-policy=no-user-gesture-required",
];

const startTimeoutMs = 30_000;

// --- checks -------------------------------------------------------------------

// One line per check ("ok - …" / "not ok - …"); `summary` prints the count and
// gives the exit code.
export function createChecks() {
  const results = [];
  return {
    results,
    async check(name, body) {
      try {
        await body();
        results.push({ name, ok: true });
        console.log(`ok - ${name}`);
        return true;
      } catch (error) {
        results.push({ name, ok: false });
        console.log(`not ok - ${name}\n    ${String(error?.stack ?? error).split("\n").join("\n    ")}`);
        return false;
      }
    },
    summary() {
      const passed = results.filter((result) => result.ok).length;
      const failed = results.length - passed;
      console.log(`${passed} passed, ${failed} failed`);
      return failed === 0 && results.length > 0 ? 0 : 1;
    },
  };
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// JSON text with the keys of every object sorted: the core writes keys in its own order.
export function canonical(value) {
  return JSON.stringify(value, (_key, inner) =>
    inner && typeof inner === "object" && !Array.isArray(inner)
      ? Object.fromEntries(Object.entries(inner).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
      : inner,
  );
}

export function equal(actual, expected, what) {
  const a = canonical(actual);
  const e = canonical(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

// The bound of a stuck program: a busy machine takes seconds for what an idle one does at once.
export const stuckMs = 60_000;

// What a probe of `eventually` saw when its outcome was not there yet: the
// failure reports it, as a bare false would say nothing.
class NotYet {
  constructor(saw) {
    this.saw = saw;
  }
}
export const notYet = (saw) => new NotYet(saw);

const describe = (value) => {
  if (value instanceof NotYet) return describe(value.saw);
  if (value instanceof Error) return value.message;
  if (value === undefined) return "undefined";
  return typeof value === "string" ? value : canonical(value);
};

// Polls the probe every 50 ms until it gives a true value (which it returns),
// failing once timeoutMs have passed (by default the bound of a stuck program)
// with the wait's name, how long it waited and what the probe saw last: its
// value, the error it threw, or what it gave as notYet(…).
export async function eventually(probe, what, timeoutMs = stuckMs) {
  const started = Date.now();
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last && !(last instanceof NotYet)) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() - started > timeoutMs)
      throw new Error(`the wait for ${what} ran out after ${((Date.now() - started) / 1000).toFixed(1)} s; it last saw: ${describe(last)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// --- the core -----------------------------------------------------------------

// Starts the program with every XDG folder inside `home` (a private
// single-instance socket included). `ready` resolves with {base, token} once
// the bridge line is printed (within `timeoutMs`); `output` keeps the last lines
// for a failure report.
// `zone`: the time zone the core runs in (its SQL's 'localtime'), that of the
// pages' browser context, so that both see the same day at every hour.
export function startCore(executable, home, timeoutMs = startTimeoutMs, zone = undefined) {
  for (const dir of ["data", "config", "cache", "runtime"]) mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
  const child = spawn(executable, [], {
    env: {
      ...process.env,
      ...(zone ? { TZ: zone } : {}),
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_RUNTIME_DIR: join(home, "runtime"),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const output = [];
  const remember = (line) => {
    output.push(line);
    if (output.length > 200) output.shift();
  };
  createInterface({ input: child.stderr }).on("line", (line) => remember(`stderr: ${line}`));
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no bridge line within ${timeoutMs} ms`)), timeoutMs);
    createInterface({ input: child.stdout }).on("line", (line) => {
      remember(`stdout: ${line}`);
      const match = /^bridge (http:\/\/127\.0\.0\.1:\d+\/) token=(\S+)$/.exec(line);
      if (!match) return;
      clearTimeout(timer);
      resolve({ base: match[1], token: match[2] });
    });
    child.on("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`morvantix-headless ended before it was ready (code ${code}, signal ${signal})`));
    });
  });
  return { child, ready, output };
}

// Ends the program by its own process id: SIGTERM, then SIGKILL after 5 s.
export function stopCore(child) {
  if (!child.pid || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const force = setTimeout(() => process.kill(child.pid, "SIGKILL"), 5_000);
    child.once("exit", () => {
      clearTimeout(force);
      resolve();
    });
    process.kill(child.pid, "SIGTERM");
  });
}

// The address of one of the embedded pages as the program's own windows would
// open it: the start token rides on the page's URL, and the page hands it to
// the bridge when it connects (without it the bridge refuses the page).
export function pageUrl(bridge, file, query = {}) {
  const url = new URL(file, bridge.base);
  for (const [key, value] of Object.entries(query)) url.searchParams.set(key, value);
  url.searchParams.set("token", bridge.token);
  return url.href;
}

// A control-endpoint route: GET without a body, POST with one; the JSON answer.
export async function control(bridge, route, body) {
  const response = await fetch(new URL(`__control/${route}`, bridge.base), {
    method: body === undefined ? "GET" : "POST",
    headers: { Authorization: `Bearer ${bridge.token}`, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  expect(response.status === 200, `control ${route} answered HTTP ${response.status}`);
  return response.json();
}

// A call as the main window's page would make it; the ok value, or a throw with the error text.
export async function invokeAsMain(bridge, cmd, args) {
  const reply = await control(bridge, "invoke", { label: "main", cmd, args });
  if ("err" in reply) throw new Error(`${cmd}: ${reply.err}`);
  return reply.ok;
}

// Runs written into the history as the prompt window writes them; the database handle.
export async function seedRuns(bridge, runs) {
  const db = await invokeAsMain(bridge, "plugin:sql|load", { db: "sqlite:morvantix.db" });
  for (const run of runs)
    await invokeAsMain(bridge, "plugin:sql|execute", {
      db,
      query:
        "INSERT INTO prompt_runs (id, prompt_id, prompt_name, prompt_text, input_text, result_text, provider, model, " +
        "tokens_total, tokens_input, tokens_output, duration_ms, ttft_ms, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, NULL, $13)",
      values: [run.id, run.promptId, run.promptName, run.promptText, run.inputText, run.resultText, run.provider, run.model, ...run.tokens, run.durationMs, run.createdAt],
    });
  return db;
}

// One run: morvantix-headless on a fresh home (the check "morvantix-headless
// prints its bridge line" first), then Chromium with the given context options;
// `body({bridge, context, home})` runs the checks. `prepare(dataDir)`, when
// given, writes into the program's data folder before the program starts.
// Everything is stopped and removed afterwards; past `timeoutMs` the whole
// process ends as failed.
export async function withCoreAndBrowser({ check, executable, stem, timeoutMs, contextOptions, prepare }, body) {
  const root = mkdtempSync(join(tmpdir(), stem));
  const home = join(root, "home");
  if (prepare) {
    const dataDir = join(home, "data", "com.quendarro.morvantix");
    mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    prepare(dataDir);
  }
  const core = startCore(executable, home, startTimeoutMs, contextOptions?.timezoneId);
  let context;
  const watchdog = setTimeout(() => {
    console.log(`not ok - the run took longer than ${timeoutMs} ms`);
    process.kill(core.child.pid, "SIGKILL");
    process.exit(1);
  }, timeoutMs);
  try {
    let bridge;
    await check("morvantix-headless prints its bridge line", async () => {
      bridge = await core.ready;
    });
    if (!bridge) {
      console.log(core.output.map((line) => `    ${line}`).join("\n"));
      return;
    }
    context = await chromium.launchPersistentContext(join(root, "chromium"), {
      executablePath: chromiumPath,
      headless: true,
      args: chromiumArgs,
      ...contextOptions,
    });
    await body({ bridge, context, home });
  } finally {
    clearTimeout(watchdog);
    await context?.close().catch(() => undefined);
    await stopCore(core.child);
    rmSync(root, { recursive: true, force: true });
  }
}

// The end of a browser test file run as a program: the headless program named on
// the command line (or in MORVANTIX_HEADLESS), screenshots in the folder given or
// beside it, then the summary and its exit code.
export async function runAsMain(name, { results, summary }, run) {
  const executable = process.argv[2] ?? process.env.MORVANTIX_HEADLESS;
  if (!executable) {
    console.error(`usage: ${name} <morvantix-headless> [screenshot folder]`);
    process.exit(2);
  }
  const shots = process.argv[3] ?? join(dirname(executable), "screenshots");
  try {
    await run(executable, shots);
  } catch (error) {
    results.push({ name: "run", ok: false });
    console.log(`not ok - the run failed: ${error?.stack ?? error}`);
  }
  const code = summary();
  console.log(`screenshots: ${shots}`);
  process.exit(code);
}
