#!/usr/bin/env node
// The three pages in Debian's Chromium against morvantix-headless: the pages
// load under the served policy without a single error, and the core's bridge
// speaks the page protocol (calls, replies, channels, events).
//
// usage: node pages.test.mjs <path to morvantix-headless>   (or MORVANTIX_HEADLESS)
import { createChecks, equal, expect, pageUrl, withCoreAndBrowser } from "./harness.mjs";

const wholeRunTimeoutMs = 180_000;

const pages = [
  { file: "index.html", title: "Morvantix", bundles: ["main", "event", "debug-logger"], styled: true },
  { file: "prompt.html", title: "Morvantix Prompt", bundles: ["prompt", "event", "debug-logger"], styled: true },
  { file: "minimal-indicator.html", title: "Minimal Indicator", bundles: ["minimal-indicator", "event"], styled: false },
];

const { results, check, summary } = createChecks();

// --- one page -----------------------------------------------------------------

async function openPage(context, url) {
  const page = await context.newPage();
  const problems = [];
  const responses = [];
  const sockets = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("requestfailed", (request) => problems.push(`failed: ${request.url()} ${request.failure()?.errorText}`));
  page.on("response", (response) => {
    responses.push(response);
    if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });
  page.on("websocket", (socket) => {
    const record = { url: socket.url(), sent: [], received: [] };
    socket.on("framesent", (frame) => record.sent.push(JSON.parse(frame.payload)));
    socket.on("framereceived", (frame) => record.received.push(JSON.parse(frame.payload)));
    sockets.push(record);
  });
  await page.addInitScript(() =>
    document.addEventListener("securitypolicyviolation", (event) =>
      console.error(`CSP ${event.violatedDirective} blocked ${event.blockedURI || "inline"}`),
    ),
  );
  const main = await page.goto(url, { waitUntil: "networkidle" });
  return { page, main, problems, responses, sockets };
}

function bundleName(url) {
  const match = /\/assets\/(.+)-[A-Za-z0-9_-]{8}\.js$/.exec(new URL(url).pathname);
  return match ? match[1] : undefined;
}

function scriptSources(policy) {
  const directive = policy
    .split(";")
    .map((part) => part.trim().split(/\s+/))
    .find((words) => words[0] === "script-src");
  return directive ? directive.slice(1) : [];
}

