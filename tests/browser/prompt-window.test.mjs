#!/usr/bin/env node
// The prompt window in Debian's Chromium against morvantix-headless and a
// provider double on 127.0.0.1: answers stream in as Markdown, the diff with a
// rejected change, edit and paste back in the order the desktop needs, paste
// back after the other window closed, a follow-up, cancel mid-stream, the fallback notice, the no-key view, minimal
// mode with its indicator and the model search; payloads in quick succession,
// prompts added or edited a moment before their shortcut, a run that waits for
// the default model, cancelled runs that still complete, errors mid-stream and
// empty answers, views that keep within the window, and runs recorded without
// reading the history. Screenshots of the views in light and dark (some also
// in German) land in the folder given as the second argument.
//
// usage: node prompt-window.test.mjs <morvantix-headless> [screenshot folder]
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { control, createChecks, equal, eventually, expect, notYet, pageUrl, stuckMs, withCoreAndBrowser } from "./harness.mjs";
import { startProviderDouble } from "./prompt-provider-double.mjs";

const executable = process.argv[2] ?? process.env.MORVANTIX_HEADLESS;
const shots = process.argv[3];
if (!executable) {
  console.log("usage: node prompt-window.test.mjs <morvantix-headless> [screenshot folder]");
  process.exit(2);
}
if (shots) mkdirSync(shots, { recursive: true });

const APP = 4242; // the other application's window
const { check, summary } = createChecks();

async function invokeAs(bridge, label, cmd, args = {}) {
  const reply = await control(bridge, "invoke", { label, cmd, args });
  if ("err" in reply) throw new Error(`${cmd}: ${reply.err}`);
  return reply.ok;
}

const db = "sqlite:morvantix.db";
const sql = (bridge, query, values = []) => invokeAs(bridge, "main", "plugin:sql|execute", { db, query, values });
const select = (bridge, query, values = []) => invokeAs(bridge, "main", "plugin:sql|select", { db, query, values });

async function addPrompt(bridge, { id, name, template, order, showDiff = 0, minimal = 0 }) {
  await sql(
    bridge,
    'INSERT INTO prompts (id, name, prompt, "order", provider, model, show_diff, diff_mode, diff_algorithm, use_selected_text, minimal_mode, routing_sort, created_at, updated_at) ' +
      "VALUES ($1, $2, $3, $4, 'openai', 'gpt-5-nano', $5, 'inline', 'word', 1, $6, 'default', $7, $7)",
    [id, name, template, order, showDiff, minimal, Date.now() + order],
  );
}

const runCount = async (bridge) => (await select(bridge, "SELECT COUNT(*) AS n FROM prompt_runs"))[0].n;
const lastRun = async (bridge) => (await select(bridge, "SELECT prompt_id, prompt_name, result_text FROM prompt_runs ORDER BY created_at DESC LIMIT 1"))[0];
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const lines = (n, what) => Array.from({ length: n }, (_, i) => `${what} ${i + 1}`).join("\n");

// The prompt text a request carried (its input, with the template applied).
function promptOf(body) {
  if (Array.isArray(body.messages)) return body.messages.map((message) => message.content).join("\n");
  if (typeof body.input === "string") return body.input;
  return JSON.stringify(body.input);
}

// The other application (window `window`) holds `text` selected and answers the
// copy keystroke. Each run starts here, from a hidden window (one that an earlier
// check left open is asked to close) and without replies an earlier run left unused.
async function selection(bridge, text, window = APP) {
  double.queue.length = 0;
  if (await promptVisible(bridge)) {
    await control(bridge, "window-event", { label: "prompt", event: "close-requested" });
    await hidden(bridge);
  }
  await control(bridge, "desktop/clear-log", {});
  await control(bridge, "desktop/app", { window, copy: { reply: "text", text } });
  await control(bridge, "desktop/foreground", { window });
  await control(bridge, "desktop/clipboard", { text: "before" });
}

async function open(bridge, context) {
  await invokeAs(bridge, "main", "open_prompt_window", { context });
}

// The page's calls in order; `sent.replies` holds the core's reply to each, by call id.
function callLog(page) {
  const sent = [];
  sent.replies = new Map();
  page.on("websocket", (socket) => {
    socket.on("framesent", (frame) => {
      try {
        const message = JSON.parse(frame.payload);
        if (message.cmd) sent.push(message);
      } catch {
        // not a call
      }
    });
    socket.on("framereceived", (frame) => {
      try {
        const message = JSON.parse(frame.payload);
        if (typeof message.id === "number" && ("ok" in message || "err" in message)) sent.replies.set(message.id, message);
      } catch {
        // not a reply
      }
    });
  });
  return sent;
}

