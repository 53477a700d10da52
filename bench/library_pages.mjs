#!/usr/bin/env node
// Prints how the pages that read the run history behave as it grows: over the
// seeded histories of 10^3, 10^5 and 10^6 runs (bench/history-seed.mjs), in
// Chromium against morvantix-headless, the history from its sidebar entry to
// its first rows, the page that holds run 10,000 and each statistics period
// from its choice to all its figures drawn, with the longest main-thread task
// of each; the prompt window from its load to ready at 10^3 and 10^6 runs.
// Beside each, the reference: the same statements run by the sqlite3 shell on
// the same file, plus one call's round trip through the page transport.
// Figures only; nothing passes or fails.
//
// usage: node bench/library_pages.mjs [build folder]   (default: build)
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, chromiumArgs, chromiumPath, pageUrl, startCore, stopCore } from "../tests/browser/harness.mjs";
import { seededHistories } from "./history-seed.mjs";
import { reason, within } from "./within.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? join(here, "..", "build"));
const headless = join(build, "src", "morvantix-headless");
const extension = join(build, "bench", "count_words_extension.so");
const rowStepPx = 104;
const pageRuns = 30;
const deepRun = 10_000;
// A core past this is stopped: the machine is shared, and a page that reads
// every run whole would take it all.
const coreLimitKiB = 3 * 1024 * 1024;

// The very statements the pages send (ui/shared/db/prompt-runs-sql.ts).
const ts = createRequire(join(here, "../ui/package.json"))("typescript");
const sqlSource = readFileSync(join(here, "../ui/shared/db/prompt-runs-sql.ts"), "utf8");
const compiled = ts.transpileModule(sqlSource, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } });
const { RUN_SQL } = await import(`data:text/javascript,${encodeURIComponent(compiled.outputText)}`);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => (value === undefined ? "-" : `${value.toFixed(0)} ms`);
const ratio = (value, reference) => (value === undefined || !reference ? "-" : `${(value / reference).toFixed(2)}x`);

// As the statistics page takes them (ui/shared/hooks/statistics.ts), in local time.
function periodRange(period, now) {
  const day = new Date(now);
  if (period === "today") return [new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime(), now];
  if (period === "week") return [now - 604_800_000, now];
  if (period === "month") return [now - 2_592_000_000, now];
  return [0, now];
}

const literal = (value) => (typeof value === "string" ? `'${value.replaceAll("'", "''")}'` : String(value));

// The sqlite3 shell's time for the statements, each with its values bound, run
// `rounds` times: the median of the rounds' sums, in milliseconds.
function sqliteMs(database, statements, rounds = 3) {
  const lines = [`.load ${extension} sqlite3_extension_init`, ".output /dev/null", ".timer on"];
  for (let round = 0; round < rounds; round++)
    for (const [sql, values = []] of statements) {
      lines.push(".parameter clear");
      values.forEach((value, index) => lines.push(`.parameter set $${index + 1} ${literal(value)}`));
      lines.push(`${sql};`);
    }
  const done = spawnSync("sqlite3", [database], { input: lines.join("\n") + "\n", encoding: "utf8", maxBuffer: 1 << 26 });
  const times = [...done.stdout.matchAll(/Run Time: real ([\d.]+)/g)].map((match) => Number(match[1]) * 1000);
  if (done.status !== 0 || times.length !== rounds * statements.length) throw new Error(`sqlite3 reference failed: ${done.stderr}`);
  const sums = [];
  for (let round = 0; round < rounds; round++)
    sums.push(times.slice(round * statements.length, (round + 1) * statements.length).reduce((a, b) => a + b, 0));
  return median(sums);
}

function sqliteRows(database, sql) {
  const done = spawnSync("sqlite3", ["-json", database, sql], { encoding: "utf8" });
  if (done.status !== 0) throw new Error(`sqlite3 failed: ${done.stderr}`);
  return JSON.parse(done.stdout || "[]");
}

function statisticsStatements(period, now) {
  const [start, end] = periodRange(period, now);
  return [
    [RUN_SQL.version],
    [RUN_SQL.aggregate, [start, end]],
    [RUN_SQL.topPrompts, [start, end, 10]],
    [RUN_SQL.modelBreakdown, [start, end]],
    [RUN_SQL.wordCounts, [start, end]],
    [RUN_SQL.dailyRunCounts, [start, end]],
    [RUN_SQL.rangeEdges, [start, end]],
  ];
}

