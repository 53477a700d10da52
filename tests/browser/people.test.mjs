#!/usr/bin/env node
// The pages as a new user meets them, in Debian's Chromium against
// morvantix-headless at 1366 x 768: every page and dialog of the main window in
// English and German, light and dark (screenshots people-*.png), German without
// an English text of ours; the first minutes (onboarding's focus and Tab stops,
// the key banner, Enter and Save in the key field, a refused Create, Contact
// Support, each page at its top); the checklist's and the toasts' room; the
// statistics without runs and with one day; equal buttons, the choice buttons'
// weight, the Linux copy keystroke, the tray's long and bidirectional names; the
// indicator in German. Then the prompt window with a provider double: errors
// that say what to do, the way to the key settings, the fallback notice in
// German, the diff's reject button beside its line.
//
// usage: node people.test.mjs <morvantix-headless> [screenshot folder]
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { control, createChecks, equal, eventually, expect, invokeAsMain, pageUrl, runAsMain, seedRuns, withCoreAndBrowser } from "./harness.mjs";
import { atRest, scrollAtRest, unnamedControls } from "./layout.mjs";
import { startProviderDouble } from "./prompt-provider-double.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const wholeRunTimeoutMs = 420_000;
const viewport = { width: 1366, height: 768 };
const promptViewport = { width: 700, height: 560 };
const { results, check, summary } = createChecks();

// --- the two languages' texts ---------------------------------------------------

function leaves(node, prefix = "") {
  if (typeof node !== "object" || node === null) return [[prefix, node]];
  return Object.entries(node).flatMap(([name, child]) => leaves(child, prefix ? `${prefix}.${name}` : name));
}
const english = new Map(leaves(JSON.parse(readFileSync(join(here, "../../locales/en.json"), "utf8"))));
const german = new Map(leaves(JSON.parse(readFileSync(join(here, "../../locales/de.json"), "utf8"))));

