#!/usr/bin/env node
// The prompt window's figures against morvantix-headless and a provider double
// on 127.0.0.1 that answers at once: from the shortcut's invocation (open_prompt_window)
// to the first token drawn, the drawing cost per token for answers of 500 and
// 2,000 single-token pieces (it must stay flat, not grow with the answer), a
// 1 MB code block, a 1 MB Markdown answer drawn as one document, and the
// window's scripts in Brotli. Figures only.
//
// usage: node bench/prompt-window.mjs [build folder]   (default: build)
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";
import { chromium, chromiumArgs, chromiumPath, control, pageUrl, startCore, stopCore } from "../tests/browser/harness.mjs";
import { startProviderDouble } from "../tests/browser/prompt-provider-double.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? join(here, "..", "build"));
const dist = join(build, "ui-dist");
const headless = join(build, "src", "morvantix-headless");

const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length } }).length;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// --- script size ------------------------------------------------------------------
// The scripts a page loads, in Brotli. The minimal indicator's are the reference:
// the runtime every page carries, measured from the same build.
const scriptsOf = (page) => {
  const html = readFileSync(join(dist, page), "utf8");
  let total = 0;
  for (const match of html.matchAll(/<(?:script|link)\b[^>]*?(?:src|href)="\/(assets\/[^"]+\.js)"/g)) total += brotli(readFileSync(join(dist, match[1])));
  return total;
};
const scripts = scriptsOf("prompt.html");
const reference = scriptsOf("minimal-indicator.html");
const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
console.log(
  `prompt window scripts, Brotli 11: ${kb(scripts)} (goal: at most 250 KB, ${(scripts / (250 * 1024)).toFixed(2)} of it); ` +
    `reference, the minimal indicator's scripts: ${kb(reference)}, ratio ${(scripts / reference).toFixed(2)}`,
);

// --- drawing ------------------------------------------------------------------------
const double = await startProviderDouble();
process.env.MORVANTIX_TEST_API_ORIGIN = double.origin;
const root = mkdtempSync(join(tmpdir(), "morvantix-prompt-bench-"));
const core = startCore(headless, join(root, "home"));
let browser;
try {
  const bridge = await core.ready;
  const invoke = async (cmd, args) => {
    const reply = await control(bridge, "invoke", { label: "main", cmd, args });
    if ("err" in reply) throw new Error(`${cmd}: ${reply.err}`);
    return reply.ok;
  };
  await invoke("plugin:keyring|set_password", { service: "openai", account: "morvantix", password: "sk-bench" });
  await invoke("plugin:sql|load", { db: "sqlite:morvantix.db" });
  await invoke("plugin:sql|execute", {
    db: "sqlite:morvantix.db",
    query: `INSERT INTO prompts (id, name, prompt, "order", created_at, updated_at) VALUES ('b', 'Bench', '{{input}}', 0, 1, 1)`,
    values: [],
  });
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
  const page = await browser.newPage({ viewport: { width: 700, height: 560 } });
  await page.goto(pageUrl(bridge, "prompt.html"), { waitUntil: "networkidle" });
  await control(bridge, "desktop/app", { window: 9, copy: { reply: "text", text: "bench input" } });
  await control(bridge, "desktop/foreground", { window: 9 });

  // Each run: the page notes when the body first shows `first` and when it shows `last`.
  const run = async (deltas, first, last) => {
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.querySelector(".prompt-panel"));
    await page.evaluate(([a, b]) => {
      // Checked once per frame, so watching costs the same for any answer length.
      window.__marks = { gap: 0 };
      let previous = performance.now();
      const look = () => {
        const now = performance.now();
        window.__marks.gap = Math.max(window.__marks.gap, now - previous);
        previous = now;
        const text = document.getElementById("root")?.textContent ?? "";
        if (window.__marks.first === undefined && text.includes(a)) window.__marks.first = performance.now();
        if (text.includes(b)) window.__marks.last = performance.now();
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }, [first, last]);
    double.reply({ deltas });
    const started = await page.evaluate(() => performance.now());
    const sent = Date.now();
    await invoke("open_prompt_window", { context: { prompt_id: "b" } });
    await page.waitForFunction(() => window.__marks.last !== undefined, null, { timeout: 120_000 });
    const marks = await page.evaluate(() => window.__marks);
    return { firstAfterOpen: marks.first - started, lastAfterOpen: marks.last - started, firstToLast: marks.last - marks.first, gap: marks.gap, wall: Date.now() - sent };
  };

  const firsts = [];
  for (let i = 0; i < 5; i++) firsts.push((await run(["Hello", " there", " END"], "Hello", "END")).firstAfterOpen);
  console.log(`prompt window, open to first token drawn (double answers at once): median ${median(firsts).toFixed(0)} ms of 5`);

  const words = (n) => Array.from({ length: n }, (_, i) => (i % 40 === 39 ? "\n\n" : i % 9 === 8 ? " **bold** " : ` w${i}`));
  for (const n of [500, 2000]) {
    const pieces = [...words(n - 1), " FIN"];
    const times = [];
    const gaps = [];
    for (let i = 0; i < 3; i++) {
      const got = await run(pieces, "w0", "FIN");
      times.push(got.firstToLast);
      gaps.push(got.gap);
    }
    const ms = median(times);
    console.log(`prompt window, ${n} single-token pieces: first to last token ${ms.toFixed(0)} ms, ${(ms / n).toFixed(3)} ms per token (goal: flat within 2x from 500 to 2,000); longest frame ${median(gaps).toFixed(0)} ms`);
  }

  const big = `\`\`\`js\n${"const value = 1; // padding the block\n".repeat(27_000)}\`\`\`\nDONE`;
  const block = await run([big], "const value", "DONE");
  console.log(`prompt window, a ${(big.length / 1e6).toFixed(2)} MB code block in one piece: open to drawn ${block.lastAfterOpen.toFixed(0)} ms, longest frame ${block.gap.toFixed(0)} ms`);

  // A finished answer of 1 MB is drawn as one document, in slices between frames.
  const section = (i) =>
    `## Section ${i}\n\nA paragraph with [a reference][guide], **strong** and \`code\` text, and a note.[^n${i % 50}] ${"More words follow here. ".repeat(12)}\n\n` +
    `- an item\n\n  its second paragraph\n- another item\n\n1. first\n2. second\n\n`;
  const notes = Array.from({ length: 50 }, (_, i) => `[^n${i}]: Note ${i}.`).join("\n\n");
  let documentText = "";
  for (let i = 0; documentText.length < 1_000_000; i++) documentText += section(i);
  documentText += `[guide]: https://example.com/guide\n\n${notes}\n\nDONE`;
  const markdown = await run([documentText], "Section 0", "DONE");
  console.log(`prompt window, a ${(documentText.length / 1e6).toFixed(2)} MB Markdown answer in one piece: open to drawn ${markdown.lastAfterOpen.toFixed(0)} ms, longest frame ${markdown.gap.toFixed(0)} ms (goal: at most 200 ms; the watch reads the page's text each frame)`);
} catch (error) {
  console.log(`prompt window bench failed: ${error?.message ?? error}`);
  console.log(core.output.slice(-10).join("\n"));
} finally {
  await browser?.close().catch(() => undefined);
  await stopCore(core.child);
  await double.stop();
  rmSync(root, { recursive: true, force: true });
}