function residentKiB(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

// Collects the page's long tasks; `longest(from, to)` gives the longest one
// that began in that span of the page's clock.
const watchLongTasks = () => {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: "longtask", buffered: true });
};
const longest = (page, from, to) =>
  page.evaluate(([a, b]) => Math.max(0, ...window.__longTasks.filter((task) => task.start >= a && task.start <= b).map((task) => task.duration)), [from, to]);
const clock = (page) => page.evaluate(() => performance.now());
const epochNow = () => performance.timeOrigin + performance.now();

// One call's round trip over a socket of the page's own kind, opened with the
// start token as the pages open theirs (kept open: the close of a main-window
// connection would drop the page's listeners).
const transportMs = (page, token) =>
  within(60_000, "the transport probe's answers", () =>
    page.evaluate(async (token) => {
      const socket = new WebSocket(`ws://${location.host}/__bridge?label=main&token=${encodeURIComponent(token)}`);
      await new Promise((resolve, reject) => {
        socket.addEventListener("open", resolve, { once: true });
        socket.addEventListener("error", () => reject(new Error("the transport probe's connection was refused")), { once: true });
        socket.addEventListener("close", () => reject(new Error("the transport probe's connection was closed")), { once: true });
      });
      const times = [];
      for (let id = 1; id <= 7; id++) {
        const started = performance.now();
        await new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error(`the transport probe's answer ${id} did not come within 10 s`)), 10_000);
          socket.addEventListener(
            "message",
            () => {
              clearTimeout(timer);
              resolve();
            },
            { once: true },
          );
          socket.send(JSON.stringify({ id, cmd: "plugin:sql|select", args: { db: "sqlite:morvantix.db", query: "SELECT 1" } }));
        });
        times.push(performance.now() - started);
      }
      window.__transportSocket = socket;
      return times.sort((a, b) => a - b)[3];
    }, token),
  );

