#!/usr/bin/env node
// Prints what each window's page weighs (its scripts and style sheets, raw and
// Brotli at quality 11, as the embedded set stores them) and how long Chromium
// takes from navigation to the main window's first render against
// morvantix-headless. Figures only; nothing here passes or fails.
//
// usage: node bench/pages_bundles.mjs [build folder]   (default: build)
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? join(here, "..", "build"));
const dist = join(build, "ui-dist");
const headless = join(build, "src", "morvantix-headless");
const runs = 5;

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length } }).length;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// --- sizes --------------------------------------------------------------------

// The files a page loads: its module script, the modules it preloads, its style sheets.
function pageFiles(html) {
  const files = new Set();
  for (const match of html.matchAll(/<(?:script|link)\b[^>]*?(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)) files.add(match[1]);
  return [...files];
}

const pages = { main: "index.html", prompt: "prompt.html", "minimal-indicator": "minimal-indicator.html" };
console.log(`bundles of ${dist} (Brotli quality 11)`);
for (const [window, file] of Object.entries(pages)) {
  const html = readFileSync(join(dist, file));
  let js = { raw: 0, br: 0 };
  let css = { raw: 0, br: 0 };
  console.log(`  ${window} (${file}: ${kb(html.length)} raw, ${kb(brotli(html))} br)`);
  for (const asset of pageFiles(html.toString("utf8"))) {
    const bytes = readFileSync(join(dist, asset));
    const size = { raw: bytes.length, br: brotli(bytes) };
    const total = asset.endsWith(".js") ? js : css;
    total.raw += size.raw;
    total.br += size.br;
    console.log(`    ${asset.padEnd(40)} ${kb(size.raw).padStart(10)} raw ${kb(size.br).padStart(10)} br`);
  }
  const goal = window === "main" ? " (goal: under 300 KB br)" : "";
  console.log(`    scripts in all: ${kb(js.raw)} raw, ${kb(js.br)} br${goal}; style sheets: ${kb(css.raw)} raw, ${kb(css.br)} br`);
}

// --- first render -------------------------------------------------------------

function startCore(home) {
  for (const dir of ["data", "config", "cache", "runtime"]) mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
  const child = spawn(headless, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_RUNTIME_DIR: join(home, "runtime"),
    },
    stdio: ["ignore", "pipe", "ignore"],
  });
  const ready = new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      const match = /^bridge (http:\/\/127\.0\.0\.1:\d+\/) token=\S+$/.exec(line);
      if (match) resolve(match[1]);
    });
    child.on("exit", (code) => reject(new Error(`morvantix-headless ended (code ${code})`)));
  });
  return { child, ready };
}

// Milliseconds after navigation start: the first element in #root, and the given text on screen.
async function measure(context, url, text) {
  const page = await context.newPage();
  await page.addInitScript(() => {
    const marks = (window.__renderMarks = {});
    new MutationObserver((_changes, observer) => {
      const root = document.getElementById("root");
      if (root && root.childElementCount > 0 && marks.first === undefined) {
        marks.first = performance.now();
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(url);
  await page.getByText(text, { exact: true }).first().waitFor({ timeout: 15_000 });
  const shown = await page.evaluate(() => performance.now());
  const first = await page.evaluate(() => window.__renderMarks.first);
  await page.close();
  return { first, shown };
}

const { chromium } = createRequire(join(here, "../ui/package.json"))("playwright-core");
const home = mkdtempSync(join(tmpdir(), "morvantix-bench-pages-"));
const core = startCore(join(home, "home"));
let context;
try {
  const base = await core.ready;
  context = await chromium.launchPersistentContext(join(home, "chromium"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-dev-shm-usage"],
    viewport: { width: 1200, height: 900 },
  });
  const url = new URL("index.html", base).href;
  const report = (what, samples) =>
    console.log(
      `main window, ${what} (median of ${runs}): first render ${median(samples.map((s) => s.first)).toFixed(0)} ms, ` +
        `content shown ${median(samples.map((s) => s.shown)).toFixed(0)} ms after navigation`,
    );

  const welcome = [];
  for (let i = 0; i < runs; i++) welcome.push(await measure(context, url, "Get Started"));
  report("new user, welcome screen", welcome);

  // A finished onboarding, as a returning user has it.
  const settings = join(home, "home", "data", "com.quendarro.morvantix", "settings.json");
  const stored = JSON.parse(readFileSync(settings, "utf8"));
  writeFileSync(settings, JSON.stringify({ ...stored, onboarding: { completed: true, currentStep: "complete" } }));
  core.child.kill("SIGTERM");
  await new Promise((resolve) => core.child.once("exit", resolve));
  const again = startCore(join(home, "home"));
  const base2 = await again.ready;
  const app = [];
  for (let i = 0; i < runs; i++) app.push(await measure(context, new URL("index.html", base2).href, "Settings"));
  report("returning user, settings page", app);
  again.child.kill("SIGTERM");
} finally {
  await context?.close().catch(() => undefined);
  core.child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}
