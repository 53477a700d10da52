#!/usr/bin/env node
// Long documents, in Chromium against morvantix-headless and a provider double
// on 127.0.0.1: the diff of a 40 KB input and its answer (char and word, inline
// and split), a 10,000-line input with its diff shown, answers streamed as one
// long list or code block beside prose of the same length, Markdown answers of
// 300 KB and 100 KB, an answer in 100,000 one-character pieces beside the same
// text in 100 (the whole way and the core's part alone), a 1 MB input beside a
// small one, a payload that comes while the prompt page is still loading beside
// one that comes to an idle page, and typing into the main window's prompt form.
// Each figure stands beside its reference or its goal, as a ratio. Figures only;
// nothing passes or fails, and every wait ends after a bound with a line that
// says what did not come.
//
// usage: node bench/long-documents.mjs [build folder] [part,...]   (default: build, every part)
// parts: diff lines stream markdown pieces input payload typing
// MORVANTIX_BENCH_TRACE=<folder>: a Chromium trace of each Markdown answer's
// run (the page's main thread, its JavaScript sampled) is written there, to
// open in the browser's performance panel.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, chromiumArgs, chromiumPath, control, pageUrl, startCore, stopCore } from "../tests/browser/harness.mjs";
import { startProviderDouble } from "../tests/browser/prompt-provider-double.mjs";
import { reason, within } from "./within.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? join(here, "..", "build"));
const parts = process.argv[3] ? new Set(process.argv[3].split(",")) : null;
const part = (name) => parts === null || parts.has(name);
const headless = join(build, "src", "morvantix-headless");

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => (value === undefined || value === null || Number.isNaN(value) ? "-" : `${value.toFixed(0)} ms`);
const ratio = (value, reference) => (value === undefined || value === null || !reference ? "-" : `${(value / reference).toFixed(2)}x`);
const range = (values) => (values.length === 0 ? "-" : `${ms(Math.min(...values))}-${ms(Math.max(...values)).replace(" ms", "")} ms`);
const pause = (time) => new Promise((done) => setTimeout(done, time));
// Posts `body` to the provider double and reads its whole answer off the socket, unparsed.
const readAll = (origin, body) =>
  new Promise((resolve, reject) => {
    const socket = connect(Number(new URL(origin).port), "127.0.0.1", () =>
      socket.write(`POST /v1/responses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`),
    );
    socket.on("data", () => undefined);
    socket.on("end", resolve);
    socket.on("error", reject);
  });


// --- texts ----------------------------------------------------------------------

const WORDS = "the report shows that our quarterly results improved in every region while costs stayed flat and customers kept asking for more detail".split(" ");
// Prose of `count` words with a paragraph break every 60 words.
function prose(count, seed = 0) {
  const out = [];
  for (let i = 0; i < count; i++) out.push((i % 60 === 59 ? "\n\n" : i === 0 ? "" : " ") + WORDS[(i * 7 + seed) % WORDS.length]);
  return out.join("");
}
// The answer a model gives for it: every 9th word changed, a sentence added every 40 words.
function edited(text) {
  let n = 0;
  return text.replace(/[a-z]+/g, (word) => {
    n += 1;
    if (n % 40 === 0) return `${word}. An added sentence follows here`;
    return n % 9 === 0 ? `${word}s` : word;
  });
}
const chunked = (text, size) => Array.from({ length: Math.ceil(text.length / size) }, (_, i) => text.slice(i * size, (i + 1) * size));

// --- the page's clock and its long tasks --------------------------------------------

// Runs in the page before its scripts: every task over 50 ms, in ms since 1970.
const watchLongTasks = () => {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: performance.timeOrigin + entry.startTime, duration: entry.duration });
  }).observe({ type: "longtask", buffered: true });
};
// Runs in the page before its scripts: a mark on the page's timeline where it asks for its run to be recorded.
const markRecord = () => {
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === "string" && data.includes("INSERT INTO prompt_runs")) performance.mark("run recorded");
    return send.call(this, data);
  };
};
const longestTask = (page, from, to) =>
  page.evaluate(([a, b]) => Math.max(0, ...window.__longTasks.filter((task) => task.start + task.duration >= a && task.start <= b).map((task) => task.duration)), [from, to]);