// Waits until the page's own socket has sent a call for cmd and got its reply.
async function ownCall(sockets, cmd, timeoutMs = 5_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    for (const socket of sockets) {
      const call = socket.sent.find((frame) => frame.cmd === cmd);
      const reply = call && socket.received.find((frame) => frame.id === call.id && ("ok" in frame || "err" in frame));
      if (reply) return { socket, call, reply };
    }
    if (Date.now() > deadline) throw new Error(`the page sent no ${cmd} call that was answered`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Opens a second socket from inside the page (same origin, same label) and runs
// calls one after another, each waiting for its reply (and, when asked, for an
// event or a number of channel messages); {"$reply": k} in args stands for the
// ok value of call k.
function overBridge(page, label, steps, timeoutMs = 10_000) {
  return page.evaluate(
    async ({ label, steps, timeoutMs }) => {
      const frames = [];
      let wake = () => {};
      const token = new URLSearchParams(location.search).get("token");
      const socket = new WebSocket(`ws://${location.host}/__bridge?label=${encodeURIComponent(label)}&token=${token}`);
      socket.onmessage = (event) => {
        frames.push(JSON.parse(event.data));
        wake();
      };
      await new Promise((resolve, reject) => {
        socket.onopen = resolve;
        socket.onerror = () => reject(new Error("the bridge socket did not open"));
      });
      const deadline = Date.now() + timeoutMs;
      const until = async (done, what) => {
        while (!done()) {
          if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; got ${JSON.stringify(frames).slice(0, 400)}`);
          await new Promise((resolve) => {
            wake = resolve;
            setTimeout(resolve, 50);
          });
        }
      };
      const replyOf = (id) => frames.find((frame) => frame.id === id && ("ok" in frame || "err" in frame));
      const resolveArgs = (value) => {
        if (Array.isArray(value)) return value.map(resolveArgs);
        if (value && typeof value === "object") {
          if ("$reply" in value) return replyOf(value.$reply)?.ok;
          return Object.fromEntries(Object.entries(value).map(([key, inner]) => [key, resolveArgs(inner)]));
        }
        return value;
      };
      for (const [index, step] of steps.entries()) {
        const id = index + 1;
        const call = { id, cmd: step.cmd };
        if (step.args !== undefined) call.args = resolveArgs(step.args);
        socket.send(JSON.stringify(call));
        await until(() => replyOf(id), `the reply to ${step.cmd}`);
        if (step.waitForEvent) await until(() => frames.some((frame) => frame.event === step.waitForEvent), `event ${step.waitForEvent}`);
        if (step.waitForChannel) {
          const { channel, count } = step.waitForChannel;
          await until(() => frames.filter((frame) => frame.channel === channel).length >= count, `${count} messages on channel ${channel}`);
        }
        if (step.settleMs) await new Promise((resolve) => setTimeout(resolve, step.settleMs));
      }
      socket.close();
      return frames;
    },
    { label, steps, timeoutMs },
  );
}

// --- the run ------------------------------------------------------------------

async function run(executable) {
  const options = {
    check,
    executable,
    stem: "morvantix-browser-",
    timeoutMs: wholeRunTimeoutMs,
    contextOptions: { viewport: { width: 900, height: 640 } },
  };
  await withCoreAndBrowser(options, async ({ bridge, context }) => {
    const digests = {};
    const opened = {};
    for (const entry of pages) {
      const url = pageUrl(bridge, entry.file);
      let view;
      await check(`${entry.file} loads`, async () => {
        view = await openPage(context, url);
        opened[entry.file] = view;
        expect(view.main?.status() === 200, `status ${view.main?.status()}`);
      });
      if (!view) continue;
      const { page, main, problems, responses } = view;

      await check(`${entry.file} has its title, root and theme class`, async () => {
        equal(await page.title(), entry.title, "title");
        equal(await page.locator("#root").count(), 1, "#root elements");
        const classes = await page.evaluate(() => [...document.documentElement.classList]);
        expect(classes.length === 1 && ["light", "dark"].includes(classes[0]), `root classes ${JSON.stringify(classes)}`);
      });

      await check(`${entry.file} is served with its policy, the other files without`, async () => {
        const policy = (await main.allHeaders())["content-security-policy"];
        expect(policy, "no Content-Security-Policy header on the page");
        const sources = scriptSources(policy);
        equal(sources[0], "'self'", "first script source");
        const hashes = sources.slice(1);
        expect(hashes.length === 8 && hashes.every((source) => /^'sha256-[A-Za-z0-9+/]{43}='$/.test(source)), `script-src ${sources.join(" ")}`);
        digests[entry.file] = hashes[7];
        for (const response of responses) {
          if (response === main || new URL(response.url()).pathname.endsWith(".html")) continue;
          const headers = await response.allHeaders();
          expect(!("content-security-policy" in headers), `${response.url()} carries a policy`);
        }
      });

      await check(`${entry.file} loads exactly its bundles`, async () => {
        const all = responses.filter((response) => response.request().resourceType() === "script");
        // The shell's own page scripts come first, from one address of their own.
        const shellScripts = all.filter((response) => new URL(response.url()).pathname === "/__shell/page-scripts.js");
        equal(shellScripts.length, 1, "shell page scripts");
        const scripts = all.filter((response) => !shellScripts.includes(response));
        equal(scripts.map((response) => bundleName(response.url())).sort(), [...entry.bundles].sort(), "bundles");
        for (const response of all) {
          const type = (await response.allHeaders())["content-type"] ?? "";
          expect(/^(text|application)\/javascript\b/.test(type), `${response.url()} served as ${type}`);
        }
        const sheets = responses.filter((response) => response.request().resourceType() === "stylesheet");
        equal(sheets.length, entry.styled ? 1 : 0, "style sheets");
      });

      if (entry.styled)
        await check(`${entry.file} has both fonts`, async () => {
          const faces = await page.evaluate(async () => {
            const loaded = [];
            for (const family of ["Geist", "Geist Mono"]) {
              const faces = await document.fonts.load(`16px "${family}"`);
              loaded.push(faces.filter((face) => face.status === "loaded").map((face) => face.family.replace(/"/g, "")));
            }
            return loaded;
          });
          equal(faces, [["Geist"], ["Geist Mono"]], "loaded faces");
        });

      await check(`${entry.file} reports no errors`, async () => {
        await page.waitForTimeout(200); // late console lines and violations
        expect(problems.length === 0, problems.join("\n"));
      });
    }

    await check("the two secondary pages share their inline-script digest, the main page has its own", async () => {
      expect(digests["prompt.html"] && digests["prompt.html"] === digests["minimal-indicator.html"], JSON.stringify(digests));
      expect(digests["index.html"] && digests["index.html"] !== digests["prompt.html"], JSON.stringify(digests));
    });

    const main = opened["index.html"];
    if (!main) return;
    const { page } = main;

    await check("the main page's drag strip moves and maximizes the window through the page's own bridge", async () => {
      const strip = page.locator("[data-drag-region]").first();
      const box = await strip.boundingBox();
      expect(box && Math.round(box.height) === 48 && box.width > 0, `drag strip box ${JSON.stringify(box)}`);
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      const drag = await ownCall(main.sockets, "plugin:window|start_dragging");
      expect(new URL(drag.socket.url).pathname === "/__bridge", drag.socket.url);
      equal(new URL(drag.socket.url).searchParams.get("label"), "main", "label of the page's socket");
      equal(new URL(drag.socket.url).searchParams.get("token"), bridge.token, "token of the page's socket");
      expect("ok" in drag.reply, `start_dragging answered ${JSON.stringify(drag.reply)}`);
      await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
      const toggle = await ownCall(main.sockets, "plugin:window|internal_toggle_maximize");
      expect("ok" in toggle.reply, `internal_toggle_maximize answered ${JSON.stringify(toggle.reply)}`);
    });

    await check("a socket without the start token is refused, even from our own page", async () => {
      // A page of its own: the refusal shows in its console, which the checks above watch.
      const probe = await context.newPage();
      try {
        await probe.goto(new URL("favicon.svg", bridge.base).href);
        const outcome = (query) =>
          probe.evaluate(
            (query) =>
              new Promise((resolve) => {
                const socket = new WebSocket(`ws://${location.host}/__bridge?${query}`);
                socket.onopen = () => resolve("opened");
                socket.onclose = () => resolve("refused");
              }),
            query,
          );
        equal(await outcome("label=main"), "refused", "the socket without the token");
        equal(await outcome(`label=main&token=${bridge.token}`), "opened", "the socket with the token");
      } finally {
        await probe.close();
      }
    });

    await check("favicon and completion sound are served", async () => {
      const files = await page.evaluate(async () => {
        const out = [];
        for (const path of ["/favicon.svg", "/sounds/completion.mp3"]) {
          const response = await fetch(path);
          out.push([path, response.status, response.headers.get("content-type"), (await response.arrayBuffer()).byteLength > 0]);
        }
        return out;
      });
      equal(files, [["/favicon.svg", 200, "image/svg+xml", true], ["/sounds/completion.mp3", 200, "audio/mpeg", true]], "files");
    });

    await check("plugin:app|version answers the version", async () => {
      const [reply] = await overBridge(page, "main", [{ cmd: "plugin:app|version" }]);
      expect(typeof reply.ok === "string" && /^\d+\.\d+\.\d+/.test(reply.ok), JSON.stringify(reply));
    });

    await check("a channel delivers 200 messages in index order before the reply", async () => {
      const frames = await overBridge(page, "main", [
        {
          cmd: "plugin:test|channel_burst",
          args: { channel: { __channel__: 7 }, count: 200 },
          waitForChannel: { channel: 7, count: 200 },
        },
      ]);
      const messages = frames.filter((frame) => "channel" in frame);
      equal(messages.length, 200, "channel messages");
      messages.forEach((frame, i) => equal(frame, { channel: 7, index: i, message: { n: i } }, `message ${i}`));
      const reply = frames.findIndex((frame) => "id" in frame);
      equal(frames[reply], { id: 1, ok: 200 }, "reply");
      expect(reply === frames.length - 1, `the reply came after ${reply} of the 200 messages`);
    });

    await check("an unknown command answers that it was not found", async () => {
      const frames = await overBridge(page, "main", [{ cmd: "no_such_command" }]);
      equal(frames, [{ id: 1, err: "Command no_such_command not found" }], "frames");
    });

    await check("events reach a listener until it unlistens", async () => {
      const frames = await overBridge(page, "main", [
        { cmd: "plugin:event|listen", args: { event: "browser-test" } },
        { cmd: "plugin:event|emit", args: { event: "browser-test", payload: { n: 1 } }, waitForEvent: "browser-test" },
        { cmd: "plugin:event|unlisten", args: { event: "browser-test", eventId: { $reply: 1 } } },
        { cmd: "plugin:event|emit", args: { event: "browser-test", payload: { n: 2 } }, settleMs: 300 },
      ]);
      const listener = frames.find((frame) => frame.id === 1)?.ok;
      expect(Number.isInteger(listener), `listen answered ${JSON.stringify(frames[0])}`);
      const events = frames.filter((frame) => "event" in frame);
      equal(events, [{ event: "browser-test", payload: { n: 1 }, listener }], "events");
      for (const id of [2, 3, 4]) expect("ok" in frames.find((frame) => frame.id === id), `call ${id} failed: ${JSON.stringify(frames)}`);
    });

    await check("no page reported an error while it was driven", async () => {
      const all = Object.entries(opened).flatMap(([file, view]) => view.problems.map((problem) => `${file}: ${problem}`));
      expect(all.length === 0, all.join("\n"));
    });
  });
}

const executable = process.argv[2] ?? process.env.MORVANTIX_HEADLESS;
if (!executable) {
  console.error("usage: pages.test.mjs <morvantix-headless>  (or set MORVANTIX_HEADLESS)");
  process.exit(2);
}
try {
  await run(executable);
} catch (error) {
  results.push({ name: "run", ok: false });
  console.log(`not ok - the run failed: ${error?.stack ?? error}`);
}
process.exit(summary());