// Our English texts that German says otherwise, as whole-text patterns
// ({{…}} stands for anything); the library's prompt bodies are left out.
const englishOnly = [...english]
  .filter(([key, text]) => !/^promptLibrary\.prompts\.[^.]+\.prompt$/.test(key) && german.get(key) !== text && /[a-z]{3}/i.test(text))
  .map(([key, text]) => ({
    key,
    pattern: new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/\\\{\\\{[^}]+\\\}\\\}/g, ".+")}$`),
  }));
const germanTexts = new Set(german.values());

// Every text the page shows or names, each whole: text nodes, labels, titles,
// placeholders and image texts, of what is drawn.
async function shownTexts(page) {
  return page.evaluate(() => {
    const texts = new Set();
    const drawn = (element) => {
      for (let at = element; at; at = at.parentElement) {
        const style = getComputedStyle(at);
        if (style.display === "none" || style.visibility === "hidden") return false;
      }
      return true;
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      if (text && node.parentElement && drawn(node.parentElement)) texts.add(text);
    }
    for (const element of document.body.querySelectorAll("[aria-label], [title], [placeholder], img[alt]")) {
      if (!drawn(element)) continue;
      for (const name of ["aria-label", "title", "placeholder", "alt"]) {
        const value = element.getAttribute(name)?.trim();
        if (value) texts.add(value);
      }
    }
    // Whole sentences made of several elements count too.
    for (const element of document.body.querySelectorAll("p, label, h1, h2, h3, button, [role=alert], [role=status]")) {
      const text = element.textContent.trim();
      if (text && drawn(element)) texts.add(text);
    }
    return [...texts];
  });
}

async function englishOnPage(page, own) {
  const found = [];
  for (const text of await shownTexts(page)) {
    if (germanTexts.has(text) || own.includes(text)) continue;
    const hit = englishOnly.find(({ pattern }) => pattern.test(text));
    if (hit) found.push(`${hit.key}: "${text.slice(0, 60)}"`);
  }
  return found;
}

// --- measurements -------------------------------------------------------------

const overlaps = (a, b) => a && b && a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// Each Tab stop from the current focus on: what holds the focus and whether it is drawn where one can see it.
async function tabStops(page, count) {
  const stops = [];
  for (let i = 0; i < count; i++) {
    await page.keyboard.press("Tab");
    stops.push(
      await page.evaluate(() => {
        const element = document.activeElement;
        if (!element || element === document.body) return { name: "(nothing)", seen: false };
        const rect = element.getBoundingClientRect();
        const style = getComputedStyle(element);
        const seen =
          rect.width >= 4 && rect.height >= 4 && rect.bottom > 0 && rect.right > 0 && rect.top < innerHeight && rect.left < innerWidth && style.visibility !== "hidden" && Number(style.opacity) > 0.1;
        return { name: `${element.tagName.toLowerCase()} "${(element.getAttribute("aria-label") || element.textContent || "").trim().slice(0, 40)}"`, seen };
      }),
    );
  }
  return stops;
}

const focusedText = (page) => page.evaluate(() => (document.activeElement?.textContent ?? "").trim());

// Whether the element lies inside <main>'s view (top and bottom within it).
async function inMainView(page, selector) {
  return page.evaluate((target) => {
    const element = document.querySelector(target);
    const main = document.querySelector("main");
    if (!element || !main) return false;
    const box = element.getBoundingClientRect();
    const view = main.getBoundingClientRect();
    return box.top >= view.top - 1 && box.top < view.bottom - 20;
  }, selector);
}

// --- the data -------------------------------------------------------------------

// Three runs a few minutes ago, one of them a Quick Prompt without input.
function todaysRuns(now) {
  return [
    { promptName: "Fix my grammar", promptText: "Fix: {{input}}", inputText: "teh text is wrong", resultText: "The text is wrong", durationMs: 1200, createdAt: now - 5 * 60_000 },
    { promptName: "Quick Prompt", promptText: "", inputText: "", resultText: "An answer", durationMs: 900, createdAt: now - 4 * 60_000 },
    { promptName: "\u202Eevil name", promptText: "Do: {{input}}", inputText: "some input", resultText: "some result", durationMs: 1500, createdAt: now - 3 * 60_000 },
  ].map((run, i) => ({
    ...run,
    id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
    promptId: null,
    provider: "openai",
    model: "gpt-5-nano",
    tokens: [160, 100, 60],
  }));
}

// --- the main window ------------------------------------------------------------

async function mainWindow(executable, shots) {
  const contextOptions = { viewport, colorScheme: "light", locale: "en-US", timezoneId: "Europe/Berlin", ignoreDefaultArgs: ["--hide-scrollbars"] };
  const options = { check, executable, stem: "morvantix-people-", timeoutMs: wholeRunTimeoutMs, contextOptions };
  await withCoreAndBrowser(options, async ({ bridge, context }) => {
    const page = await context.newPage();
    const problems = [];
    const expectedErrors = [];
    page.on("console", (message) => {
      if (message.type() === "error" && !expectedErrors.some((pattern) => pattern.test(message.text()))) problems.push(`console: ${message.text()}`);
    });
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    const heading = (name) => page.getByRole("heading", { level: 1, name });
    const button = (name) => page.getByRole("button", { name, exact: true });
    const sidebar = (name) => page.locator("aside").getByRole("button", { name, exact: true });
    const checklist = () => page.locator('section[aria-label="Getting Started"], section[aria-label="Erste Schritte"]');
    // As the language rows change it: stored, then the core tells every window.
    const language = async (code) => {
      await invokeAsMain(bridge, "plugin:store|load", { path: "language.json" });
      await invokeAsMain(bridge, "plugin:store|set", { path: "language.json", key: "language", value: code });
      await invokeAsMain(bridge, "set_i18n_language", { language: code });
    };
    const scheme = async (dark) => {
      await page.emulateMedia({ colorScheme: dark ? "dark" : "light" });
      await page.waitForFunction((want) => document.documentElement.classList.contains("dark") === want, dark);
    };
    const settle = () => atRest(page);
    // A check that failed with a dialog open leaves it to the next one: closed here.
    const openDialogs = () => page.locator("[role=dialog], [role=alertdialog]").count();
    const closeDialogs = async () => {
      for (let i = 0; i < 3 && (await openDialogs()) > 0; i++) {
        const open = await openDialogs();
        await page.keyboard.press("Escape");
        await eventually(async () => (await openDialogs()) < open, "a dialog closed by Escape").catch(() => undefined);
      }
    };

    // One view in both languages and both themes; German shows none of our English texts.
    const seenInGerman = [];
    // `own` names the user's data on the view, which keeps the language it was written in.
    // `buttons`: the view has the language buttons, and the switch goes through them.
    const shootView = async (name, { german: germanMark, dialog = false, own = [], buttons = false } = {}) => {
      const switchTo = async (code) => {
        if (buttons) await page.getByRole("button", { name: code === "de" ? "Deutsch" : "English", exact: true }).click();
        else await language(code);
      };
      for (const code of ["en", "de"]) {
        if (code === "de") {
          await switchTo("de");
          await page.waitForFunction(() => document.documentElement.lang === "de", undefined, { timeout: 5_000 }).catch(() => undefined);
          if (germanMark) await page.getByText(germanMark).first().waitFor({ timeout: 5_000 }).catch(() => undefined);
        }
        for (const dark of [false, true]) {
          await scheme(dark);
          await settle();
          await page.screenshot({ path: join(shots, `people-${name}-${code}-${dark ? "dark" : "light"}.png`) });
        }
        if (code === "de") {
          for (const found of await englishOnPage(page, own)) seenInGerman.push(`${name}: ${found}`);
          if (dialog) for (const found of await unnamedControls(page)) seenInGerman.push(`${name}: unnamed ${found}`);
          await switchTo("en");
          await page.waitForFunction(() => document.documentElement.lang === "en", undefined, { timeout: 5_000 }).catch(() => undefined);
        }
      }
      await scheme(false);
    };

    await page.goto(pageUrl(bridge, "index.html"));
    await heading("Transform text anywhere with a shortcut").waitFor({ timeout: 15_000 });

    await check("each onboarding step puts the focus on its button forward, and every Tab stop is drawn", async () => {
      const steps = [
        { forward: "Get Started", next: "Step 2 of 3" },
        { forward: "Continue", next: "Step 3 of 3" },
      ];
      for (const [index, step] of steps.entries()) {
        await page.getByText(`Step ${index + 1} of 3`).waitFor();
        await eventually(async () => (await focusedText(page)) === step.forward, `the focus on "${step.forward}"`);
        const stops = await tabStops(page, 8);
        equal(stops.filter((stop) => !stop.seen), [], `step ${index + 1}'s hidden Tab stops`);
        await shootView(`onboarding-${index + 1}`, { german: index === 0 ? "Los geht's" : "Weiter", buttons: index === 0 });
        await button(step.forward).click();
        await page.getByText(step.next).waitFor();
      }
      await eventually(async () => (await focusedText(page)) === "Continue", 'the focus on the last "Continue"');
      const stops = await tabStops(page, 8);
      equal(stops.filter((stop) => !stop.seen), [], "step 3's hidden Tab stops");
      await shootView("onboarding-3", { german: "Ich bin für dich da" });
      await button("Continue").click();
      await heading("Prompts").waitFor();
    });

    await check("the prompts page without prompts, the banner and the checklist, in both languages and themes", async () => {
      await page.getByText("Add an API key (OpenAI or OpenRouter) in Settings to start using Morvantix").waitFor();
      await checklist().getByText("of 8").waitFor();
      await shootView("prompts-empty", { german: "Leg los mit Prompts" });
    });

    await check("at 1366 x 768 the expanded checklist takes at most a fifth of the height, in English and German, and its items scroll, by keys too", async () => {
      for (const code of ["en", "de"]) {
        await language(code);
        await page.waitForFunction((want) => document.documentElement.lang === want, code);
        await settle();
        const box = await checklist().boundingBox();
        expect(box.height <= viewport.height / 5, `${code}: the checklist is ${box.height} px high`);
        const scrolls = await checklist().locator("ul").evaluate((list) => {
          const box = list.parentElement;
          return getComputedStyle(box).overflowY === "auto" && box.scrollHeight > box.clientHeight && box.tabIndex === 0;
        });
        expect(scrolls, `${code}: the checklist's items scroll`);
      }
      await language("en");
    });

    await check("the key banner opens the settings at the key field, with the focus in it", async () => {
      await page.getByText("Add an API key (OpenAI or OpenRouter) in Settings to start using Morvantix").click();
      await heading("Settings").waitFor();
      await eventually(() => page.evaluate(() => document.activeElement?.id === "openai-api-key"), "the focus in the OpenAI key field");
      await eventually(() => inMainView(page, "#api-configuration"), "the API configuration in view");
      const scrolled = await page.locator("main").evaluate((main) => main.scrollTop);
      expect(scrolled > 0, "the page scrolled down to the key section");
    });

    await check("Enter in the key field saves; then Save is disabled; the page keeps its place when the banner goes; the toast covers nothing", async () => {
      const field = page.locator("#openai-api-key");
      const save = page.locator("#api-configuration").getByRole("button", { name: "Save", exact: true });
      expect(await save.isDisabled(), "Save while the field is empty");
      await field.fill("sk-test-people");
      expect(!(await save.isDisabled()), "Save with a key typed");
      const before = (await field.boundingBox()).y;
      await field.press("Enter");
      await eventually(
        async () => (await invokeAsMain(bridge, "plugin:keyring|get_password", { service: "openai", account: "morvantix" })) === "sk-test-people",
        "the key stored",
      );
      const toast = page.locator("[data-sonner-toast]").filter({ hasText: "Successfully saved OpenAI API Key" });
      await toast.waitFor();
      await eventually(async () => (await page.getByText("Add an API key (OpenAI or OpenRouter)").count()) === 0, "the banner gone");
      await settle();
      const after = (await field.boundingBox()).y;
      expect(Math.abs(after - before) <= 1, `the key field moved from ${before} to ${after}`);
      await eventually(() => save.isDisabled(), "Save disabled after the save");
      const toastBox = await toast.boundingBox();
      expect(!overlaps(toastBox, await checklist().boundingBox()), "the toast covers the checklist");
      const controls = await page.locator("main").evaluate((main) =>
        [...main.querySelectorAll("button, input, [role=switch], [role=tab], a")].map((element) => {
          const rect = element.getBoundingClientRect();
          return { x: rect.x, y: rect.y, width: rect.width, height: rect.height, name: element.textContent.trim().slice(0, 30) };
        }),
      );
      const covered = controls.filter((box) => box.width > 0 && overlaps(toastBox, box)).map((box) => box.name);
      equal(covered, [], "controls under the toast");
    });

    await check("Contact Support reaches Help & Support from the top, the middle and the Danger Zone of the settings", async () => {
      for (const where of ["top", "middle", "bottom"]) {
        await page.locator("main").evaluate((main, at) => {
          main.scrollTop = at === "top" ? 0 : at === "middle" ? main.scrollHeight / 2 : main.scrollHeight;
        }, where);
        await scrollAtRest(page);
        await sidebar("Contact Support").click();
        await eventually(() => inMainView(page, "#help-support"), `Help & Support in view from the ${where}`);
        // Once nothing moves the page any more (the jump has ended, the page's reads have landed).
        await scrollAtRest(page);
        expect(await inMainView(page, "#help-support"), `Help & Support stays in view (from the ${where})`);
      }
    });

    await check("the settings page at the top, the key section, the help and the danger zone, in both languages and themes", async () => {
      await sidebar("Prompts").click();
      await sidebar("Settings").click();
      await heading("Settings").waitFor();
      await shootView("settings-1-top", { german: "Einstellungen", buttons: true });
      for (const [index, id] of ["api-configuration", "help-support", "bottom"].entries()) {
        await page.locator("main").evaluate((main, target) => {
          const section = document.getElementById(target);
          main.scrollTop = section ? main.scrollTop + section.getBoundingClientRect().top - main.getBoundingClientRect().top - 24 : main.scrollHeight;
        }, id);
        await shootView(`settings-${index + 2}-${id}`, { german: "Einstellungen" });
      }
    });

    await check("every page opens at its top, the settings after the statistics and after the settings scrolled", async () => {
      await page.locator("main").evaluate((main) => (main.scrollTop = main.scrollHeight));
      await sidebar("Prompts").click();
      await sidebar("Settings").click();
      await heading("Settings").waitFor();
      equal(await page.locator("main").evaluate((main) => main.scrollTop), 0, "the settings' scroll position");
    });

    await check("the settings' buttons are all one height, and the choice buttons one weight and text colour in both themes", async () => {
      for (const dark of [false, true]) {
        await scheme(dark);
        const heights = await page.locator("main").evaluate((main) => [
          ...new Set(
            [...main.querySelectorAll("button[data-variant]")]
              .filter((element) => element.getBoundingClientRect().width > 0 && element.textContent.trim() !== "")
              .map((element) => Math.round(element.getBoundingClientRect().height)),
          ),
        ]);
        equal(heights, [32], "the heights of the settings' buttons");
        // Light text on dark looks bolder than dark text on light: one weight, and in dark one text colour,
        // read once the theme's colour transitions have ended.
        await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => undefined))));
        const looks = await page.locator("main [role=group] button[aria-pressed][data-variant]").evaluateAll((buttons, darkTheme) => [
          // Two decimals: a colour a theme's transition has not quite reached is the same colour.
          ...new Set(
            buttons.map((element) => {
              const style = getComputedStyle(element);
              const colour = style.color.replace(/\d+\.\d+/g, (number) => Number(number).toFixed(2));
              return `${style.fontWeight}${darkTheme ? ` ${colour}` : ""}`;
            }),
          ),
        ], dark);
        equal(looks.length, 1, `the choice buttons' weights and text colours (${looks.join("; ")})`);
      }
      await scheme(false);
    });

    await check("a refused Create says so at the button and brings the first field in error into view with the focus", async () => {
      await sidebar("Prompts").click();
      await button("Create a custom prompt").click();
      const dialog = page.getByRole("dialog", { name: "Create a new Prompt" });
      await dialog.waitFor();
      expect((await dialog.textContent()).includes("(simulates Ctrl+C)"), "the copy keystroke as Linux has it");
      expect(!(await dialog.textContent()).includes("Cmd"), "no Mac key in the form");
      // The name may stay empty; a prompt without its text is refused.
      await dialog.getByRole("textbox", { name: "Name", exact: true }).fill("My prompt");
      const create = dialog.getByRole("button", { name: "Create Prompt" });
      await create.scrollIntoViewIfNeeded();
      await create.click();
      await dialog.getByRole("alert").filter({ hasText: "Check the fields marked above." }).waitFor();
      await eventually(() => page.evaluate(() => document.activeElement?.id === "prompt-template"), "the focus in the prompt's text field");
      await eventually(async () => {
        const field = await page.evaluate(() => document.activeElement.getBoundingClientRect().toJSON());
        const box = await dialog.boundingBox();
        return field.top >= box.y && field.bottom <= box.y + box.height;
      }, "the prompt's text field in the dialog's view");
      await shootView("prompt-form-refused", { german: "Prüfe die oben markierten Felder.", dialog: true });
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    });

    await check("the library dialog, then the prompts page with prompts, in both languages and themes", async () => {
      await closeDialogs();
      await button("Browse Prompt Library").click();
      const dialog = page.getByRole("dialog", { name: "Prompt Library" });
      await dialog.waitFor();
      await shootView("library", { german: "Prompt-Bibliothek", dialog: true });
      for (const name of ["Fix Grammar & Spelling", "Make Concise"]) await dialog.getByText(name, { exact: true }).first().click();
      await dialog.getByRole("button", { name: /^Add selected/ }).click();
      await dialog.waitFor({ state: "detached" });
      await page.locator("main").getByText("Make Concise", { exact: true }).waitFor();
      // The toast of the addition was said in English; the shots want the page alone.
      await page.locator("[data-sonner-toast]").filter({ hasText: "Added 2 prompts" }).waitFor({ state: "detached", timeout: 20_000 });
      // Added in English, the two prompts keep their English names.
      await shootView("prompts", { german: "Prompt hinzufügen", own: ["Fix Grammar & Spelling", "Make Concise"] });
    });

    await check("the history and the statistics without runs: a notice instead of zeros, a dash for no time", async () => {
      await closeDialogs();
      await sidebar("History").click();
      await heading("History").waitFor();
      await shootView("history-empty", { german: "Verlauf" });
      await sidebar("Statistics").click();
      await heading("Statistics").waitFor();
      await page.getByRole("status").filter({ hasText: "No prompts were run in this period yet." }).waitFor();
      await page.getByText("—", { exact: true }).first().waitFor();
      equal(await page.getByText("0ms", { exact: true }).count(), 0, '"0ms" shown');
      await page.getByText("No usage data yet").waitFor();
      await shootView("statistics-empty", { german: "Statistiken" });
    });

    await check("runs of one day: the history, a run's details and the statistics with one column", async () => {
      await seedRuns(bridge, todaysRuns(Date.now()));
      await sidebar("Prompts").click();
      await sidebar("History").click();
      await page.getByText("3 runs total").waitFor();
      await shootView("history", { german: "Verlauf" });
      await page.getByRole("button", { name: "Fix my grammar", exact: true }).click();
      const details = page.getByRole("dialog");
      await details.waitFor();
      await shootView("run-details", { german: "Eingabe", dialog: true });
      await page.keyboard.press("Escape");
      await details.waitFor({ state: "detached" });
      await sidebar("Statistics").click();
      await heading("Statistics").waitFor();
      await page.locator("[data-testid=single-day-column]").waitFor();
      equal(await page.getByRole("status").filter({ hasText: "No prompts were run" }).count(), 0, "the notice with runs");
      await settle(); // the chart draws itself in from the left
      await shootView("statistics", { german: "Statistiken" });
    });

    await check("German shows no English text of ours on any page or dialog, and names every dialog's controls", async () => {
      equal(seenInGerman, [], "English texts in German");
    });

    await check("the shortcut blocks of the settings speak German", async () => {
      await closeDialogs();
      await language("de");
      await sidebar("Einstellungen").click();
      await heading("Einstellungen").waitFor();
      await page.getByText("Prompt-Fenster öffnen", { exact: true }).first().waitFor();
      await page.getByText("Öffnen, sonst mit der Zwischenablage", { exact: true }).first().waitFor();
    });

    await check("the minimal indicator speaks the app's language, its document too", async () => {
      const indicator = await context.newPage();
      try {
        await indicator.setViewportSize({ width: 200, height: 72 });
        await indicator.goto(pageUrl(bridge, "minimal-indicator.html"), { waitUntil: "networkidle" });
        await indicator.getByRole("button", { name: "Anfrage abbrechen" }).filter({ hasText: "Wird verarbeitet" }).waitFor();
        equal(await indicator.evaluate(() => document.documentElement.lang), "de", "the indicator's lang");
        await language("en");
        await indicator.getByRole("button", { name: "Cancel request" }).filter({ hasText: "Processing" }).waitFor();
        equal(await indicator.evaluate(() => document.documentElement.lang), "en", "the indicator's lang in English");
      } finally {
        await indicator.close();
      }
    });

    await check("the tray cuts a 7,503-character name to 48 with an ellipsis and isolates a name with an override", async () => {
      const long = "Long ".repeat(1500) + "end!!";
      const override = "\u202Eevil name";
      await invokeAsMain(bridge, "update_tray_prompts", {
        prompts: [
          { id: "long", name: long },
          { id: "evil", name: override },
          { id: "plain", name: "Fix grammar" },
        ],
      });
      const items = {};
      const walk = (entries) => {
        for (const entry of entries) {
          if (entry.id?.startsWith("prompt_")) items[entry.id] = entry.text;
          if (entry.entries) walk(entry.entries);
        }
      };
      await eventually(async () => {
        walk((await control(bridge, "tray")).main?.menu ?? []);
        return items.prompt_plain;
      }, "the tray's prompts");
      equal(items, { prompt_long: `${long.slice(0, 47)}\u2026`, prompt_evil: `\u2068${override}\u2069`, prompt_plain: "Fix grammar" }, "the tray's items");
    });

    await check("no page reported an unexpected error", async () => {
      expect(problems.length === 0, problems.join("\n"));
    });
  });
}