// From the load of a page until it has had every call it made answered and
// has made none for half a second: the milliseconds to its last answer.
async function loadToReady(browser, url, timeoutMs) {
  const page = await browser.newPage({ viewport: { width: 700, height: 560 } });
  const pending = new Set();
  let last = 0;
  const started = performance.now();
  page.on("websocket", (socket) => {
    socket.on("framesent", ({ payload }) => {
      const message = JSON.parse(String(payload));
      if (message.cmd) pending.add(message.id);
    });
    socket.on("framereceived", ({ payload }) => {
      const message = JSON.parse(String(payload));
      if (message.id === undefined || !pending.delete(message.id)) return;
      last = performance.now();
    });
  });
  try {
    await within(timeoutMs, "the prompt page's load", () => page.goto(url, { waitUntil: "load", timeout: 0 }));
    for (;;) {
      const idleSince = Math.max(last, started);
      if (pending.size === 0 && performance.now() - idleSince > 500) return last - started;
      if (performance.now() - started > timeoutMs) return undefined;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  } finally {
    await page.close();
  }
}

async function measure(browser, { runs, home, database }) {
  const now = Date.now();
  const figures = { runs, reference: {} };
  // The page that holds run 10,000 starts after the last run of the page before it.
  const cursorRun = Math.floor((deepRun - 1) / pageRuns) * pageRuns;
  const [deep] = runs > deepRun ? sqliteRows(database, `SELECT created_at, id FROM prompt_runs ORDER BY created_at DESC, id DESC LIMIT 1 OFFSET ${cursorRun - 1}`) : [];
  figures.reference.firstPage = sqliteMs(database, [[RUN_SQL.version], [RUN_SQL.firstPage, [pageRuns + 1]], [RUN_SQL.count]]);
  if (deep) figures.reference.deepPage = sqliteMs(database, [[RUN_SQL.nextPage, [deep.created_at, deep.id, pageRuns + 1]]]);
  for (const period of ["all", "today", "week", "month"]) figures.reference[period] = sqliteMs(database, statisticsStatements(period, now));
  const [, allEnd] = periodRange("all", now);
  const plan = spawnSync("sqlite3", [database, `EXPLAIN QUERY PLAN ${RUN_SQL.topPrompts.replace("$1", "0").replace("$2", String(allEnd)).replace("$3", "10")}`], {
    encoding: "utf8",
  });
  figures.topPromptsPlan = plan.stdout
    .split("\n")
    .filter((text) => /[A-Z]{4}/.test(text) && !text.startsWith("QUERY PLAN"))
    .map((text) => text.replace(/^[|`\- ]+/, ""))
    .join("; ");

  const core = startCore(headless, home);
  let context = null;
  let stoppedAt = 0;
  const watchdog = setInterval(() => {
    const kib = residentKiB(core.child.pid);
    if (kib <= coreLimitKiB) return;
    stoppedAt = kib;
    process.kill(core.child.pid, "SIGKILL");
  }, 100);
  try {
    const bridge = await within(120_000, "the program's bridge line", () => core.ready);
    context = await browser.newContext({ viewport: { width: 1200, height: 900 }, locale: "en-US" });
    const page = await context.newPage();
    // Every call the page sends, with when it went and when its answer came (ms since 1970, as in the page).
    const calls = [];
    const byId = new Map();
    page.on("websocket", (socket) => {
      socket.on("framesent", ({ payload }) => {
        const message = JSON.parse(String(payload));
        if (!message.cmd) return;
        const call = { query: message.args?.query ?? message.cmd, values: message.args?.values, sentAt: epochNow() };
        calls.push(call);
        byId.set(message.id, call);
      });
      socket.on("framereceived", ({ payload }) => {
        const call = byId.get(JSON.parse(String(payload)).id);
        if (call) call.answeredAt ??= epochNow();
      });
    });
    await page.addInitScript(watchLongTasks);
    await within(120_000, "the main window's prompts page", async () => {
      await page.goto(pageUrl(bridge, "index.html"), { timeout: 0 });
      await page.getByRole("heading", { level: 1, name: "Prompts" }).waitFor({ timeout: 0 });
    });
    figures.transport = await transportMs(page, bridge.token);
    const sidebar = (name) => page.locator("aside").getByRole("button", { name, exact: true });
    const timed = async (what, action, until) => {
      const from = await clock(page);
      const started = performance.now();
      await within(60_000, `${what}: the click`, action);
      await within(600_000, what, until);
      const done = performance.now();
      const longestTask = await longest(page, from, await clock(page));
      return { ms: done - started, longest: longestTask, settle: performance.now() - done };
    };

    const asked = calls.length;
    figures.firstPage = await timed(
      "the history's first rows",
      () => sidebar("History").click({ timeout: 0 }),
      () => page.waitForFunction(() => document.querySelector('[data-testid="run-row"]'), null, { polling: "raf", timeout: 0 }),
    );
    // From the page's first request of the reading (the runs' version) to the rows drawn.
    const reading = calls.slice(asked).filter((call) => [RUN_SQL.version, RUN_SQL.firstPage, RUN_SQL.count].includes(call.query));
    if (reading.length > 0) {
      figures.firstPage.fromRequest = epochNow() - reading[0].sentAt - figures.firstPage.settle;
      figures.firstPage.answer = Math.max(...reading.map((call) => call.answeredAt ?? Infinity)) - reading[0].sentAt;
    }
    if (deep) {
      const from = await clock(page);
      const scrolled = await within(660_000, `the history's rows down to run ${deepRun}`, () => page.evaluate(
        async ({ target, step }) => {
          const list = document.querySelector('[data-testid="history-list"]');
          const rows = () => Math.floor(list.firstElementChild.offsetHeight / step);
          const start = performance.now();
          let drawnAt;
          while (rows() < target + 1 && performance.now() - start < 600_000) {
            list.scrollTop = list.scrollHeight;
            await new Promise((resolve) => requestAnimationFrame(resolve));
            // Drawn: the rows of the page that holds the target run are in the list.
            if (rows() > target) drawnAt = performance.timeOrigin + performance.now();
          }
          return { ms: performance.now() - start, drawnAt, rows: rows() };
        },
        { target: deepRun, step: rowStepPx },
      ));
      figures.scroll = { ms: scrolled.ms, rows: scrolled.rows, longest: await longest(page, from, await clock(page)) };
      // The page's request of the page that holds run 10,000, to its rows drawn.
      const holding = calls.find((call) => call.query === RUN_SQL.nextPage && call.values?.[0] === deep.created_at && call.values?.[1] === deep.id);
      if (holding && scrolled.drawnAt) figures.deepPage = { fromRequest: scrolled.drawnAt - holding.sentAt, answer: holding.answeredAt - holding.sentAt };
    }

    const loading = () => page.getByText("Loading statistics...").waitFor({ state: "detached", timeout: 0 });
    const drawn = async () => {
      await loading();
      await page.getByTestId("stat-value").first().waitFor({ timeout: 0 });
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    };
    figures.all = await timed('the statistics "all"', () => sidebar("Statistics").click({ timeout: 0 }), async () => {
      await page.getByRole("heading", { level: 1, name: "Statistics" }).waitFor({ timeout: 0 });
      await drawn();
    });
    for (const [tab, period] of [["Today", "today"], ["Last 7 Days", "week"], ["Last 30 Days", "month"]])
      figures[period] = await timed(`the statistics "${period}"`, () => page.getByRole("tab", { name: tab }).click({ timeout: 0 }), async () => {
        await page.getByRole("tab", { name: tab, selected: true }).waitFor({ timeout: 0 });
        await drawn();
      });
    await context.close();
    context = null;

    if (runs === 1_000 || runs === 1_000_000) figures.promptReady = await loadToReady(browser, pageUrl(bridge, "prompt.html"), 120_000);
  } catch (error) {
    figures.failed = stoppedAt ? `the core passed ${(stoppedAt / 1024 / 1024).toFixed(1)} GB and was stopped` : reason(error);
  } finally {
    // A wait that gave up leaves its page: closing it ends what still waits there.
    await context?.close().catch(() => undefined);
    clearInterval(watchdog);
    if (stoppedAt) figures.failed ??= `the core passed ${(stoppedAt / 1024 / 1024).toFixed(1)} GB and was stopped`;
    await stopCore(core.child);
  }
  return figures;
}