const taskText = (longest) => (longest > 0 ? `longest main-thread task ${ms(longest)}` : "no main-thread task over 50 ms");
const tasksOver = (page, from, to) =>
  page.evaluate(([a, b]) => window.__longTasks.filter((task) => task.start + task.duration >= a && task.start <= b).length, [from, to]);

// --- the program, the provider and the pages ------------------------------------------

const double = await startProviderDouble({ bodyLimit: 8 << 20 });
process.env.MORVANTIX_TEST_API_ORIGIN = double.origin;
const root = mkdtempSync(join(tmpdir(), "morvantix-long-bench-"));
const home = join(root, "home");
const data = join(home, "data", "com.quendarro.morvantix");
mkdirSync(data, { recursive: true, mode: 0o700 });
writeFileSync(join(data, "settings.json"), '{"onboarding": {"completed": true, "currentStep": "complete"}}\n');
const core = startCore(headless, home);
let browser;
const printed = [];
const print = (line) => {
  printed.push(line);
  console.log(line);
};

try {
  const bridge = await within(60_000, "the program's bridge line", () => core.ready);
  const invoke = async (cmd, args) => {
    const reply = await control(bridge, "invoke", { label: "main", cmd, args });
    if ("err" in reply) throw new Error(`${cmd}: ${reply.err}`);
    return reply.ok;
  };
  const db = "sqlite:morvantix.db";
  await invoke("plugin:keyring|set_password", { service: "openai", account: "morvantix", password: "sk-bench" });
  await invoke("plugin:sql|load", { db });
  const prompts = [
    ["plain", 0, "inline", "word"],
    ["char", 1, "inline", "char"],
    ["word", 1, "inline", "word"],
    ["char-split", 1, "side-by-side", "char"],
    ["word-split", 1, "side-by-side", "word"],
  ];
  for (const [id, showDiff, mode, algorithm] of prompts)
    await invoke("plugin:sql|execute", {
      db,
      query:
        'INSERT INTO prompts (id, name, prompt, "order", provider, model, show_diff, diff_mode, diff_algorithm, created_at, updated_at) ' +
        "VALUES ($1, $1, '{{input}}', $2, 'openai', 'gpt-5-nano', $3, $4, $5, 1, 1)",
      values: [id, prompts.findIndex((p) => p[0] === id), showDiff, mode, algorithm],
    });

  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
  const context = await browser.newContext({ viewport: { width: 700, height: 560 }, locale: "en-US" });
  await context.addInitScript(watchLongTasks);
  await context.addInitScript(markRecord);
  const page = await context.newPage();
  const traceFolder = process.env.MORVANTIX_BENCH_TRACE;
  // Runs `body` with the page traced into `name`.json of the trace folder, when one is given.
  const traced = async (name, body) => {
    if (!traceFolder) return body();
    mkdirSync(traceFolder, { recursive: true });
    const cdp = await context.newCDPSession(page);
    const events = [];
    cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
    const complete = new Promise((done) => cdp.once("Tracing.tracingComplete", done));
    const categories = ["devtools.timeline", "disabled-by-default-devtools.timeline", "blink.user_timing", "v8.execute", "disabled-by-default-v8.cpu_profiler"];
    await cdp.send("Tracing.start", { traceConfig: { includedCategories: categories }, transferMode: "ReportEvents" });
    try {
      return await body();
    } finally {
      await cdp.send("Tracing.end");
      await within(60_000, "the trace", () => complete);
      writeFileSync(join(traceFolder, `${name}.json`), JSON.stringify({ traceEvents: events }));
      await cdp.detach();
    }
  };
  // The moment the page asks for its run to be recorded, in ms since 1970.
  let recordedAt = null;
  page.on("websocket", (socket) =>
    socket.on("framesent", ({ payload }) => {
      if (String(payload).includes("INSERT INTO prompt_runs")) recordedAt = Date.now();
    }),
  );
  const loadPromptPage = () => within(60_000, "the prompt page's load", () => page.goto(pageUrl(bridge, "prompt.html"), { waitUntil: "load" }));
  await loadPromptPage();
  await control(bridge, "desktop/foreground", { window: 9 });

  const hide = async () => {
    await control(bridge, "window-event", { label: "prompt", event: "close-requested" });
    await within(30_000, "the prompt window's hiding", () => page.waitForFunction(() => !document.querySelector(".prompt-panel"), null, { timeout: 0 }));
  };
  // One run of prompt `id` over `input`, answered with `reply`; resolves once `drawn` holds in the page.
  const run = async ({ id, input, reply, drawn, arg, limit = 120_000 }) => {
    await hide();
    double.queue.length = 0;
    await control(bridge, "desktop/app", { window: 9, copy: { reply: "text", text: input } });
    await control(bridge, "desktop/foreground", { window: 9 });
    recordedAt = null;
    double.reply(reply);
    const opened = Date.now();
    await invoke("open_prompt_window", { context: { prompt_id: id } });
    await within(limit, "the drawn answer", () => page.waitForFunction(drawn, arg, { timeout: 0, polling: 50 }));
    const done = Date.now();
    await within(10_000, "the run's record", async () => {
      while (recordedAt === null) await pause(20);
    });
    return { opened, done, recorded: recordedAt };
  };

  // Drawn: the body holds the answer's last words and nothing is still being drawn.
  const markdownDrawn = (marker) => {
    const body = document.querySelector('[data-testid="result-body"]');
    const markdown = body?.querySelector('[data-testid="markdown"]');
    if (!markdown || markdown.closest('[aria-busy="true"]') || markdown.querySelector('[aria-busy="true"]')) return false;
    return (markdown.lastElementChild?.textContent ?? "").includes(marker);
  };
  const diffDrawn = () => {
    const view = document.querySelector('[data-testid="diff-view"]');
    if (!view || view.getAttribute("aria-busy") === "true" || view.querySelector('[aria-busy="true"]')) return false;
    return view.querySelector('[data-testid="diff-inline"], [data-testid="diff-split"], [data-testid="diff-none"]') !== null;
  };

  // --- 1, 2: the diff of a 40 KB input ---------------------------------------------------
  const report = prose(7_000);
  const reportAnswer = edited(report);
  print(`long documents (Chromium against morvantix-headless; provider double on 127.0.0.1)`);
  const diffRow = async (label, id, input, answer) => {
    try {
      const got = await run({ id, input, reply: { deltas: chunked(answer, 400) }, drawn: diffDrawn, limit: 180_000 });
      const longest = await longestTask(page, got.recorded, got.done);
      const shown = await page.evaluate(() => ({
        fallback: document.querySelector('[data-testid="diff-fallback"]')?.textContent ?? null,
        changes: document.querySelectorAll("[data-diff]").length,
      }));
      print(
        `  ${label}: drawn ${ms(got.done - got.recorded)} after the run is recorded, ${shown.changes} changes; ${taskText(longest)} (goal: none over 50 ms, ${ratio(longest, 50)})` +
          (shown.fallback ? `; shown: "${shown.fallback}"` : ""),
      );
      return { drawn: got.done - got.recorded, longest };
    } catch (error) {
      print(`  ${label}: not measured: ${reason(error)}`);
      return null;
    }
  };
  print(`  input ${(report.length / 1024).toFixed(0)} KB (${report.split(" ").length} words), answer ${(reportAnswer.length / 1024).toFixed(0)} KB`);
  // One run first, not measured: what a page does once (its first result view, the completion sound's set-up) stays out of the rows.
  await run({ id: "plain", input: "warm up", reply: { deltas: ["Warm", " up DONE"] }, drawn: markdownDrawn, arg: "DONE" }).catch((error) =>
    print(`  the warm-up run: ${reason(error)}`),
  );
  if (part("diff")) {
    await diffRow("char diff of a 40 KB input and its answer, inline", "char", report, reportAnswer);
    await diffRow("word diff of the same, inline", "word", report, reportAnswer);
    await diffRow("char diff of the same, split", "char-split", report, reportAnswer);
    await diffRow("word diff of the same, split", "word-split", report, reportAnswer);
  }

  // --- 3: a 10,000-line input, diff shown -----------------------------------------------------
  const lines = Array.from({ length: 10_000 }, (_, i) => `line ${i}: ${WORDS[i % WORDS.length]} ${WORDS[(i * 3) % WORDS.length]} value ${i * 17}`).join("\n");
  const linesAnswer = lines.replace(/value (\d+)/g, (match, value) => (Number(value) % 170 === 0 ? `value ${value} (checked)` : match));
  for (const [label, id] of part("lines") ? [["word", "word"], ["char", "char"]] : []) {
    const got = await diffRow(`a 10,000-line input (${(lines.length / 1024).toFixed(0)} KB), diff shown, ${label}`, id, lines, linesAnswer);
    if (got) print(`    fully drawn within 1 s of the result (goal): ${ratio(got.drawn, 1000)}`);
  }

  // --- 4: a long list and a long code block, streamed, beside prose -------------------------------
  const streamRow = async (label, pieces, marker) => {
    let from = null;
    try {
      const got = await run({
        id: "plain",
        input: "bench input",
        reply: { deltas: pieces, delayMs: 4, onDelta: (index) => index === 1_899 && (from = Date.now()) },
        drawn: markdownDrawn,
        arg: marker,
        limit: 240_000,
      });
      return { longest: await longestTask(page, from ?? got.opened, got.recorded), whole: await longestTask(page, got.opened, got.recorded) };
    } catch (error) {
      print(`  ${label}: not measured: ${reason(error)}`);
      return null;
    }
  };
  const proseDeltas = Array.from({ length: 2_000 }, (_, i) => (i === 1_999 ? " FIN" : i % 40 === 39 ? "\n\n" : i % 9 === 8 ? " **bold**" : ` w${i}`));
  const listDeltas = Array.from({ length: 2_000 }, (_, i) => (i === 1_999 ? "\n- FIN\n" : `${i === 0 ? "" : "\n"}- item w${i}`));
  const codeDeltas = Array.from({ length: 2_000 }, (_, i) => (i === 0 ? "```js\nconst w0 = 0;" : i === 1_999 ? "\n// FIN\n```\n" : `\nconst w${i} = ${i};`));
  const reference = part("stream") ? await streamRow("prose", proseDeltas, "FIN") : null;
  for (const [label, pieces] of !part("stream") ? [] : [["a 2,000-item list", listDeltas], ["one long code block of 2,000 lines", codeDeltas]]) {
    const got = await streamRow(label, pieces, "FIN");
    if (got && reference)
      print(
        `  an answer of ${label}, streamed: at pieces 1,900-2,000 ${taskText(got.longest)}; the whole run ${taskText(got.whole)}; ` +
          `reference, prose of the same length: ${taskText(reference.longest)} (goal: none over 50 ms, ${ratio(got.longest, Math.max(50, reference.longest))})`,
      );
  }

  // --- 5: long Markdown answers ------------------------------------------------------------------
  const section = (i) =>
    `## Section ${i}\n\nA paragraph with **strong** and \`code\` text and a [link](https://example.com/${i}). ${"More words follow here. ".repeat(10)}\n\n` +
    `- an item\n- another item\n\n\`\`\`python\nprint(${i})\n\`\`\`\n\n`;
  // And one that refers to a link defined at its end: drawn as one document.
  for (const [size, defined] of part("markdown") ? [[300_000, false], [100_000, false], [300_000, true]] : []) {
    let text = "";
    for (let i = 0; text.length < size; i++) text += section(i) + (defined ? `See [the guide][guide] for part ${i}.\n\n` : "");
    text += defined ? "[guide]: https://example.com/guide\n\nThe end: DONE\n" : "The end: DONE\n";
    const label = `a ${(text.length / 1000).toFixed(0)} KB Markdown answer${defined ? " that refers to a link defined at its end" : ""}`;
    try {
      const got = await traced(`markdown-${size / 1000}k${defined ? "-defined" : ""}`, () =>
        run({ id: "plain", input: "bench input", reply: { deltas: chunked(text, 150) }, drawn: markdownDrawn, arg: "DONE", limit: 240_000 }),
      );
      const longest = await longestTask(page, got.recorded, got.done);
      const streamed = await longestTask(page, got.opened, got.recorded);
      const over = await tasksOver(page, got.opened, got.recorded);
      print(`  ${label}: drawn in full ${ms(got.done - got.recorded)} after the run is recorded (goal for 300 KB: within 1 s, ${ratio(got.done - got.recorded, 1000)}); ${taskText(longest)}`);
      print(
        `    while it streams in (${ms(got.recorded - got.opened)} from the shortcut to the record): ${taskText(streamed)}, ${over} tasks over 50 ms (goal: none over 50 ms, ${ratio(streamed, 50)})`,
      );
    } catch (error) {
      print(`  ${label}: not measured: ${reason(error)}`);
    }
  }

  // --- 6: 100,000 pieces of one character ----------------------------------------------------------
  if (part("pieces")) {
    // The double writes a thousand pieces at a time, as a fast provider's
    // packets carry many: one piece a write, its own pace would be all the
    // figures show.
    const TOGETHER = 1_000;
    const pieceText = prose(20_000).slice(0, 100_000).replace(/\n\n/g, "  ");
    const manyPieces = pieceText.slice(0, 99_996).split("").concat([" FIN"]);
    const fewPieces = chunked(pieceText.slice(0, 99_996), 1_000).concat([" FIN"]);
    const whole = {};
    // And with the double's bytes ready, as the core alone below: the whole way without the double's pace.
    for (const [name, pieces, ready] of [["few", fewPieces], ["many", manyPieces], ["readyFew", fewPieces, true], ["readyMany", manyPieces, true]]) {
      try {
        const reply = ready ? { deltas: pieces, ready } : { deltas: pieces, together: TOGETHER };
        const got = await run({ id: "plain", input: "bench input", reply, drawn: markdownDrawn, arg: "FIN", limit: 300_000 });
        whole[name] = got.recorded - got.opened;
      } catch (error) {
        print(`  ${pieces.length} pieces: not measured: ${reason(error)}`);
      }
    }
    // The time the core's threads have run, from the scheduler's counts: a
    // figure that a busy machine's waits do not enter.
    const coreCpuMs = () => {
      let total = 0;
      for (const task of readdirSync(`/proc/${core.child.pid}/task`)) {
        try {
          total += Number(readFileSync(`/proc/${core.child.pid}/task/${task}/schedstat`, "utf8").split(" ")[0]) / 1e6;
        } catch {
          // a thread that has just ended
        }
      }
      return total;
    };
    // The core's part alone: the same streams read by a bare connection of the
    // page's kind, the double's bytes made beforehand and sent at once, so
    // that its own pace (the making of 100,000 events) is no part of the figure.
    const coreAlone = async (pieces) => {
      double.queue.length = 0;
      double.reply({ deltas: pieces, ready: true });
      const cpuBefore = coreCpuMs();
      const got = await within(300_000, "the bare connection's Complete", () =>
        page.evaluate(
          async ({ token }) => {
            const socket = new WebSocket(`ws://${location.host}/__bridge?label=minimal-indicator&token=${token}`);
            await new Promise((resolve, reject) => {
              socket.addEventListener("open", resolve, { once: true });
              socket.addEventListener("error", () => reject(new Error("the bare connection was refused")), { once: true });
            });
            const started = performance.now();
            let messages = 0;
            const ended = new Promise((resolve, reject) => {
              socket.addEventListener("message", (event) => {
                const message = JSON.parse(event.data);
                if (message.channel !== 1_000_000) return;
                messages += 1;
                if (message.message.event === "Complete") resolve(performance.now() - started);
                else if (message.message.event === "Error") reject(new Error(message.message.data.error));
              });
            });
            socket.send(
              JSON.stringify({
                id: 1,
                cmd: "stream_llm",
                args: { apiKey: "sk-bench", provider: "openai", model: "m", promptTemplate: "", text: "bench input", onMessage: { __channel__: 1_000_000 } },
              }),
            );
            const took = await ended;
            socket.close();
            return { took, messages };
          },
          { token: bridge.token },
        ),
      );
      return { ...got, cpu: coreCpuMs() - cpuBefore };
    };
    let alone = {};
    try {
      // The median of three: each run is short enough for a neighbour's burst to show.
      const medianRun = async (pieces) => {
        const runs = [];
        for (let i = 0; i < 3; i++) runs.push(await coreAlone(pieces));
        return runs.sort((a, b) => a.took - b.took)[1];
      };
      alone = { few: await medianRun(fewPieces), many: await medianRun(manyPieces) };
    } catch (error) {
      print(`  the core alone: not measured: ${reason(error)}`);
    }
    // The provider double's own pace: the same streams read here by a bare
    // socket that only counts their bytes, as the whole way gets them and as the core alone.
    const pace = async (pieces, ready) => {
      double.queue.length = 0;
      double.reply(ready ? { deltas: pieces, ready } : { deltas: pieces, together: TOGETHER });
      const started = performance.now();
      await within(300_000, "the provider double's stream to a bare reader", () => readAll(double.origin, JSON.stringify({ input: "bench input", stream: true })));
      return performance.now() - started;
    };
    let paces = {};
    try {
      paces = { few: await pace(fewPieces), many: await pace(manyPieces), readyMany: await pace(manyPieces, true) };
    } catch (error) {
      print(`  the provider double's pace: not measured: ${reason(error)}`);
    }
    double.requests.length = 0;
    print(
      `  100,000 pieces of one character: ${ms(whole.many)} from the shortcut to the recorded run; the same text in ${fewPieces.length} pieces: ${ms(whole.few)}: ${ratio(whole.many, whole.few)} (goal: at most 2x)`,
    );
    print(`    the same with the double's bytes ready: ${ms(whole.readyMany)} and ${ms(whole.readyFew)}: ${ratio(whole.readyMany, whole.readyFew)} (goal: at most 2x)`);
    if (alone.many)
      print(
        `    the core alone (stream reader and event path, the double's bytes ready, to a bare connection): ${ms(alone.many.took)} in ${alone.many.messages} messages; ` +
          `in ${fewPieces.length} pieces ${ms(alone.few.took)}: ${ratio(alone.many.took, alone.few.took)} (goal: at most 2x); ` +
          `the core's threads ran ${ms(alone.many.cpu)} and ${ms(alone.few.cpu)}: ${ratio(alone.many.cpu, alone.few.cpu)}`,
      );
    if (paces.many)
      print(
        `    the provider double's own pace, the same streams to a bare reader: ${ms(paces.many)} for 100,000 pieces, ${ms(paces.few)} for ${fewPieces.length}, ` +
          `${ms(paces.readyMany)} for 100,000 with its bytes ready; the whole way beside the first: ${ratio(whole.many, paces.many)}, the core alone beside the last: ${ratio(alone.many?.took, paces.readyMany)}`,
      );
  }

  // --- 7: a 1 MB input -----------------------------------------------------------------------------
  if (part("input")) {
    const big = prose(180_000).slice(0, 1_000_000);
    const inputRuns = { small: [], big: [] };
    for (let round = 0; round < 3; round++)
      for (const [name, input] of [["small", "a small input"], ["big", big]]) {
        try {
          const got = await run({ id: "plain", input, reply: { deltas: ["Short", " answer", " DONE"] }, drawn: markdownDrawn, arg: "DONE" });
          inputRuns[name].push(got.done - got.opened);
        } catch (error) {
          print(`  a ${name} input: not measured: ${reason(error)}`);
        }
      }
    // The transfer: the same megabyte posted to the provider double and answered, from here.
    const transfers = [];
    for (let round = 0; round < 3; round++) {
      const started = performance.now();
      await within(30_000, "the transfer's answer", () =>
        fetch(`${double.origin}/v1/responses`, { method: "POST", body: JSON.stringify({ input: big, stream: false }) }).then((response) => response.text()),
      );
      transfers.push(performance.now() - started);
    }
    double.requests.length = 0;
    const small = median(inputRuns.small);
    const transfer = median(transfers);
    print(
      `  a 1 MB input: ${ms(median(inputRuns.big))} from the shortcut to the answer drawn (${range(inputRuns.big)}); a small input ${ms(small)} (${range(inputRuns.small)}); ` +
        `the transfer of 1 MB ${ms(transfer)}: ${ratio(median(inputRuns.big), 2 * small + transfer)} of 2x small + transfer (goal: at most 1x)`,
    );
  }

  // --- 8: a payload while the prompt page loads -------------------------------------------------------
  if (part("payload")) {
    const payloadRuns = { early: [], idle: [] };
    for (let round = 0; round < 3; round++)
      for (const [name, wait] of [["early", 300], ["idle", 6_000]]) {
        try {
          await loadPromptPage();
          await pause(wait);
          await control(bridge, "desktop/app", { window: 9, copy: { reply: "text", text: "bench input" } });
          await control(bridge, "desktop/foreground", { window: 9 });
          double.queue.length = 0;
          double.reply({ deltas: ["Hello", " DONE"] });
          const opened = Date.now();
          await invoke("open_prompt_window", { context: { prompt_id: "plain" } });
          await within(30_000, "the first piece drawn", () => page.waitForFunction(() => document.getElementById("root")?.textContent?.includes("Hello"), null, { timeout: 0, polling: 10 }));
          payloadRuns[name].push(Date.now() - opened);
        } catch (error) {
          print(`  a payload ${name === "early" ? "soon after the load" : "to an idle page"}: not measured: ${reason(error)}`);
        }
      }
    print(
      `  a payload 0.3 s after the prompt page's load: handled (first piece drawn) in ${ms(median(payloadRuns.early))} (${range(payloadRuns.early)}); ` +
        `once the page has been idle 6 s: ${ms(median(payloadRuns.idle))} (${range(payloadRuns.idle)}): ${ratio(median(payloadRuns.early), 500)} of the goal's 0.5 s`,
    );
    await hide().catch(() => undefined);
  }

  // --- 9: typing into the prompt form -------------------------------------------------------------------
  if (part("typing")) {
    const main = await context.newPage();
    await main.setViewportSize({ width: 1200, height: 900 });
    await within(60_000, "the main window's prompts page", async () => {
      await main.goto(pageUrl(bridge, "index.html"));
      await main.getByRole("heading", { level: 1, name: "Prompts" }).waitFor({ timeout: 0 });
    });
    const cdp = await context.newCDPSession(main);
    const typed = "Translate the following text into German and keep its tone and its name."; // 72 characters
    const typing = async (selector) => {
      await main.getByRole("button", { name: "Add Prompt" }).first().click();
      const field = main.locator(selector);
      await within(30_000, "the prompt form", () => field.waitFor({ timeout: 0 }));
      await field.fill("");
      await field.focus();
      // Keys are sent 15 ms apart whatever the page is doing, as a keyboard sends them.
      for (const char of typed) {
        void cdp.send("Input.dispatchKeyEvent", { type: "keyDown", text: char, key: char, unmodifiedText: char });
        void cdp.send("Input.dispatchKeyEvent", { type: "keyUp", key: char });
        await pause(15);
      }
      const last = Date.now();
      await within(30_000, "the whole typed text", () => main.waitForFunction(([s, text]) => document.querySelector(s)?.value === text, [selector, typed], { timeout: 0, polling: 5 }));
      const lag = Date.now() - last;
      await main.keyboard.press("Escape");
      await main.getByRole("dialog").waitFor({ state: "detached", timeout: 10_000 }).catch(() => undefined);
      return lag;
    };
    const lags = { template: [], name: [] };
    for (let round = 0; round < 4; round++) {
      try {
        lags.template.push(await typing("#prompt-template"));
        lags.name.push(await typing("#prompt-name"));
      } catch (error) {
        print(`  typing: not measured: ${reason(error)}`);
        break;
      }
    }
    print(
      `  typing ${typed.length} characters at 15 ms a key into the prompt form's template: the text complete ${ms(median(lags.template))} after the last key (${range(lags.template)}); ` +
        `the single-line name field: ${ms(median(lags.name))} (${range(lags.name)}); goal: within 100 ms, ${ratio(median(lags.template), 100)}`,
    );
  }
} catch (error) {
  print(`long documents bench failed: ${reason(error)}`);
  console.log(core.output.slice(-10).join("\n"));
} finally {
  await browser?.close().catch(() => undefined);
  await stopCore(core.child);
  await double.stop();
  rmSync(root, { recursive: true, force: true });
}