// --- the prompt window ------------------------------------------------------------

async function promptWindow(executable, shots, double) {
  const invokeAs = async (bridge, label, cmd, args = {}) => {
    const reply = await control(bridge, "invoke", { label, cmd, args });
    if ("err" in reply) throw new Error(`${cmd}: ${reply.err}`);
    return reply.ok;
  };
  const db = "sqlite:morvantix.db";
  const options = { check, executable, stem: "morvantix-people-prompt-", timeoutMs: wholeRunTimeoutMs, contextOptions: { viewport: promptViewport } };
  await withCoreAndBrowser(options, async ({ bridge, context }) => {
    await invokeAs(bridge, "main", "plugin:sql|load", { db });
    for (const [order, [id, name, showDiff]] of [["fix", "Fix grammar", 0], ["diff", "Rewrite", 1]].entries())
      await invokeAs(bridge, "main", "plugin:sql|execute", {
        db,
        query:
          'INSERT INTO prompts (id, name, prompt, "order", provider, model, show_diff, diff_mode, diff_algorithm, use_selected_text, minimal_mode, routing_sort, created_at, updated_at) ' +
          "VALUES ($1, $2, $3, $4, 'openai', 'gpt-5-nano', $5, 'inline', 'word', 1, 0, 'default', $6, $6)",
        values: [id, name, `${name}: {{input}}`, order, showDiff, Date.now() + order],
      });
    await invokeAs(bridge, "main", "plugin:keyring|set_password", { service: "openai", account: "morvantix", password: "sk-test" });
    const page = await context.newPage();
    await page.goto(pageUrl(bridge, "prompt.html"), { waitUntil: "networkidle" });
    const language = async (code) => {
      await invokeAs(bridge, "main", "plugin:store|load", { path: "language.json" });
      await invokeAs(bridge, "main", "plugin:store|set", { path: "language.json", key: "language", value: code });
      await invokeAs(bridge, "main", "set_i18n_language", { language: code });
    };
    const visible = async () => (await control(bridge, "windows")).prompt?.visible === true;
    const run = async (text, promptId, ...replies) => {
      if (await visible()) {
        await control(bridge, "window-event", { label: "prompt", event: "close-requested" });
        await eventually(async () => !(await visible()), "the prompt window hiding");
      }
      double.queue.length = 0;
      await control(bridge, "desktop/app", { window: 4242, copy: { reply: "text", text } });
      await control(bridge, "desktop/foreground", { window: 4242 });
      double.reply(...replies);
      await invokeAs(bridge, "main", "open_prompt_window", { context: { prompt_id: promptId } });
    };
    const shoot = async (name, germanMark) => {
      for (const code of ["en", "de"]) {
        if (code === "de") {
          await language("de");
          await page.waitForFunction(() => document.documentElement.lang === "de");
          if (germanMark) await page.getByText(germanMark).first().waitFor();
        }
        for (const scheme of ["light", "dark"]) {
          await page.emulateMedia({ colorScheme: scheme });
          await page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, scheme === "dark");
          await atRest(page);
          await page.screenshot({ path: join(shots, `people-prompt-${name}-${code}-${scheme}.png`) });
        }
      }
      await language("en");
      await page.emulateMedia({ colorScheme: "light" });
    };
    const box = page.locator("[data-testid=result-error]");

    const cases = [
      { name: "a refused key", reply: { status: 401, body: { error: { message: "Incorrect API key provided" } } }, advice: "The provider refused your API key (HTTP 401). Check the key in the settings.", german: "Der Anbieter hat deinen API-Schlüssel abgelehnt (HTTP 401). Prüfe den Schlüssel in den Einstellungen.", keyButton: true },
      { name: "too many requests", reply: { status: 429, body: { error: { message: "Rate limit reached" } } }, advice: "Too many requests (HTTP 429). Wait a moment, then try again.", german: "Zu viele Anfragen (HTTP 429). Warte einen Moment und versuche es dann erneut.", keyButton: false },
      { name: "a lost connection", reply: { drop: true }, advice: "Check your internet connection, then try again.", german: "Prüfe deine Internetverbindung und versuche es dann erneut.", keyButton: false },
      { name: "a server error", reply: { status: 500, body: { error: { message: "The server had an error while processing your request." } } }, advice: "The provider is having trouble (HTTP 500). Try again in a few minutes.", german: "Der Anbieter hat gerade Probleme (HTTP 500). Versuche es in ein paar Minuten erneut.", keyButton: false },
    ];
    for (const item of cases)
      await check(`an error of ${item.name} says what to do, in English and German`, async () => {
        await run("some text", "fix", item.reply);
        await box.getByText(item.advice).waitFor();
        equal(await box.getByRole("button", { name: "Open API key settings" }).count(), item.keyButton ? 1 : 0, "the key settings button");
        if (item.keyButton) await shoot("error-key", item.german);
        await language("de");
        await box.getByText(item.german).waitFor();
        await language("en");
        await box.getByText(item.advice).waitFor();
      });

    await check("the error's key button brings the main window forward at the key settings and closes the prompt window", async () => {
      await run("some text", "fix", cases[0].reply);
      await box.getByRole("button", { name: "Open API key settings" }).click();
      await eventually(async () => (await control(bridge, "windows")).main?.visible === true, "the main window shown");
      await eventually(async () => !(await visible()), "the prompt window closed");
    });

    await check("the streaming fallback's notice speaks German", async () => {
      await run("some text", "fix", { status: 403, body: { error: { message: "streaming is not allowed" } } }, { text: "Answer without streaming" });
      const notice = page.locator("[data-testid=fallback-notice]");
      await notice.waitFor();
      const englishNotice = (await notice.textContent()).trim();
      await language("de");
      await eventually(async () => (await notice.textContent()).trim() !== englishNotice, "the notice in German");
      const text = (await notice.textContent()).trim();
      expect(germanTexts.has(text), `the German notice: ${text}`);
      await language("en");
    });

    await check("the diff's reject button sits beside its line, not over the line above", async () => {
      await run("one two\nthree four\nfive six", "diff", { deltas: ["one two\nthree four\nfive six seven"] });
      const added = page.locator("[data-testid=diff-inline] [data-diff=added]").last();
      await added.waitFor();
      await added.hover();
      const reject = page.getByRole("button", { name: "Reject addition" });
      await reject.waitFor();
      const line = await added.evaluate((element) => [...element.getClientRects()].at(-1).toJSON());
      const button = await reject.boundingBox();
      const middle = button.y + button.height / 2;
      expect(middle >= line.top && middle <= line.bottom, `the button's middle ${middle} outside its line ${line.top}..${line.bottom}`);
      await shoot("diff");
      await language("de");
      await added.hover();
      await page.getByRole("button", { name: "Einfügung verwerfen" }).waitFor();
      await language("en");
    });
  });
}

await runAsMain("people.test.mjs", { results, summary }, async (executable, shots) => {
  mkdirSync(shots, { recursive: true });
  // The provider double answers the model catalogue too: no page reaches out of the machine.
  const double = await startProviderDouble();
  process.env.MORVANTIX_TEST_API_ORIGIN = double.origin;
  try {
    await mainWindow(executable, shots);
    await promptWindow(executable, shots, double);
  } finally {
    await double.stop();
  }
});
