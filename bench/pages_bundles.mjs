#!/usr/bin/env node
// Prints what each window's page weighs (its scripts and style sheets, raw and
// Brotli at quality 11, as the embedded set stores them) and how long Chromium
// takes from navigation to the main window's first render against
// morvantix-headless. Figures only; nothing here passes or fails.
//
// usage: node bench/pages_bundles.mjs [build folder]   (default: build)
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";
import { chromium, chromiumArgs, chromiumPath, pageUrl, startCore, stopCore } from "../tests/browser/harness.mjs";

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

const home = mkdtempSync(join(tmpdir(), "morvantix-bench-pages-"));
const core = startCore(headless, join(home, "home"));
let context;
try {
  const bridge = await core.ready;
  context = await chromium.launchPersistentContext(join(home, "chromium"), {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumArgs,
    viewport: { width: 1200, height: 900 },
  });
  const url = pageUrl(bridge, "index.html");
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
  await stopCore(core.child);
  const again = startCore(headless, join(home, "home"));
  const bridge2 = await again.ready;
  const app = [];
  for (let i = 0; i < runs; i++) app.push(await measure(context, pageUrl(bridge2, "index.html"), "Settings"));
  report("returning user, settings page", app);
  await stopCore(again.child);
} finally {
  await context?.close().catch(() => undefined);
  await stopCore(core.child);
  rmSync(home, { recursive: true, force: true });
}