async function shoot(page, name) {
  if (!shots) return;
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, scheme === "dark");
    await page.waitForTimeout(120);
    await page.screenshot({ path: join(shots, `prompt-${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: "light" });
}

// The same view in English and in German, each in light and dark; `german`
// finds an element that shows once the page speaks German.
async function shootBothLanguages(bridge, page, name, german) {
  const language = (code) => invokeAs(bridge, "main", "plugin:event|emit", { event: "language-changed", payload: code });
  await shoot(page, name);
  await language("de");
  try {
    await german.first().waitFor();
    await shoot(page, `${name}-de`);
  } finally {
    await language("en");
    await german.first().waitFor({ state: "detached" });
  }
}

// Whether the element lies wholly inside the panel, and the panel within the window.
async function insidePanel(page, selector) {
  const panel = await page.locator(".prompt-panel").boundingBox();
  const box = await page.locator(selector).boundingBox();
  return { panel: panel.height, fits: panel.height <= 560 && box.y >= panel.y && box.y + box.height <= panel.y + panel.height };
}

const indicatorHidden = (bridge) =>
  eventually(async () => {
    const indicator = (await control(bridge, "windows"))["minimal-indicator"];
    return indicator?.visible === false || notYet({ indicator });
  }, "the indicator hidden");

// The minimal indicator's page, at the indicator's size.
async function openIndicator(context, bridge) {
  const indicator = await context.newPage();
  await indicator.setViewportSize({ width: 200, height: 72 });
  await indicator.goto(pageUrl(bridge, "minimal-indicator.html"), { waitUntil: "networkidle" });
  return indicator;
}

const promptVisible = async (bridge) => (await control(bridge, "windows")).prompt?.visible === true;
const hidden = (bridge) =>
  eventually(async () => {
    const prompt = (await control(bridge, "windows")).prompt;
    return prompt?.visible !== true || notYet({ prompt });
  }, "the prompt window hiding");
// The browser reports a sent frame a little after the core may already have
// acted on it, so a check of the call order first waits for the last call.
const sent = (calls, from, cmd) =>
  eventually(() => calls.slice(from).some((call) => call.cmd === cmd) || notYet({ calls: calls.slice(from).map((call) => call.cmd) }), `${cmd} in the page's calls`);
// The history holds `count` runs.
const recorded = (bridge, count, what) =>
  eventually(async () => {
    const runs = await runCount(bridge);
    return runs === count || notYet({ runs, wanted: count });
  }, what);
// The provider double's request (`pick` finds it among those it took) was closed by its client.
const streamClosed = (pick, what) =>
  eventually(() => {
    const request = pick(double.requests);
    return request?.closed || notYet({ request: request && { path: request.path, closed: request.closed }, requests: double.requests.length });
  }, what);
// The calls of a paste back, in the order the page made them since `from`.
const pasteBackOrder = ["plugin:clipboard-manager|write_text", "restore_previous_focus", "simulate_paste_command", "plugin:window|hide"];
const pasteBackCalls = (calls, from) => calls.slice(from).map((call) => call.cmd).filter((cmd) => pasteBackOrder.includes(cmd));

const double = await startProviderDouble();
process.env.MORVANTIX_TEST_API_ORIGIN = double.origin;

try {
  await withCoreAndBrowser(
    { check, executable, stem: "morvantix-prompt-", timeoutMs: 200_000, contextOptions: { viewport: { width: 700, height: 560 } } },
    async ({ bridge, context }) => {
      await invokeAs(bridge, "main", "plugin:sql|load", { db });
      await addPrompt(bridge, { id: "fix", name: "Fix grammar", template: "Fix: {{input}}", order: 0 });
      await addPrompt(bridge, { id: "diff", name: "Rewrite", template: "Rewrite: {{input}}", order: 1, showDiff: 1 });
      await addPrompt(bridge, { id: "quiet", name: "Quiet fix", template: "Q: {{input}}", order: 2, minimal: 1 });
      await addPrompt(bridge, { id: "up", name: "Uppercase", template: "Up: {{input}}", order: 3 });
      await invokeAs(bridge, "main", "plugin:keyring|set_password", { service: "openai", account: "morvantix", password: "sk-test" });

      const page = await context.newPage();
      const problems = [];
      page.on("pageerror", (error) => problems.push(error.message));
      page.on("console", (message) => {
        // A cancel that meets the end of its run is answered "Request not found": the page says so on the console.
        if (message.type() === "error" && !/Failed to load resource|^Failed to cancel request: Request not found$/.test(message.text())) problems.push(message.text());
      });
      const calls = callLog(page);
      await page.goto(pageUrl(bridge, "prompt.html"), { waitUntil: "networkidle" });

      await check("a prompt shortcut's selection streams into the result view as Markdown", async () => {
        await selection(bridge, "teh text");
        double.reply({ deltas: ["# Title\n\n", "Some **bold** ", "text.\n\n", "```python\n", "print(1)\n", "```\n"], delayMs: 30 });
        await open(bridge, { prompt_id: "fix" });
        await page.locator("[data-testid=markdown] h1", { hasText: "Title" }).waitFor();
        await page.locator(".code-block[data-language=python] .hljs-built_in, .code-block[data-language=python] .hljs-keyword").first().waitFor();
        expect((await page.locator("[data-testid=markdown] strong").textContent()) === "bold", "bold text");
        const body = double.requests.at(-1).body;
        expect(JSON.stringify(body).includes("Fix: teh text"), `the prompt sent: ${JSON.stringify(body)}`);
        expect(body.stream === true, "streamed");
        await recorded(bridge, 1, "one run recorded");
        await shoot(page, "result");
      });

      await check("edit, then paste back: clipboard write, focus back, paste, hide, in that order", async () => {
        await page.keyboard.press("e");
        const area = page.locator("[data-testid=edit-textarea]");
        await area.waitFor();
        await area.fill("Edited answer");
        await page.keyboard.press("Control+Enter");
        await page.getByText("Edited", { exact: true }).waitFor();
        await page.locator("[data-testid=result-body]").click({ position: { x: 5, y: 5 } });
        const from = calls.length;
        await page.keyboard.press("Shift+Enter");
        await hidden(bridge);
        await sent(calls, from, "plugin:window|hide");
        equal(pasteBackCalls(calls, from), pasteBackOrder, "the calls");
        const desktop = await control(bridge, "desktop");
        equal(desktop.clipboard.writes.at(-1).text, "Edited answer", "the clipboard");
        const activation = desktop.activations.at(-1);
        expect(activation?.window === APP && activation.ok, "the other window is brought back");
        const paste = desktop.keys.filter((key) => key.key === "v" && key.action === "press").at(-1);
        expect(paste && paste.t_ms >= activation.t_ms && activation.t_ms >= desktop.clipboard.writes.at(-1).t_ms, "write, then focus, then the keystroke");
        equal(await runCount(bridge), 1, "runs after the paste");
      });

      await check("paste back after the other window closed: the paste is asked, the core sends no keystroke, the text stays", async () => {
        const closed = APP + 1;
        await selection(bridge, "short-lived", closed);
        double.reply({ deltas: ["Kept ", "answer"] });
        const runs = await runCount(bridge);
        await open(bridge, { prompt_id: "fix" });
        await page.getByText("Kept answer").waitFor();
        await recorded(bridge, runs + 1, "the run recorded");
        await control(bridge, "desktop/window-gone", { window: closed });
        await page.locator("[data-testid=result-body]").click({ position: { x: 5, y: 5 } });
        const from = calls.length;
        const logged = problems.length;
        await page.keyboard.press("Shift+Enter");
        await hidden(bridge);
        await sent(calls, from, "plugin:window|hide");
        // The two failures are reported on the console; they are expected here.
        await eventually(() => problems.length >= logged + 2, "the failures on the console");
        const reported = problems.splice(logged);
        equal(pasteBackCalls(calls, from), pasteBackOrder, "the calls");
        const desktop = await control(bridge, "desktop");
        equal(desktop.keys.filter((key) => key.key === "v").length, 0, "paste keystrokes");
        equal(desktop.clipboard.text, "Kept answer", "the clipboard");
        equal(reported.map((text) => text.replace(/:.*/, "")), ["Failed to restore previous focus", "Failed to simulate paste"], "console errors");
      });

      await check("the diff view with a rejected addition copies the adjusted text", async () => {
        await selection(bridge, "one two three");
        double.reply({ deltas: ["one ", "six ", "three"] });
        await open(bridge, { prompt_id: "diff" });
        const added = page.locator("[data-testid=diff-inline] [data-diff=added]");
        await added.waitFor();
        // The diff is computed in a worker from the served set, under the page's policy.
        const workers = page.workers().map((worker) => worker.url());
        expect(workers.some((url) => /\/assets\/diff-worker-[\w-]+\.js$/.test(url)), `the diff worker: ${JSON.stringify(workers)}`);
        equal(problems.filter((text) => /Diff worker failed|Content Security Policy/.test(text)), [], "the worker's problems");
        await shoot(page, "diff");
        await added.hover();
        await page.getByRole("button", { name: "Reject addition" }).click();
        await page.locator("[data-diff=added][data-rejected=true]").waitFor();
        await page.getByRole("radio", { name: "Split" }).click();
        equal(await page.locator("[data-testid=diff-final]").textContent(), "one three", "the split view's final text");
        // The toolbar holds the switch, both toggles, the clear button and the actions on one line, in both languages.
        for (const language of ["en", "de"]) {
          await invokeAs(bridge, "main", "plugin:event|emit", { event: "language-changed", payload: language });
          await page.getByText(language === "de" ? "Zurücksetzen" : "Clear edits", { exact: true }).waitFor();
          const toolbar = await page.locator("[data-testid=result-toolbar]").evaluate((bar) => ({
            height: bar.getBoundingClientRect().height,
            overflow: bar.scrollWidth - bar.clientWidth,
            wrapped: [...bar.querySelectorAll("label, button, [role=radio], i")].filter((item) => item.getBoundingClientRect().height > 30).map((item) => item.textContent),
          }));
          expect(toolbar.height <= 41 && toolbar.overflow <= 0 && toolbar.wrapped.length === 0, `the ${language} toolbar: ${JSON.stringify(toolbar)}`);
          if (language === "de") await shoot(page, "diff-split-de");
        }
        await invokeAs(bridge, "main", "plugin:event|emit", { event: "language-changed", payload: "en" });
        await page.getByText("Clear edits").waitFor();
        await shoot(page, "diff-split");
        await page.getByRole("radio", { name: "Inline" }).click();
        await page.locator("[data-testid=result-body]").click({ position: { x: 2, y: 2 } });
        await page.keyboard.press("Enter");
        await hidden(bridge);
        const desktop = await control(bridge, "desktop");
        equal(desktop.clipboard.writes.at(-1).text, "one three", "the copied text");
        equal(desktop.keys.filter((key) => key.key === "v").length, 0, "no paste for copy and close");
      });

      await check("a follow-up runs on the shown result and records its own run", async () => {
        await selection(bridge, "draft");
        double.reply({ deltas: ["First answer"] }, { deltas: ["Shorter answer"] });
        const before = await runCount(bridge);
        await open(bridge, { prompt_id: "fix" });
        await page.getByText("First answer").waitFor();
        // The answer shows before its run is written: the count moves on only once it is.
        await recorded(bridge, before + 1, "the first answer recorded");
        await page.keyboard.press("f");
        await page.locator("[data-testid=follow-up-textarea]").fill("make it shorter");
        await page.keyboard.press("Control+Enter");
        await page.getByText("Shorter answer").waitFor();
        expect(JSON.stringify(double.requests.at(-1).body).includes("make it shorter\\n\\nFirst answer"), "the follow-up's input");
        await recorded(bridge, before + 2, "the follow-up recorded");
        await page.keyboard.press("Escape");
        await hidden(bridge);
      });

      await check("Escape mid-stream cancels: the provider's stream closes and nothing is recorded", async () => {
        await selection(bridge, "long job");
        double.reply({ deltas: ["partial "], hold: true });
        const before = await runCount(bridge);
        await open(bridge, { prompt_id: "fix" });
        await page.getByText("partial").waitFor();
        await shoot(page, "streaming");
        await page.keyboard.press("Escape");
        await hidden(bridge);
        expect(calls.some((call) => call.cmd === "cancel_llm"), "cancel_llm sent");
        await streamClosed((requests) => requests.at(-1), "the provider's stream closed");
        equal(await runCount(bridge), before, "runs after a cancel");
      });

      await check("the loading band masks only its 16-pixel strips along the top and bottom edges and draws the ring one mask over the whole band drew", async () => {
        await selection(bridge, "band");
        double.reply({ deltas: ["turning "], hold: true });
        await open(bridge, { prompt_id: "fix" });
        await page.getByText("turning").waitFor();
        await page.locator('.prompt-panel[data-loading="true"]').waitFor();
        // The page sets the band on its shared clock at the next frame, and that
        // would set it running again once paused here: paused only once it is.
        await eventually(
          () =>
            page.evaluate(() => {
              const squares = [...document.querySelectorAll(".prompt-panel > .loading-border i")];
              const animations = squares.flatMap((square) => square.getAnimations());
              return squares.length === 4 && animations.length >= 4 && animations.every((animation) => animation.startTime === 0);
            }),
          "the band on the page's shared clock",
        );
        const masked = await page.evaluate(() => {
          const band = document.querySelector(".prompt-panel > .loading-border");
          const outer = band.getBoundingClientRect();
          return [band, ...band.querySelectorAll("*")]
            .filter((element) => getComputedStyle(element).maskImage !== "none")
            .map((element) => {
              const box = element.getBoundingClientRect();
              return { x: box.x - outer.x, y: box.y - outer.y, width: box.width, height: box.height, right: outer.width - box.right + outer.x, bottom: outer.height - box.bottom + outer.y };
            });
        });
        // The side strips are the ring's 2 pixels alone: they need no mask.
        equal(masked.length, 2, "masked pieces of the band");
        for (const piece of masked) {
          const along = piece.height <= 16 && Math.min(piece.y, piece.bottom) === 0 && Math.max(Math.abs(piece.x), Math.abs(piece.right)) < 0.5;
          expect(along, `a masked piece 16 pixels deep along the top or bottom edge: ${JSON.stringify(piece)}`);
        }
        // The same ring the band drew as one masked box with four 16-pixel strips, at steps all round the turn.
        const panel = await page.locator(".prompt-panel").boundingBox();
        const clip = { x: Math.floor(panel.x), y: Math.floor(panel.y), width: Math.ceil(panel.width), height: Math.ceil(panel.height) };
        const at = (ms) => page.evaluate((time) => {
          for (const animation of document.getAnimations()) {
            animation.pause();
            animation.currentTime = time;
          }
        }, ms);
        const oneMask = () =>
          page.evaluate(() => {
            const band = document.querySelector(".prompt-panel > .loading-border");
            const style = document.createElement("style");
            style.id = "one-mask";
            style.textContent = `
              .prompt-panel > .loading-border { mask: linear-gradient(#000 0 0) content-box exclude, linear-gradient(#000 0 0); }
              .prompt-panel > .loading-border > span { display: none; }
              .loading-border > .one-mask { display: block; position: absolute; overflow: hidden; mask: none; }
              .one-mask > i { --sweep: 150cqmax; position: absolute; left: calc(var(--sweep-x) - var(--sweep) / 2); top: calc(var(--sweep-y) - var(--sweep) / 2);
                width: var(--sweep); height: var(--sweep); background: var(--loading-border-gradient); animation: loading-turn 2s steps(40) infinite; }
              .one-mask.top { inset: 0 0 auto 0; height: 16px; --sweep-x: calc(50cqw + 2px); --sweep-y: calc(50cqh + 2px); }
              .one-mask.bottom { inset: auto 0 0 0; height: 16px; --sweep-x: calc(50cqw + 2px); --sweep-y: calc(14px - 50cqh); }
              .one-mask.left { inset: 16px auto 16px 0; width: 16px; --sweep-x: calc(50cqw + 2px); --sweep-y: calc(50cqh - 14px); }
              .one-mask.right { inset: 16px 0 16px auto; width: 16px; --sweep-x: calc(14px - 50cqw); --sweep-y: calc(50cqh - 14px); }`;
            document.head.append(style);
            for (const edge of ["top", "bottom", "left", "right"]) {
              const strip = document.createElement("div");
              strip.className = `one-mask ${edge}`;
              strip.append(document.createElement("i"));
              band.append(strip);
            }
          });
        const bandAgain = () =>
          page.evaluate(() => {
            document.getElementById("one-mask").remove();
            for (const strip of document.querySelectorAll(".one-mask")) strip.remove();
          });
        // Compared in the ring and the 2 pixels inside it, channel by channel (the
        // gradient's dithering aside), on a blank page of its own: the prompt
        // page's policy loads no images from data.
        const scratch = await page.context().newPage();
        await page.bringToFront();
        const compare = (pieces, reference) =>
          scratch.evaluate(async ([a, b]) => {
            const pixels = async (data) => {
              const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
              const canvas = new OffscreenCanvas(image.width, image.height);
              const context = canvas.getContext("2d");
              context.drawImage(image, 0, 0);
              return context.getImageData(0, 0, image.width, image.height);
            };
            const [x, y] = [await pixels(a), await pixels(b)];
            let most = 0;
            let lit = 0;
            for (let row = 0; row < x.height; ++row)
              for (let column = 0; column < x.width; ++column) {
                if (Math.min(row, column, x.height - 1 - row, x.width - 1 - column) > 4) continue;
                const index = (row * x.width + column) * 4;
                for (let channel = 0; channel < 3; ++channel) most = Math.max(most, Math.abs(x.data[index + channel] - y.data[index + channel]));
                if (Math.abs(x.data[index] - x.data[index + 1]) + Math.abs(x.data[index + 1] - x.data[index + 2]) > 30) ++lit;
              }
            return { most, lit };
          }, [pieces.toString("base64"), reference.toString("base64")]);
        // The compositor turns a running band on its own until the frame that
        // pauses it reaches the screen, which a busy machine may show late: the
        // two pictures are taken again until both show the paused step.
        for (const ms of [0, 350, 800, 1250, 1700]) {
          await eventually(async () => {
            await at(ms);
            const pieces = await page.screenshot({ clip });
            await oneMask();
            await at(ms);
            const reference = await page.screenshot({ clip });
            await bandAgain();
            const worst = await compare(pieces, reference);
            // The band shows (coloured pixels), and the channels differ by 8 at most.
            return (worst.lit > 20 && worst.most <= 8) || notYet({ colouredPixels: worst.lit, mostChannelDifference: worst.most });
          }, `the ring at ${ms} ms as one mask drew it`);
        }
        await scratch.close();
        await page.keyboard.press("Escape");
        await hidden(bridge);
      });

      await check("the shortcut again mid-stream starts afresh once; Enter twice copies once", async () => {
        await selection(bridge, "again");
        const asked = double.requests.length;
        const runs = await runCount(bridge);
        double.reply({ deltas: ["slow "], hold: true }, { deltas: ["Second ", "answer"] });
        await open(bridge, { prompt_id: "fix" });
        await page.getByText("slow").waitFor();
        await open(bridge, { prompt_id: "fix" });
        await page.getByText("Second answer").waitFor();
        await recorded(bridge, runs + 1, "one run recorded");
        equal(double.requests.length - asked, 2, "requests to the provider");
        await streamClosed((requests) => requests.at(-2), "the first stream closed");
        equal(await page.getByText("slow").count(), 0, "the first answer's text");
        const writes = (await control(bridge, "desktop")).clipboard.writes.length;
        await page.keyboard.press("Enter");
        await page.keyboard.press("Enter");
        await hidden(bridge);
        await page.waitForTimeout(200);
        equal((await control(bridge, "desktop")).clipboard.writes.length - writes, 1, "clipboard writes");
        equal(await runCount(bridge), runs + 1, "runs after copying");
      });

      // The answers wait until the second payload was delivered (its own run
      // asked for a stream) and the first run, which it replaced, can no longer
      // answer: never sent, or its cancel answered by the core.
      await check("two chaining payloads 0 to 15 ms apart: the chained input at most once, never an empty one, one run recorded", async () => {
        for (const gapMs of [0, 0, 3, 5, 8, 15]) {
          await selection(bridge, "base text");
          double.reply({ deltas: ["Chained ", "base"] });
          let runs = await runCount(bridge);
          await open(bridge, { prompt_id: "fix" });
          await page.getByText("Chained base").waitFor();
          await recorded(bridge, runs + 1, "the first run recorded");
          runs += 1;
          const asked = double.requests.length;
          const from = calls.length;
          let answer = () => undefined;
          const delivered = new Promise((resolve) => (answer = resolve));
          double.reply({ deltas: ["Up ", "answer"], after: delivered }, { deltas: ["Up ", "answer"], after: delivered });
          const first = open(bridge, { prompt_id: "up" });
          if (gapMs > 0) await pause(gapMs);
          await Promise.all([first, open(bridge, { prompt_id: "up" })]);
          const streams = () => calls.slice(from).filter((call) => call.cmd === "stream_llm");
          await eventually(
            () => streams().some((call) => call.args.text === "base text") || notYet({ streamed: streams().map((call) => call.args.text) }),
            `the second payload's run (${gapMs} ms)`,
          );
          const chained = streams().filter((call) => call.args.text !== "base text");
          expect(chained.every((call) => call.args.text === "Chained base") && chained.length <= 1, `the first run's requests (${gapMs} ms): ${JSON.stringify(chained.map((call) => call.args.text))}`);
          if (chained.length === 1) {
            await eventually(() => calls.replies.has(chained[0].id), "the first run's request id");
            const requestId = calls.replies.get(chained[0].id).ok;
            const cancels = () => calls.slice(from).filter((call) => call.cmd === "cancel_llm");
            await eventually(
              () =>
                cancels().some((call) => call.args.requestId === requestId && calls.replies.has(call.id)) ||
                notYet({ requestId, cancels: cancels().map((call) => ({ requestId: call.args.requestId, answered: calls.replies.has(call.id) })) }),
              `the first run's cancel answered (${gapMs} ms)`,
            );
          }
          answer();
          await page.getByText("Up answer").waitFor();
          await recorded(bridge, runs + 1, `the second run recorded (${gapMs} ms)`);
          const sentTexts = double.requests.slice(asked).map((request) => promptOf(request.body));
          expect(!sentTexts.some((text) => /Up: ?$/.test(text.trim())), `an empty input was sent (${gapMs} ms): ${JSON.stringify(sentTexts)}`);
          expect(sentTexts.filter((text) => text.includes("Up: Chained base")).length <= 1, `the chained input twice (${gapMs} ms): ${JSON.stringify(sentTexts)}`);
          equal(await lastRun(bridge), { prompt_id: "up", prompt_name: "Uppercase", result_text: "Up answer" }, `the run recorded (${gapMs} ms)`);
          await page.keyboard.press("Escape");
          await hidden(bridge);
          equal(await runCount(bridge), runs + 1, `runs recorded (${gapMs} ms apart)`);
        }
      });

      await check("a prompt added a moment before its shortcut runs with its template; an edited one as stored now", async () => {
        // The page's list was read before the prompt existed.
        await addPrompt(bridge, { id: "fresh", name: "Fresh prompt", template: "Fresh: {{input}}", order: 4 });
        await selection(bridge, "new words");
        double.reply({ deltas: ["Fresh ", "answer"] });
        await open(bridge, { prompt_id: "fresh" });
        await page.getByText("Fresh answer").waitFor();
        expect(promptOf(double.requests.at(-1).body).includes("Fresh: new words"), `the prompt sent: ${promptOf(double.requests.at(-1).body)}`);
        await eventually(async () => {
          const run = await lastRun(bridge);
          return run?.prompt_name === "Fresh prompt" || notYet({ lastRun: run });
        }, "the run recorded under the new prompt");
        await page.keyboard.press("Escape");
        await hidden(bridge);
        await sql(bridge, "UPDATE prompts SET prompt = $1 WHERE id = $2", ["Renewed: {{input}}", "fresh"]);
        await selection(bridge, "more words");
        double.reply({ deltas: ["Renewed ", "answer"] });
        await open(bridge, { prompt_id: "fresh" });
        await page.getByText("Renewed answer").waitFor();
        expect(promptOf(double.requests.at(-1).body).includes("Renewed: more words"), `the prompt sent: ${promptOf(double.requests.at(-1).body)}`);
        await page.keyboard.press("Escape");
        await hidden(bridge);
      });

      await check("a one-shot request cancelled by Escape that still completes is recorded", async () => {
        await invokeAs(bridge, "main", "plugin:store|load", { path: "settings.json" });
        await invokeAs(bridge, "main", "plugin:store|set", { path: "settings.json", key: "STREAMING_ENABLED", value: false });
        await invokeAs(bridge, "main", "plugin:store|save", { path: "settings.json" });
        await page.reload({ waitUntil: "networkidle" });
        try {
          await selection(bridge, "slow words");
          const runs = await runCount(bridge);
          const asked = double.requests.length;
          // The answer is held until the window has gone, however slow the machine.
          let answer;
          double.reply({ text: "Late answer", after: new Promise((resolve) => (answer = resolve)) });
          await open(bridge, { prompt_id: "fix" });
          await page.locator("[data-testid=waiting-view]").waitFor();
          await eventually(async () => double.requests.length > asked, "the one-shot request sent");
          await page.keyboard.press("Escape");
          await hidden(bridge);
          answer();
          equal(double.requests.at(-1).body.stream === true, false, "streamed");
          await recorded(bridge, runs + 1, "the late answer recorded");
          equal(await lastRun(bridge), { prompt_id: "fix", prompt_name: "Fix grammar", result_text: "Late answer" }, "the run");
        } finally {
          await invokeAs(bridge, "main", "plugin:store|set", { path: "settings.json", key: "STREAMING_ENABLED", value: true });
          await invokeAs(bridge, "main", "plugin:store|save", { path: "settings.json" });
          await page.reload({ waitUntil: "networkidle" });
        }
      });

      await check("an error mid-stream shows the error with the partial text, marked incomplete; Enter copies it as the copy button does", async () => {
        await selection(bridge, "cut words");
        const runs = await runCount(bridge);
        double.reply({ deltas: ["Half of ", "an answer"], delayMs: 30, error: "The model stopped unexpectedly" });
        await open(bridge, { prompt_id: "fix" });
        const box = page.locator("[data-testid=result-error]");
        await box.waitFor();
        expect((await box.textContent()).includes("The model stopped unexpectedly"), await box.textContent());
        await page.locator("[data-testid=incomplete-notice]").waitFor();
        await page.getByText("Half of an answer").waitFor();
        equal(await page.locator("[data-testid=show-diff]").count(), 0, "the diff switch");
        equal(await page.locator("[data-testid=edit]").count(), 0, "the edit button");
        await shootBothLanguages(bridge, page, "error-partial", page.getByText("Die Antwort brach ab: dieser Text ist unvollständig."));
        await page.locator("[data-testid=result-body]").click({ position: { x: 5, y: 5 } });
        const writes = (await control(bridge, "desktop")).clipboard.writes.length;
        await page.keyboard.press("Enter");
        await hidden(bridge);
        const copied = (await control(bridge, "desktop")).clipboard.writes.slice(writes);
        equal(copied.map((write) => write.text), ["Half of an answer"], "the text copied");
        equal(await runCount(bridge), runs, "runs after the error");
      });

      await check("a stream cut off after some text, in either provider's form, shows what came as broken off, is not asked again and is not recorded", async () => {
        await invokeAs(bridge, "main", "plugin:keyring|set_password", { service: "openrouter", account: "morvantix", password: "sk-test-or" });
        const routes = [
          ["openai", "gpt-5-nano", "/v1/responses"],
          ["openrouter", "acme/tiny", "/api/v1/chat/completions"],
        ];
        try {
          for (const [provider, model, path] of routes) {
            await sql(bridge, "UPDATE prompts SET provider = $1, model = $2 WHERE id = 'fix'", [provider, model]);
            await selection(bridge, "cut words");
            const runs = await runCount(bridge);
            const requests = double.requests.length;
            double.reply({ deltas: ["Half of ", "an answer"], delayMs: 30, cut: true });
            await open(bridge, { prompt_id: "fix" });
            await page.locator("[data-testid=incomplete-notice]").waitFor();
            const box = page.locator("[data-testid=result-error]");
            expect((await box.textContent()).includes("Connection closed before the answer was complete"), `${provider}: ${await box.textContent()}`);
            await page.getByText("Half of an answer").waitFor();
            equal(double.requests.slice(requests).map((request) => request.path), [path], `${provider}: the requests (no second one)`);
            await page.locator("[data-testid=result-body]").click({ position: { x: 5, y: 5 } });
            const writes = (await control(bridge, "desktop")).clipboard.writes.length;
            await page.keyboard.press("Enter");
            await hidden(bridge);
            const copied = (await control(bridge, "desktop")).clipboard.writes.slice(writes);
            equal(copied.map((write) => write.text), ["Half of an answer"], `${provider}: the text copied`);
            equal(await runCount(bridge), runs, `${provider}: runs`);
          }
        } finally {
          await sql(bridge, "UPDATE prompts SET provider = 'openai', model = 'gpt-5-nano' WHERE id = 'fix'");
          await invokeAs(bridge, "main", "plugin:keyring|delete_password", { service: "openrouter", account: "morvantix" });
        }
      });

      await check("an empty answer from the stream and its fallback shows the empty-answer error and records nothing", async () => {
        await selection(bridge, "empty words");
        const runs = await runCount(bridge);
        double.reply({ deltas: [] }, { text: "" });
        await open(bridge, { prompt_id: "fix" });
        const box = page.locator("[data-testid=result-error]");
        await box.waitFor();
        expect((await box.textContent()).includes("The API returned an empty response"), await box.textContent());
        equal(await page.locator("[data-testid=input-view]").count(), 0, "the input view");
        equal(double.requests.slice(-2).map((request) => request.body.stream === true), [true, false], "stream, then one-shot");
        await pause(200);
        equal(await runCount(bridge), runs, "runs after an empty answer");
        await page.keyboard.press("Escape");
        await hidden(bridge);
      });

      await check("a long instruction and context, and a long follow-up, stay inside the 560-pixel window", async () => {
        await selection(bridge, lines(7, "context line"));
        await open(bridge, { prompt_id: "" });
        const area = page.locator("[data-testid=input-textarea]");
        await area.waitFor();
        await area.fill(lines(40, "instruction line"));
        await page.waitForTimeout(150);
        const input = await insidePanel(page, "[data-testid=send-button]");
        expect(input.fits, `the send button inside a panel of ${input.panel} px`);
        await shootBothLanguages(bridge, page, "input-long", page.getByText("Markierter Text"));
        await page.keyboard.press("Escape");
        await hidden(bridge);

        await selection(bridge, "long words");
        double.reply({ deltas: [lines(30, "Answer line") + "\n"] });
        await open(bridge, { prompt_id: "fix" });
        await page.getByText("Answer line 30").waitFor();
        await page.keyboard.press("f");
        await page.locator("[data-testid=follow-up-textarea]").fill(lines(12, "follow-up line"));
        await page.waitForTimeout(150);
        const followUp = await insidePanel(page, "[data-testid=follow-up-send]");
        expect(followUp.fits, `the follow-up's send button inside a panel of ${followUp.panel} px`);
        await page.locator("[data-testid=follow-up-textarea]").press("Escape");
        await page.keyboard.press("Escape");
        await hidden(bridge);
      });

      await check("editing a 25-line result: the edit area fits it from the start, the caret at the end", async () => {
        await selection(bridge, "edit words");
        double.reply({ deltas: [lines(25, "Result line")] });
        await open(bridge, { prompt_id: "fix" });
        await page.getByText("Result line 25").waitFor();
        await page.locator("[data-testid=result-body]").click({ position: { x: 5, y: 5 } });
        await page.keyboard.press("e");
        const area = page.locator("[data-testid=edit-textarea]");
        await area.waitFor();
        // The page gives the area the focus at the frame after it shows.
        await eventually(() => area.evaluate((element) => document.activeElement === element), "the edit area focused");
        const fit = await area.evaluate((element) => ({ height: element.clientHeight, content: element.scrollHeight, caret: element.selectionStart, end: element.value.length, focused: document.activeElement === element }));
        expect(fit.content > 300 && fit.height >= fit.content, `an area of ${fit.height} px for ${fit.content} px of text`);
        equal([fit.caret, fit.focused], [fit.end, true], "the caret");
        const panel = await page.locator(".prompt-panel").boundingBox();
        expect(panel.height > 500 && panel.height <= 560, `the panel is ${panel.height} px`);
        await shootBothLanguages(bridge, page, "edit-25", page.getByRole("button", { name: "Änderung speichern" }));
        await page.keyboard.press("Escape");
        await page.keyboard.press("Escape");
        await hidden(bridge);
      });

      await check("a normal payload that replaces a running minimal run hides the indicator", async () => {
        const indicator = await openIndicator(context, bridge);
        try {
          await selection(bridge, "quiet words");
          double.reply({ deltas: ["slow "], hold: true }, { deltas: ["Normal ", "answer"] });
          await open(bridge, { prompt_id: "quiet", minimal_mode: true });
          await indicator.getByRole("button", { name: "Cancel request" }).filter({ hasText: "Processing" }).waitFor();
          await open(bridge, { prompt_id: "fix" });
          await page.getByText("Normal answer").waitFor();
          await indicatorHidden(bridge);
          expect(await promptVisible(bridge), "the prompt window stays with its result");
          await streamClosed((requests) => requests.at(-2), "the minimal run's stream closed");
        } finally {
          await indicator.close();
        }
        await page.keyboard.press("Escape");
        await hidden(bridge);
      });

      await check("a stream refused with 403 falls back to one answer and says so", async () => {
        await selection(bridge, "x");
        double.reply({ status: 403, body: { error: { message: "streaming is not allowed" } } }, { text: "Answer without streaming" });
        await open(bridge, { prompt_id: "fix" });
        await page.getByText("Answer without streaming").waitFor();
        equal(await page.locator("[data-testid=fallback-notice]").textContent(), "Streaming was unavailable. Switched to standard response.", "the notice");
        equal(double.requests.slice(-2).map((request) => request.body.stream === true), [true, false], "stream, then one-shot");
        await shoot(page, "fallback");
        await page.keyboard.press("Escape");
        await hidden(bridge);
      });

      await check("an error shows its title and text", async () => {
        await selection(bridge, "x");
        double.reply({ status: 401, body: { error: { message: "Incorrect API key provided" } } });
        await open(bridge, { prompt_id: "fix" });
        const box = page.locator("[data-testid=result-error]");
        await box.waitFor();
        expect((await box.textContent()).includes("API Error") && (await box.textContent()).includes("Incorrect API key provided"), await box.textContent());
        await shoot(page, "error");
        await page.keyboard.press("Escape");
        await hidden(bridge);
      });

      await check("the global shortcut shows the input view; the model search finds and sets a model", async () => {
        await selection(bridge, "captured words");
        await open(bridge, { prompt_id: "" });
        await page.locator("[data-testid=context-pill]", { hasText: "captured words" }).waitFor();
        await shoot(page, "input");
        await page.keyboard.press("Control+Shift+7");
        await page.getByPlaceholder("Search models...").fill("nano");
        await page.getByRole("option", { name: "GPT-5 nano" }).waitFor();
        await shoot(page, "model-search");
        await page.keyboard.press("Enter");
        await page.locator("[data-testid=model-pill]", { hasText: "GPT-5 nano" }).waitFor();
        await page.keyboard.press("Escape");
        await hidden(bridge);
      });

      await check("minimal mode: nothing drawn, the indicator shows, the answer is pasted", async () => {
        const indicator = await openIndicator(context, bridge);
        await selection(bridge, "quiet words");
        // The answer waits until the indicator has been seen processing: it would be gone once the answer is pasted.
        let answer;
        double.reply({ deltas: ["Quiet ", "answer"], after: new Promise((resolve) => (answer = resolve)) });
        const from = calls.length;
        const asked = double.requests.length;
        await open(bridge, { prompt_id: "quiet", minimal_mode: true });
        await eventually(() => double.requests.length > asked, "the minimal run's request");
        await indicator.getByRole("button", { name: "Cancel request" }).filter({ hasText: "Processing" }).waitFor();
        if (shots) await indicator.screenshot({ path: join(shots, "indicator-processing.png") });
        equal(await page.locator(".prompt-panel").count(), 0, "the prompt panel while minimal");
        answer();
        await eventually(async () => (await control(bridge, "desktop")).clipboard.writes.at(-1)?.text === "Quiet answer", "the answer on the clipboard");
        await eventually(async () => (await control(bridge, "desktop")).keys.some((key) => key.key === "v"), "the paste keystroke");
        const sent = calls.slice(from).map((call) => call.cmd);
        expect(sent.indexOf("hide_minimal_indicator") > sent.indexOf("plugin:clipboard-manager|write_text"), `calls: ${sent.join(", ")}`);
        await indicatorHidden(bridge);
        await indicator.close();
      });

      await check("an OpenRouter-only user's first run waits for the slow catalogue, then goes to OpenRouter's default model", async () => {
        await invokeAs(bridge, "main", "plugin:keyring|delete_password", { service: "openai", account: "morvantix" });
        await invokeAs(bridge, "main", "plugin:keyring|set_password", { service: "openrouter", account: "morvantix", password: "or-test" });
        // The catalogue is held until the run was seen waiting for it, however slow the machine.
        const releaseCatalogue = double.holdCatalogue();
        // A fresh page: no catalogue read yet.
        await page.reload({ waitUntil: "networkidle" });
        try {
          await selection(bridge, "");
          const asked = double.requests.length;
          const cataloguesBefore = double.catalogueAsked;
          double.reply({ deltas: ["Routed ", "answer"] });
          await open(bridge, { prompt_id: "" });
          const area = page.locator("[data-testid=input-textarea]");
          await area.waitFor();
          await area.fill("Say hello");
          await page.keyboard.press("Control+Enter");
          // The run has asked for the catalogue, which does not come until released.
          await eventually(() => double.catalogueAsked > cataloguesBefore || notYet({ catalogueAsked: double.catalogueAsked }), "the run asking for the catalogue");
          equal(await page.locator("[data-testid=result-error]").count(), 0, "an error while the catalogue loads");
          equal(double.requests.length, asked, "requests before the default model is known");
          releaseCatalogue();
          await page.getByText("Routed answer").waitFor({ timeout: stuckMs });
          const request = double.requests.at(-1);
          equal([request.path, request.body.model], ["/api/v1/chat/completions", "openrouter/auto"], "the request");
          await page.locator("[data-testid=model-pill]", { hasText: "Auto (recommended)" }).waitFor();
          await page.keyboard.press("Escape");
          await hidden(bridge);
        } finally {
          releaseCatalogue();
          await invokeAs(bridge, "main", "plugin:keyring|delete_password", { service: "openrouter", account: "morvantix" });
          await invokeAs(bridge, "main", "plugin:keyring|set_password", { service: "openai", account: "morvantix", password: "sk-test" });
          await page.reload({ waitUntil: "networkidle" });
        }
      });

      await check("a long answer past the first screen is parsed in a worker from the served set, under the page's policy", async () => {
        const sections = Array.from({ length: 120 }, (_, i) => `## Part ${i}\n\nSome **bold** words about part ${i}. ${"More words follow here. ".repeat(8)}\n\n\`\`\`python\nprint(${i})\n\`\`\`\n\n`);
        const runs = await runCount(bridge);
        await selection(bridge, "long");
        double.reply({ deltas: sections });
        await open(bridge, { prompt_id: "fix" });
        await page.locator("[data-testid=markdown] h2", { hasText: "Part 119" }).waitFor();
        await page.locator("[data-testid=markdown]:not([aria-busy])").waitFor();
        equal(await page.locator("[data-testid=markdown] h2").count(), 120, "the sections drawn");
        const workers = page.workers().map((worker) => worker.url());
        expect(workers.some((url) => /\/assets\/markdown-worker-[\w-]+\.js$/.test(url)), `the Markdown worker: ${JSON.stringify(workers)}`);
        equal(problems.filter((text) => /Markdown worker failed|Content Security Policy/.test(text)), [], "the worker's problems");
        await recorded(bridge, runs + 1, "the run recorded");
      });

      await check("the window recorded its runs without ever reading the run list", async () => {
        const listed = calls.filter((call) => call.cmd === "plugin:sql|select" && /prompt_runs/.test(String(call.args?.query)));
        equal(listed.map((call) => call.args.query), [], "run queries from the prompt window");
        expect(calls.some((call) => call.cmd === "plugin:sql|execute" && /INSERT INTO prompt_runs/.test(String(call.args?.query))), "runs inserted");
      });

      await check("without a key the window says so and sends nothing", async () => {
        await invokeAs(bridge, "main", "plugin:keyring|delete_password", { service: "openai", account: "morvantix" });
        const before = double.requests.length;
        await selection(bridge, "x");
        await open(bridge, { prompt_id: "fix" });
        const box = page.locator("[data-testid=result-error]");
        await box.waitFor();
        expect((await box.textContent()).includes("API key required"), await box.textContent());
        expect((await box.textContent()).includes("No OpenAI API key configured"), await box.textContent());
        equal(double.requests.length, before, "requests to the provider");
        await shoot(page, "no-key");
      });

      await check("the page logged no errors", async () => {
        equal(problems, [], "page errors");
      });
    },
  );
} finally {
  await double.stop();
}
process.exit(summary());
