#!/usr/bin/env node
// Prints how the main window's history and statistics pages behave over a
// large history (bench/large-history.sql: 10^6 runs, 500 prompts) in Chromium
// against morvantix-headless: the history from its sidebar entry to the first
// rows drawn, scrolling until run 10,000 is loaded, and each statistics period
// from its choice to its figures shown. Figures only; nothing passes or fails.
//
// usage: node bench/library_pages.mjs [build folder]   (default: build)
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, chromiumArgs, chromiumPath, invokeAsMain, pageUrl, startCore, stopCore } from "../tests/browser/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? join(here, "..", "build"));
const headless = join(build, "src", "morvantix-headless");
const rowStepPx = 104;

const root = mkdtempSync(join(tmpdir(), "morvantix-library-bench-"));
const home = join(root, "home");
const core = startCore(headless, home);
let browser;
try {
  const bridge = await core.ready;
  await invokeAsMain(bridge, "plugin:sql|load", { db: "sqlite:morvantix.db" });
  await invokeAsMain(bridge, "plugin:store|load", { path: "settings.json" });
  await invokeAsMain(bridge, "plugin:store|set", { path: "settings.json", key: "onboarding", value: { completed: true, currentStep: "complete" } });
  const started = performance.now();
  const filled = spawnSync("sqlite3", [join(home, "data", "com.quendarro.morvantix", "morvantix.db")], {
    input: readFileSync(join(here, "large-history.sql"), "utf8"),
    encoding: "utf8",
  });
  if (filled.status !== 0) throw new Error(`filling the database failed: ${filled.stderr}`);
  console.log(`library pages over 10^6 runs and 500 prompts (filled in ${Math.round(performance.now() - started)} ms)`);

  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 }, locale: "en-US" });
  await page.goto(pageUrl(bridge, "index.html"));
  await page.getByRole("heading", { level: 1, name: "Prompts" }).waitFor({ timeout: 30_000 });
  await page.getByTestId("prompt-row").first().waitFor({ timeout: 30_000 });
  const sidebar = (name) => page.locator("aside").getByRole("button", { name, exact: true });
  const timed = async (action, until) => {
    const start = performance.now();
    await action();
    await until();
    return performance.now() - start;
  };

  for (const round of [1, 2, 3]) {
    const ms = await timed(
      () => sidebar("History").click(),
      () => page.getByTestId("run-row").first().waitFor({ timeout: 60_000 }),
    );
    console.log(`  history, sidebar entry to the first rows drawn (round ${round}): ${ms.toFixed(0)} ms`);
    await sidebar("Prompts").click();
  }

  await sidebar("History").click();
  await page.getByTestId("run-row").first().waitFor({ timeout: 60_000 });
  const scrolled = await page.evaluate(async ({ target, step }) => {
    const list = document.querySelector('[data-testid="history-list"]');
    const start = performance.now();
    while (list.firstElementChild.offsetHeight / step < target + 1 && performance.now() - start < 300_000) {
      list.scrollTop = list.scrollHeight;
      await new Promise((resolve) => setTimeout(resolve, 0));
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    return { ms: performance.now() - start, rows: Math.floor(list.firstElementChild.offsetHeight / step) };
  }, { target: 10_000, step: rowStepPx });
  console.log(`  history, scrolling until run 10,000 is loaded (${scrolled.rows} rows): ${scrolled.ms.toFixed(0)} ms`);

  const loading = () => page.getByText("Loading statistics...").waitFor({ state: "detached", timeout: 300_000 });
  const shown = () => page.getByRole("heading", { level: 1, name: "Statistics" }).waitFor({ timeout: 300_000 });
  const opened = await timed(() => sidebar("Statistics").click(), async () => {
    await shown();
    await loading();
  });
  console.log(`  statistics, sidebar entry to the figures of "all": ${opened.toFixed(0)} ms`);
  for (const [tab, period] of [["Today", "today"], ["Last 7 Days", "week"], ["Last 30 Days", "month"]]) {
    const ms = await timed(() => page.getByRole("tab", { name: tab }).click(), async () => {
      await page.getByRole("tab", { name: tab, selected: true }).waitFor();
      await loading();
    });
    console.log(`  statistics, choosing "${period}" to its figures shown: ${ms.toFixed(0)} ms`);
  }
} catch (error) {
  console.log(`library pages bench failed: ${error?.stack ?? error}`);
  console.log(core.output.slice(-20).join("\n"));
} finally {
  await browser?.close().catch(() => undefined);
  await stopCore(core.child);
  rmSync(root, { recursive: true, force: true });
}