function report(figures) {
  const { runs, reference, transport } = figures;
  const line = (what, value, referenceMs, extra = "") =>
    console.log(`  ${what}: ${ms(value)}; sqlite3 ${ms(referenceMs)} + transport ${ms(transport)}: ${ratio(value, referenceMs + (transport ?? 0))}${extra}`);
  const task = (phase) => (phase ? `; longest main-thread task ${ms(phase.longest)}` : "");
  console.log(`history and statistics over ${runs} runs (Chromium against morvantix-headless; reference: the same statements in sqlite3)`);
  console.log(`  history, sidebar entry to the first rows drawn: ${ms(figures.firstPage?.ms)}${task(figures.firstPage)}`);
  line("history, first page, its requests to their last answer", figures.firstPage?.answer, reference.firstPage);
  line("history, first page, its first request to the rows drawn", figures.firstPage?.fromRequest, reference.firstPage);
  if (reference.deepPage !== undefined) {
    line(
      `history, the page that holds run ${deepRun}, its request to its answer`,
      figures.deepPage?.answer,
      reference.deepPage,
      `; to its rows drawn ${ms(figures.deepPage?.fromRequest)}`,
    );
    if (figures.scroll) console.log(`  history, scrolling until run ${deepRun} is loaded (${figures.scroll.rows} rows): ${ms(figures.scroll.ms)}${task(figures.scroll)}`);
  }
  for (const period of ["all", "today", "week", "month"])
    line(`statistics "${period}", choice to all figures drawn`, figures[period]?.ms, reference[period], task(figures[period]));
  console.log(`  top prompts' plan in sqlite3: ${figures.topPromptsPlan}`);
  if (runs === 1_000 || runs === 1_000_000) console.log(`  prompt window, load to ready (every call answered): ${figures.promptReady === undefined ? "not ready" : ms(figures.promptReady)}`);
  if (figures.failed) console.log(`  not measured further: ${figures.failed}`);
}

let browser;
try {
  const histories = await seededHistories(build);
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
  const results = [];
  for (const history of histories) {
    const figures = await measure(browser, history);
    report(figures);
    results.push(figures);
  }
  const [small, , large] = results;
  if (small?.promptReady !== undefined && large?.promptReady !== undefined)
    console.log(`prompt window load to ready, 10^6 runs / 10^3 runs: ${ratio(large.promptReady, small.promptReady)} (goal: at most 1.1)`);
  if (large?.firstPage)
    console.log(
      `goals at 10^6 runs: first history page at most 2x sqlite3 + transport (answered ${ratio(large.firstPage.answer, large.reference.firstPage + (large.transport ?? 0))}, ` +
        `drawn ${ratio(large.firstPage.fromRequest, large.reference.firstPage + (large.transport ?? 0))}); ` +
        `every period drawn within 1500 ms (${["all", "today", "week", "month"].map((period) => `${period} ${ms(large[period]?.ms)}`).join(", ")})`,
    );
} catch (error) {
  console.log(`library pages bench failed: ${error?.stack ?? error}`);
} finally {
  await browser?.close().catch(() => undefined);
}
