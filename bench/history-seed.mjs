#!/usr/bin/env node
// Makes, once, the run histories the benchmarks read: 10^3, 10^5 and 10^6 runs
// (bench/seed-history.sql) in data folders under <build>/bench-history, outside
// the repository. Each is created and migrated by morvantix-headless, filled by
// the sqlite3 shell, marked past onboarding, and started once more so that the
// program's start-up makes its statistics indexes (that first start is timed)
// and its word counter counts every run before the program is stopped. A seed is made again when the seeding text changed or after
// 7 days: its runs end at the moment it was made, and "today" and "week" need
// runs of their own.
//
// usage: node bench/history-seed.mjs [build folder]   (default: build;
//        MORVANTIX_HISTORY_SIZES=1000,1000000 takes only those sizes)
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { startCore, stopCore } from "../tests/browser/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const HISTORY_SIZES = [1_000, 100_000, 1_000_000];
const maxAgeMs = 7 * 24 * 3600 * 1000;

export const dataFolder = (home) => join(home, "data", "com.quendarro.morvantix");
export const databaseOf = (home) => join(dataFolder(home), "morvantix.db");

// Starts morvantix-headless on the home and gives the milliseconds until its
// bridge line (and, with `untilCounted`, until its word counter has counted
// every run), then ends it by its process id.
async function startOnce(headless, home, timeoutMs, untilCounted = false) {
  const started = performance.now();
  const core = startCore(headless, home, timeoutMs);
  try {
    await core.ready;
    const ready = performance.now() - started;
    while (untilCounted && !counted(databaseOf(home))) {
      if (performance.now() - started > timeoutMs) throw new Error("the word counter did not finish");
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    return ready;
  } catch (error) {
    throw new Error(`${error.message}: ${core.output.slice(-5).join(" / ")}`);
  } finally {
    await stopCore(core.child);
  }
}

// Whether the program's word table holds every run's counts.
function counted(database) {
  const query = ".timeout 5000\nSELECT EXISTS (SELECT 1 FROM sqlite_master WHERE name = 'prompt_run_words') " +
    "AND NOT EXISTS (SELECT 1 FROM prompt_run_words WHERE input_words IS NULL);";
  return sqlite(database, query).trim() === "1";
}

function sqlite(database, input) {
  const done = spawnSync("sqlite3", [database], { input, encoding: "utf8", maxBuffer: 1 << 26 });
  if (done.status !== 0) throw new Error(`sqlite3 failed: ${done.stderr}`);
  return done.stdout;
}

async function seed(headless, folder, runs, digest) {
  rmSync(folder, { recursive: true, force: true });
  const home = join(folder, "home");
  mkdirSync(home, { recursive: true });
  await startOnce(headless, home, 60_000);
  const filling = performance.now();
  sqlite(databaseOf(home), readFileSync(join(here, "seed-history.sql"), "utf8").replaceAll("RUNS", String(runs)));
  const filled = performance.now() - filling;
  const settingsFile = join(dataFolder(home), "settings.json");
  const settings = existsSync(settingsFile) ? JSON.parse(readFileSync(settingsFile, "utf8")) : {};
  settings.onboarding = { completed: true, currentStep: "complete" };
  writeFileSync(settingsFile, JSON.stringify(settings, null, 2));
  const firstStart = await startOnce(headless, home, 30 * 60_000, true);
  sqlite(databaseOf(home), "PRAGMA wal_checkpoint(TRUNCATE);");
  writeFileSync(join(folder, "seeded.json"), JSON.stringify({ runs, digest, madeAt: Date.now() }));
  console.log(
    `history seed of ${runs} runs: filled by sqlite3 in ${(filled / 1000).toFixed(1)} s; ` +
      `the first start over it (statistics indexes made, words counted behind it) to the bridge line: ${(firstStart / 1000).toFixed(1)} s`,
  );
}

// The seeded homes, made where missing or outdated: [{runs, home, database}].
export async function seededHistories(build) {
  const headless = join(build, "src", "morvantix-headless");
  const digest = createHash("sha256").update(readFileSync(join(here, "seed-history.sql"))).digest("hex");
  const histories = [];
  const sizes = process.env.MORVANTIX_HISTORY_SIZES?.split(",").map(Number) ?? HISTORY_SIZES;
  for (const runs of sizes) {
    const folder = join(build, "bench-history", String(runs));
    const markFile = join(folder, "seeded.json");
    const mark = existsSync(markFile) ? JSON.parse(readFileSync(markFile, "utf8")) : null;
    if (!mark || mark.digest !== digest || Date.now() - mark.madeAt > maxAgeMs) await seed(headless, folder, runs, digest);
    const home = join(folder, "home");
    histories.push({ runs, home, database: databaseOf(home) });
  }
  return histories;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const build = resolve(process.argv[2] ?? join(here, "..", "build"));
  for (const { runs, database } of await seededHistories(build)) console.log(`history of ${runs} runs: ${database}`);
}
