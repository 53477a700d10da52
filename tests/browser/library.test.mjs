#!/usr/bin/env node
// The main window's three working pages in Debian's Chromium against
// morvantix-headless: a user builds a prompt library (one prompt of their own
// with a shortcut, three from the built-in library), reorders, edits and
// deletes; the history pages through 31 runs on scroll; the statistics show a
// seeded database. At the main window's least width (700 px), in German, the
// pages cut and cover nothing, every tab takes its clicks and every control has
// a name. Screenshots of each page in light, dark and German land in the given
// folder.
//
// usage: node library.test.mjs <morvantix-headless> [screenshot folder]
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { control, createChecks, equal, eventually, expect, invokeAsMain, pageUrl, runAsMain, seedRuns, withCoreAndBrowser } from "./harness.mjs";
import { coveredByChecklist, cutOff, takesItsClicks, unnamedControls } from "./layout.mjs";

const wholeRunTimeoutMs = 200_000;
const viewport = { width: 1200, height: 900 };
// The main window's least width.
const narrow = { width: 700, height: 900 };
const dayMs = 24 * 60 * 60 * 1000;
// A run's input whose emoji stands where the excerpt is cut, and one in Arabic.
const emojiAtCut = `${"e".repeat(79)}\u{1F600}\u{1F600} after the cut`;
// A prompt name longer than the statistics' lists have room for at 700 px.
const longPromptName = "Translate to German and keep every technical term exactly as it stands";
const arabic = "مرحبا بالعالم، هذا نص عربي طويل يكفي لقصه في قائمة السجل عند الحد الأقصى";

const { results, check, summary } = createChecks();

async function trayPrompts(bridge) {
  const tray = (await control(bridge, "tray")).main;
  const texts = [];
  const walk = (entries) => {
    for (const entry of entries) {
      if (entry.id?.startsWith("prompt_") && entry.text) texts.push(entry.text);
      if (entry.entries) walk(entry.entries);
    }
  };
  walk(tray?.menu ?? []);
  return texts;
}

// n runs, three a day over the last days, the newest a minute ago; every seventh without a saved prompt.
function seededRuns(n, now) {
  return Array.from({ length: n }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
    promptId: i % 7 === 0 ? null : "p-1",
    promptName: i % 7 === 0 ? "Quick Prompt" : i === 5 ? longPromptName : i % 2 ? "Summarize" : "Fix Grammar & Spelling",
    promptText: i % 7 === 0 ? "" : "Fix: {{input}}",
    inputText: i === 4 ? emojiAtCut : i === 5 ? arabic : `input number ${i} has five words`.replace("five words", i === 30 ? "the oldest run" : "five words"),
    resultText: `result ${i}`,
    provider: i % 4 === 0 ? "openrouter" : "openai",
    model: i % 4 === 0 ? "anthropic/claude-sonnet-4" : "gpt-5-nano",
    tokens: [100 + i, 60 + i, 40],
    durationMs: 1000 + i * 10,
    createdAt: now - (i + 1) * 60_000 - Math.floor(i / 3) * dayMs,
  }));
}

// OpenRouter's catalogue on the loopback interface: one model with two
// endpoints. Only GET of the two known paths is answered; idle peers are cut.
const catalogue = {
  "/api/v1/models": {
    data: [{ id: "anthropic/claude-sonnet-4", name: "Claude Sonnet 4", architecture: { input_modalities: ["text"], output_modalities: ["text"] } }],
  },
  "/api/v1/models/anthropic/claude-sonnet-4/endpoints": {
    data: {
      endpoints: [
        { provider_name: "Google Vertex", tag: "google-vertex", context_length: 200000 },
        { provider_name: "Anthropic", tag: "anthropic", quantization: "fp8", context_length: 200000 },
      ],
    },
  },
};

async function startCatalogue() {
  const server = createServer((request, response) => {
    const body = request.method === "GET" ? catalogue[request.url ?? ""] : undefined;
    response.writeHead(body ? 200 : 404, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*", Connection: "close" });
    response.end(JSON.stringify(body ?? { error: "not found" }));
  });
  server.headersTimeout = 5_000;
  server.requestTimeout = 5_000;
  server.maxConnections = 16;
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

async function run(executable, shots) {
  mkdirSync(shots, { recursive: true });
  const server = await startCatalogue();
  process.env.MORVANTIX_TEST_API_ORIGIN = `http://127.0.0.1:${server.address().port}`;
  try {
    await runPages(executable, shots);
  } finally {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
}

async function runPages(executable, shots) {
  // Scrollbars are drawn, as on the desktop.
  const contextOptions = { viewport, colorScheme: "light", locale: "en-US", timezoneId: "Europe/Berlin", ignoreDefaultArgs: ["--hide-scrollbars"] };
  const options = { check, executable, stem: "morvantix-library-", timeoutMs: wholeRunTimeoutMs, contextOptions };
  await withCoreAndBrowser(options, async ({ bridge, context }) => {
    const page = await context.newPage();
    const problems = [];
    // The console texts that the taken shortcut is expected to write.
    const expectedErrors = [/^Failed to register shortcut for prompt "Whisper":/, /^Error creating prompt: .*already registered/];
    page.on("console", (message) => {
      if (message.type() !== "error" || expectedErrors.some((pattern) => pattern.test(message.text()))) return;
      problems.push(`console: ${message.text()}`);
    });
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    const heading = (name) => page.getByRole("heading", { level: 1, name });
    const button = (name) => page.getByRole("button", { name, exact: true });
    const sidebar = (name) => page.locator("aside").getByRole("button", { name, exact: true });
    const toast = (text) => page.locator("[data-sonner-toast]").filter({ hasText: text }).first();
    const shoot = async (name) => {
      await page.waitForTimeout(1_100);
      await page.screenshot({ path: join(shots, name) });
    };
    // The settings page's language buttons, whatever language the page shows now.
    const setLanguage = async (language) => {
      await page.locator("aside nav button").nth(3).click();
      const choice = button(language === "de" ? "Deutsch" : "English");
      if ((await choice.getAttribute("aria-pressed")) !== "true") await choice.click();
      await heading(language === "de" ? "Einstellungen" : "Settings").waitFor();
    };
    // A sidebar entry by its place, in either language.
    const openPage = async (index, title) => {
      await page.locator("aside nav button").nth(index).click();
      await heading(title).waitFor();
    };
    const boxOf = (locator) => locator.evaluate((element) => element.getBoundingClientRect().toJSON());
    // Control+Shift+Y held in the form's recorder until it takes the combination.
    const recordShortcut = async (dialog) => {
      await dialog.getByLabel("Global Shortcut").click();
      for (const key of ["Control", "Shift", "KeyY"]) await page.keyboard.down(key);
      await page.waitForTimeout(450);
      for (const key of ["KeyY", "Shift", "Control"]) await page.keyboard.up(key);
      await eventually(async () => (await dialog.getByLabel("Global Shortcut").inputValue()).includes("Y"), "the recorded shortcut");
    };
    const rowNames = () => page.getByTestId("prompt-row").locator("span.truncate").allTextContents();
    let db;
    const select = (query, values = []) => invokeAsMain(bridge, "plugin:sql|select", { db, query, values });

    // A user past onboarding with an OpenAI key: the model list is OpenAI's.
    await invokeAsMain(bridge, "plugin:store|load", { path: "settings.json" });
    await invokeAsMain(bridge, "plugin:store|set", { path: "settings.json", key: "onboarding", value: { completed: true, currentStep: "complete" } });
    await invokeAsMain(bridge, "plugin:keyring|set_password", { service: "openai", account: "morvantix", password: "sk-test" });
    db = await invokeAsMain(bridge, "plugin:sql|load", { db: "sqlite:morvantix.db" });
    await page.goto(pageUrl(bridge, "index.html"));

    const opened = await check("the window opens on the prompts page, empty, with its two ways to start", async () => {
      await heading("Prompts").waitFor({ timeout: 10_000 });
      await page.getByText("Get started with prompts").waitFor();
      await button("Browse Prompt Library").waitFor();
      await button("Create a custom prompt").waitFor();
      equal(await page.locator("aside nav button").allTextContents(), ["Prompts", "History", "Statistics", "Settings"], "sidebar entries");
      await shoot("prompts-empty-light.png");
    });
    if (!opened) return;

    await check("the form refuses a blank name and an out-of-range temperature, then creates a prompt with a shortcut", async () => {
      await button("Add Prompt").click();
      const dialog = page.getByRole("dialog", { name: "Create a new Prompt" });
      await dialog.waitFor();
      equal(await dialog.getByLabel("Name").inputValue(), "Untitled Prompt", "initial name");
      await dialog.getByLabel("Name").fill("   ");
      await dialog.getByRole("button", { name: "Create Prompt" }).click();
      await dialog.getByText("Name is required").waitFor();
      await dialog.getByText("Prompt cannot be empty").waitFor();
      await dialog.getByLabel("Name").fill("Shout");
      await dialog.getByLabel("Prompt", { exact: true }).fill("Make this louder");
      await dialog.getByText("Use", { exact: false }).first().waitFor();
      await dialog.getByRole("button", { name: "Show preview" }).click();
      equal(await dialog.getByTestId("prompt-preview").textContent(), "Make this louder\n\n[your text]", "preview without the variable");
      await dialog.getByLabel("Prompt", { exact: true }).fill("Make this louder: {{INPUT}}");
      equal(await dialog.getByTestId("prompt-preview").textContent(), "Make this louder: [your text]", "preview with the variable");
      await dialog.getByLabel("Temperature").fill("2.1");
      await dialog.getByRole("button", { name: "Create Prompt" }).click();
      expect(await dialog.getByLabel("Temperature").evaluate((input) => input.validity.rangeOverflow), "2.1 overflows");
      await dialog.getByLabel("Temperature").fill("0.7");
      await recordShortcut(dialog);
      await shoot("prompt-form-light.png");
      await dialog.getByRole("button", { name: "Create Prompt" }).click();
      await dialog.waitFor({ state: "detached" });
      await toast("Successfully created the prompt.").waitFor({ timeout: 10_000 });
      equal(await rowNames(), ["Shout"], "rows");
      const [row] = await select("SELECT name, prompt, shortcut, temperature, model FROM prompts");
      equal(row, { name: "Shout", prompt: "Make this louder: {{INPUT}}", shortcut: "CommandOrControl+Shift+Y", temperature: 0.7, model: "gpt-5.2" }, "stored row");
      await page.getByTestId("prompt-row").locator("kbd").getByText("Ctrl + Shift + Y").waitFor();
      await eventually(async () => (await trayPrompts(bridge)).join() === "Shout", "the tray's prompt");
    });

    await check("a prompt saved with a shortcut that is taken is stored and reaches the tray, with the error toast", async () => {
      await button("Add Prompt").click();
      const dialog = page.getByRole("dialog", { name: "Create a new Prompt" });
      await dialog.getByLabel("Name").fill("Whisper");
      await dialog.getByLabel("Prompt", { exact: true }).fill("Make this quieter: {{input}}");
      await recordShortcut(dialog);
      await dialog.getByRole("button", { name: "Create Prompt" }).click();
      await toast("Error creating the prompt.").waitFor({ timeout: 10_000 });
      await eventually(async () => (await trayPrompts(bridge)).join() === "Shout,Whisper", "the tray with the stored prompt");
      await eventually(async () => (await rowNames()).join() === "Shout,Whisper", "the list with the stored prompt");
      await page.getByTestId("prompt-row").filter({ hasText: "Whisper" }).locator('[data-action="delete"]').click();
      await eventually(async () => (await rowNames()).join() === "Shout", "the list without it");
      await eventually(async () => (await trayPrompts(bridge)).join() === "Shout", "the tray without it");
    });

    await check("three entries of the library, ticked in reverse, are added after it in library order", async () => {
      await button("Browse Library").click();
      const dialog = page.getByRole("dialog", { name: "Prompt Library" });
      await dialog.waitFor();
      await dialog.getByText("0 prompts selected").waitFor();
      expect(await dialog.getByRole("button", { name: "Add selected" }).isDisabled(), "add is disabled with nothing ticked");
      equal(await dialog.getByRole("listitem").count(), 60, "entries under All");
      await dialog.getByRole("tab", { name: "Productivity" }).click();
      await dialog.getByText("Summarize", { exact: true }).click();
      await dialog.getByRole("tab", { name: "Communication" }).click();
      await dialog.getByText("Translate to German", { exact: true }).click();
      await dialog.getByRole("tab", { name: "Writing" }).click();
      await dialog.getByText("Fix Grammar & Spelling", { exact: true }).click();
      await dialog.getByText("3 prompts selected").waitFor();
      await shoot("library-light.png");
      await dialog.getByRole("button", { name: "Add selected" }).click();
      await dialog.waitFor({ state: "detached" });
      await toast("Added 3 prompts").waitFor({ timeout: 10_000 });
      await eventually(async () => (await rowNames()).length === 4, "four rows");
      equal(await rowNames(), ["Shout", "Fix Grammar & Spelling", "Translate to German", "Summarize"], "rows");
      equal(await select('SELECT name, "order" FROM prompts ORDER BY "order"'), [
        { name: "Shout", order: 0 },
        { name: "Fix Grammar & Spelling", order: 1 },
        { name: "Translate to German", order: 2 },
        { name: "Summarize", order: 3 },
      ], "stored positions");
      await button("Browse Library").click();
      // The dialog opens again on the tab it was left on.
      const again = page.getByRole("dialog", { name: "Prompt Library" });
      await again.getByRole("tab", { name: "Writing", selected: true }).waitFor();
      const fixGrammar = again.locator('[data-library-id="fix-grammar"]');
      await fixGrammar.getByText("(already added)").waitFor();
      expect(await fixGrammar.getByRole("checkbox").isDisabled(), "an added entry cannot be ticked");
      await fixGrammar.click();
      await again.getByText("0 prompts selected").waitFor();
      await page.keyboard.press("Escape");
      await again.waitFor({ state: "detached" });
    });

    await check("moving the last prompt up writes every position and reaches the tray", async () => {
      await page.getByTestId("prompt-row").nth(3).getByRole("button", { name: "Move up", exact: true }).click();
      await eventually(async () => (await rowNames()).join() === "Shout,Fix Grammar & Spelling,Summarize,Translate to German", "the new order");
      expect(await page.getByTestId("prompt-row").nth(0).getByRole("button", { name: "Move up", exact: true }).isDisabled(), "first row's move-up");
      expect(await page.getByTestId("prompt-row").nth(3).getByRole("button", { name: "Move down", exact: true }).isDisabled(), "last row's move-down");
      await eventually(
        async () => (await trayPrompts(bridge)).join() === "Shout,Fix Grammar & Spelling,Summarize,Translate to German",
        "the tray in the new order",
      );
    });

    await check("editing a prompt updates its row and the database", async () => {
      await page.getByTestId("prompt-row").filter({ hasText: "Translate to German" }).click();
      const dialog = page.getByRole("dialog", { name: "Edit Prompt" });
      await dialog.waitFor();
      equal(await dialog.getByLabel("Name").inputValue(), "Translate to German", "the edited name");
      await dialog.getByLabel("Name").fill("  To German  ");
      await dialog.getByLabel("Max output tokens").fill("1.5");
      await dialog.getByRole("button", { name: "Update Prompt" }).click();
      expect(await dialog.getByLabel("Max output tokens").evaluate((input) => input.validity.stepMismatch), "1.5 is off the step");
      await dialog.getByLabel("Max output tokens").fill("512");
      await dialog.getByRole("button", { name: "Update Prompt" }).click();
      await dialog.waitFor({ state: "detached" });
      await toast("Successfully updated the prompt.").waitFor({ timeout: 10_000 });
      await eventually(async () => (await rowNames()).includes("To German"), "the renamed row");
      equal(await select("SELECT name, max_tokens, model FROM prompts WHERE name = $1", ["To German"]), [{ name: "To German", max_tokens: 512, model: "gpt-5-nano" }], "stored row");
    });

    await check("an OpenRouter model brings its routing options: a sort and a pinned endpoint are stored", async () => {
      await invokeAsMain(bridge, "plugin:keyring|set_password", { service: "openrouter", account: "morvantix", password: "sk-or-test" });
      await page.getByTestId("prompt-row").filter({ hasText: "Summarize" }).click();
      const dialog = page.getByRole("dialog", { name: "Edit Prompt" });
      await dialog.getByRole("combobox").getByText("GPT-5 nano").waitFor();
      equal(await dialog.getByText("Provider Routing").count(), 0, "routing for an OpenAI model");
      await dialog.getByRole("combobox").click();
      await page.getByRole("option", { name: "Claude Sonnet 4" }).click();
      await dialog.getByText("Provider Routing").waitFor();
      await dialog.getByRole("button", { name: "Price" }).click();
      await dialog.getByRole("button", { name: /^Anthropic/ }).click();
      await dialog.getByRole("button", { name: "Anthropic", pressed: true }).waitFor();
      await shoot("prompt-form-routing-light.png");
      await dialog.getByRole("button", { name: "Update Prompt" }).click();
      await dialog.waitFor({ state: "detached" });
      await toast("Successfully updated the prompt.").waitFor({ timeout: 10_000 });
      await eventually(
        async () =>
          JSON.stringify(await select("SELECT provider, model, routing_sort, pinned_provider FROM prompts WHERE name = $1", ["Summarize"])) ===
          JSON.stringify([{ provider: "openrouter", model: "anthropic/claude-sonnet-4", routing_sort: "price", pinned_provider: "anthropic" }]),
        "the stored routing",
      );
      await page.getByTestId("prompt-row").filter({ hasText: "Summarize" }).click();
      const again = page.getByRole("dialog", { name: "Edit Prompt" });
      await again.getByRole("button", { name: "Price", pressed: true }).waitFor();
      await again.getByRole("combobox").click();
      await page.getByRole("option", { name: "GPT-5 nano" }).click();
      await page.getByRole("listbox").waitFor({ state: "detached" });
      await again.getByText("Provider Routing").waitFor({ state: "detached" });
      await page.keyboard.press("Escape");
      await page.locator('[role="dialog"]').waitFor({ state: "detached" });
    });

    await check("deleting a prompt takes one click, toasts its name and renumbers the rest", async () => {
      await page.getByTestId("prompt-row").filter({ hasText: "Shout" }).locator('[data-action="delete"]').click();
      await toast("Deleted prompt: \u2068Shout\u2069").waitFor();
      await eventually(async () => (await rowNames()).join() === "Fix Grammar & Spelling,Summarize,To German", "the remaining rows");
      await eventually(async () => JSON.stringify(await select('SELECT "order" FROM prompts ORDER BY "order"')) === JSON.stringify([{ order: 0 }, { order: 1 }, { order: 2 }]), "renumbered positions");
      const numbers = () => page.getByTestId("prompt-row").locator("span.font-mono").allTextContents();
      await eventually(async () => (await numbers()).join() === "#1,#2,#3", "the renumbered rows");
      await eventually(async () => !(await trayPrompts(bridge)).includes("Shout"), "the tray without it");
      await shoot("prompts-light.png");
    });

    await check("every tab of the prompt library takes its clicks, at 1200 and 700 px, in English and in German", async () => {
      for (const [language, trigger] of [["en", "Browse Library"], ["de", "Bibliothek durchsuchen"]]) {
        await setLanguage(language);
        await openPage(0, "Prompts");
        for (const size of [viewport, narrow]) {
          await page.setViewportSize(size);
          await button(trigger).click();
          const dialog = page.getByRole("dialog");
          await dialog.waitFor();
          const tabs = dialog.getByRole("tab");
          equal(await tabs.count(), 7, "tabs");
          for (let i = 0; i < 7; i++) {
            const tab = tabs.nth(i);
            const name = await tab.textContent();
            expect(await takesItsClicks(tab), `${language} at ${size.width} px: the tab "${name}" is drawn under something else`);
            await tab.click();
            await eventually(async () => (await tab.getAttribute("aria-selected")) === "true", `the tab "${name}" selected`);
          }
          equal(await cutOff(page, '[role="dialog"]', { padded: false }), [], `${language} at ${size.width} px: cut off in the dialog`);
          if (language === "de" && size === narrow) await shoot("library-de-700.png");
          await page.keyboard.press("Escape");
          await dialog.waitFor({ state: "detached" });
        }
      }
      await page.setViewportSize(viewport);
      await setLanguage("en");
      await openPage(0, "Prompts");
    });

    await check("eight more prompts from the library, and a shortcut on one, make eleven rows", async () => {
      await button("Browse Library").click();
      const dialog = page.getByRole("dialog", { name: "Prompt Library" });
      await dialog.getByRole("tab", { name: "Code" }).click();
      for (const entry of await dialog.getByRole("listitem").all()) await entry.click();
      await dialog.getByText("8 prompts selected").waitFor();
      await dialog.getByRole("button", { name: "Add selected" }).click();
      await dialog.waitFor({ state: "detached" });
      await eventually(async () => (await rowNames()).length === 11, "eleven rows");
      await page.getByTestId("prompt-row").filter({ hasText: "Fix Grammar & Spelling" }).click();
      const form = page.getByRole("dialog", { name: "Edit Prompt" });
      await recordShortcut(form);
      await form.getByRole("button", { name: "Update Prompt" }).click();
      await form.waitFor({ state: "detached" });
      await page.getByTestId("prompt-row").filter({ hasText: "Fix Grammar & Spelling" }).locator("kbd").waitFor();
    });

    await check("at 700 px in German the prompts page cuts and covers nothing; names keep their room, numbers their column, buttons their card and names", async () => {
      await setLanguage("de");
      await page.setViewportSize(narrow);
      await openPage(0, "Prompts");
      const rows = page.getByTestId("prompt-row");
      await rows.nth(10).waitFor();
      equal(await cutOff(page, "main > div"), [], "cut off");
      equal(await coveredByChecklist(page), [], "covered by the checklist");
      equal(await unnamedControls(page), [], "controls without a name");
      equal(await rows.getByRole("button", { name: "Nach oben verschieben", exact: true }).count(), 11, "named move-up buttons");
      equal(await rows.getByRole("button", { name: "Nach unten verschieben", exact: true }).count(), 11, "named move-down buttons");
      // A name shows whole or across at least 10rem, beside or above its shortcut.
      const names = await rows.locator("span.truncate").evaluateAll((spans) => spans.map((span) => ({ text: span.textContent, shown: span.clientWidth, whole: span.scrollWidth })));
      for (const name of names) expect(name.shown >= Math.min(name.whole, 160) - 1, `"${name.text}" squeezed to ${name.shown} px`);
      // From #1 to #11 the names start on one line.
      const starts = await rows.locator("span.truncate").evaluateAll((spans) => spans.map((span) => Math.round(span.getBoundingClientRect().left)));
      equal(new Set(starts).size, 1, `the names' left edges ${starts}`);
      for (const width of [narrow.width, 640]) {
        await page.setViewportSize({ ...narrow, width });
        const outside = await rows.evaluateAll((cards) =>
          cards.flatMap((card) => {
            const box = card.getBoundingClientRect();
            return [...card.querySelectorAll("button")]
              .filter((control) => control.getBoundingClientRect().left < box.left || control.getBoundingClientRect().right > box.right)
              .map((control) => `${card.textContent?.slice(0, 24)}: ${control.getAttribute("aria-label")}`);
          }),
        );
        equal(outside, [], `buttons outside their card at ${width} px`);
      }
      await page.setViewportSize(narrow);
      await shoot("prompts-de-700.png");
    });

    await check("at 700 px in German the prompt form keeps its title and close button while its body scrolls", async () => {
      await setLanguage("de");
      await page.setViewportSize(narrow);
      await openPage(0, "Prompts");
      await page.getByTestId("prompt-row").first().click();
      const dialog = page.getByRole("dialog", { name: "Prompt bearbeiten" });
      await dialog.waitFor();
      // Whatever scrolls in the dialog is scrolled to its end.
      const scrolled = await dialog.evaluate((frame) => {
        const scroller = [frame, ...frame.querySelectorAll("*")].find((element) => /auto|scroll/.test(getComputedStyle(element).overflowY) && element.scrollHeight > element.clientHeight);
        scroller?.scrollTo(0, scroller.scrollHeight);
        return (scroller?.scrollTop ?? 0) > 0;
      });
      expect(scrolled, "nothing in the form scrolls");
      const frame = await boxOf(dialog);
      const title = await boxOf(dialog.getByRole("heading", { name: "Prompt bearbeiten" }));
      expect(title.top >= frame.top && title.bottom <= frame.bottom, `the title at ${title.top}..${title.bottom} in a dialog at ${frame.top}..${frame.bottom}`);
      const close = dialog.getByRole("button", { name: "Schließen", exact: true });
      expect(await takesItsClicks(close), "the close button is drawn under something else");
      expect(await takesItsClicks(dialog.getByRole("button", { name: "Prompt aktualisieren" })), "the submit button out of reach");
      await shoot("prompt-form-de-700.png");
      await close.click();
      await dialog.waitFor({ state: "detached" });
    });

    await check("at 700 px in German a toast stands over the getting-started panel, not over the page", async () => {
      await setLanguage("de");
      await page.setViewportSize(narrow);
      await openPage(0, "Prompts");
      await page.getByTestId("prompt-row").last().getByRole("button", { name: "Löschen", exact: true }).click();
      const shown = page.locator("[data-sonner-toast]").filter({ hasText: "Gelöscht:" }).first();
      await shown.waitFor();
      await page.waitForTimeout(600); // the toast slides into place
      const toastBox = await boxOf(shown);
      const mainBox = await boxOf(page.locator("main"));
      expect(toastBox.top >= mainBox.bottom, `the toast at ${toastBox.top}..${toastBox.bottom} over the page, which ends at ${mainBox.bottom}`);
      await eventually(async () => (await rowNames()).length === 10, "ten rows");
      await page.setViewportSize(viewport);
      await setLanguage("en");
      await openPage(0, "Prompts");
    });

    const now = Date.now();
    const runs = seededRuns(31, now);
    await seedRuns(bridge, runs);

    await check("the history shows 30 of 31 runs and pages on scroll to the 31st", async () => {
      await sidebar("History").click();
      await heading("History").waitFor();
      await page.getByText("31 runs total").waitFor({ timeout: 10_000 });
      const list = page.getByTestId("history-list");
      const rows = () => list.evaluate((element) => element.firstElementChild.offsetHeight / 104);
      equal(await rows(), 31, "30 runs and the loader row");
      await list.evaluate((element) => element.scrollTo(0, element.scrollHeight));
      await page.getByText("input number 30 has the oldest run", { exact: true }).waitFor({ timeout: 10_000 });
      await page.getByTestId("history-loader").waitFor({ state: "detached" });
      equal(await rows(), 31, "31 runs and no loader row");
      await list.evaluate((element) => element.scrollTo(0, 0));
      await shoot("history-light.png");
    });

    await check("a run's details show its texts and copy them; a run without a saved prompt has no template", async () => {
      await page.getByTestId("run-row").filter({ hasText: "input number 1 has" }).click();
      const dialog = page.getByRole("dialog", { name: "Summarize" });
      await dialog.waitFor();
      await dialog.getByRole("heading", { name: "Prompt Template" }).waitFor();
      await dialog.getByText("Input tokens: 61").waitFor();
      await dialog.getByRole("button", { name: "Copy" }).nth(2).click();
      await dialog.getByText("Copied").waitFor();
      await shoot("history-details-light.png");
      await dialog.getByRole("button", { name: "Close", exact: true }).first().click();
      await dialog.waitFor({ state: "detached" });
      await page.getByTestId("run-row").filter({ hasText: "input number 0 has" }).click();
      const quick = page.getByRole("dialog", { name: "Quick Prompt" });
      await quick.waitFor();
      equal(await quick.getByRole("heading", { name: "Prompt Template" }).count(), 0, "template sections");
      await page.keyboard.press("Escape");
      await quick.waitFor({ state: "detached" });
    });

    await check("deleting one run needs no confirmation and the count follows", async () => {
      await page.getByTestId("run-row").filter({ hasText: "input number 2 has" }).getByRole("button", { name: "Delete" }).click();
      await page.getByText("30 runs total").waitFor({ timeout: 10_000 });
      equal(await select("SELECT COUNT(*) AS n FROM prompt_runs"), [{ n: 30 }], "stored runs");
    });

    await check("the statistics of the seeded runs: cards, a chart of one day per period, top prompts and models", async () => {
      await sidebar("Statistics").click();
      await heading("Statistics").waitFor();
      const [expected] = await select(
        "SELECT COUNT(*) AS runs, SUM(tokens_total) AS total, SUM(tokens_input) AS input, SUM(tokens_output) AS output, AVG(duration_ms) AS avg FROM prompt_runs",
      );
      const cards = await page.getByTestId("stat-value").allTextContents();
      equal(cards.slice(0, 2), [String(expected.runs), expected.total.toLocaleString("en-US")], "runs and tokens");
      await page.getByText(`${expected.input.toLocaleString("en-US")} in / ${expected.output.toLocaleString("en-US")} out`).waitFor();
      equal(cards[3], `${(expected.avg / 1000).toFixed(1)}s`, "average response time");
      const chart = page.getByTestId("daily-usage-chart");
      for (const [tab, points] of [["Today", 1], ["Last 7 Days", 8], ["Last 30 Days", 31]]) {
        await page.getByRole("tab", { name: tab }).click();
        await eventually(async () => (await chart.getAttribute("data-points")) === String(points), `${points} points for ${tab}`);
      }
      await page.getByRole("tab", { name: "All Time" }).click();
      await page.getByText("Most Used Prompts").waitFor();
      await page.getByText("1.", { exact: true }).waitFor();
      await page.getByText("anthropic/claude-sonnet-4").waitFor();
      await page.waitForTimeout(1_600); // the chart draws itself in
      await shoot("statistics-light.png");
    });

    await check("the chart's day labels keep apart and inside it, at 1200 and 700 px", async () => {
      await openPage(2, "Statistics");
      const chart = page.getByTestId("daily-usage-chart");
      for (const size of [viewport, narrow]) {
        await page.setViewportSize(size);
        for (const [tab, points] of [["Last 7 Days", 8], ["Last 30 Days", 31], ["All Time", 0]]) {
          await page.getByRole("tab", { name: tab }).click();
          if (points) await eventually(async () => (await chart.getAttribute("data-points")) === String(points), `${points} points for ${tab}`);
          await page.waitForTimeout(100);
          const { spans, width } = await chart.locator("svg").evaluate((svg) => ({
            spans: [...svg.querySelectorAll('text[dominant-baseline="hanging"]')].map((text) => {
              const box = text.getBBox();
              return [box.x, box.x + box.width, text.textContent];
            }),
            width: svg.width.baseVal.value,
          }));
          expect(spans.length > 0, `${tab} at ${size.width} px: no labels`);
          for (let i = 1; i < spans.length; i++)
            expect(spans[i][0] - spans[i - 1][1] >= 6, `${tab} at ${size.width} px: "${spans[i - 1][2]}" and "${spans[i][2]}" ${Math.round(spans[i][0] - spans[i - 1][1])} px apart`);
          expect(spans[0][0] >= 0 && spans.at(-1)[1] <= width + 0.5, `${tab} at ${size.width} px: labels outside the chart ${JSON.stringify(spans)}`);
        }
      }
      await page.setViewportSize(viewport);
    });

    await check("the chart draws itself in on every period change, back to a period shown before included", async () => {
      await openPage(2, "Statistics");
      for (const tab of ["Today", "Last 7 Days", "Today", "All Time"]) {
        const before = await page.evaluate(() => document.timeline.currentTime);
        await page.getByRole("tab", { name: tab }).click();
        await eventually(
          async () => (await page.locator("clipPath rect").evaluate((rect) => rect.getAnimations().map((animation) => animation.startTime ?? Infinity))).some((start) => start >= before),
          `a draw-in after choosing ${tab}`,
        );
      }
    });

    const narrowGerman = async (index, title) => {
      await setLanguage("de");
      await page.setViewportSize(narrow);
      await openPage(index, title);
    };

    await check("at 700 px in German the history cuts and covers nothing, and every run row in view takes its clicks", async () => {
      await narrowGerman(1, "Verlauf");
      await page.getByTestId("run-row").first().waitFor();
      equal(await cutOff(page, "main > div"), [], "cut off");
      equal(await coveredByChecklist(page), [], "covered by the checklist");
      equal(await unnamedControls(page), [], "controls without a name");
      // A click on the right of a row in view reaches the row.
      const blocked = await page.getByTestId("history-list").evaluate((scroller) => {
        const view = scroller.getBoundingClientRect();
        return [...scroller.querySelectorAll("[data-testid=run-row]")]
          .filter((row) => {
            const box = row.getBoundingClientRect();
            const y = box.top + box.height / 2;
            if (y < view.top || y > view.bottom) return false;
            const hit = document.elementFromPoint(box.left + box.width * 0.75, y);
            return !(hit && row.contains(hit));
          })
          .map((row) => row.textContent.slice(0, 30));
      });
      equal(blocked, [], "rows under something else");
      await shoot("history-de-700.png");
    });

    await check("a run's excerpt is cut after a whole emoji, and a right-to-left one keeps its first words", async () => {
      await narrowGerman(1, "Verlauf");
      const excerpts = page.getByTestId("run-row").locator("p");
      equal(await excerpts.filter({ hasText: "eeee" }).textContent(), `${"e".repeat(79)}\u{1F600}...`, "the excerpt cut at the emoji");
      const rtl = excerpts.filter({ hasText: arabic.split(" ")[0] });
      await rtl.scrollIntoViewIfNeeded();
      const start = await rtl.evaluate((excerpt) => {
        const range = document.createRange();
        range.setStart(excerpt.firstChild, 0);
        range.setEnd(excerpt.firstChild, 5);
        const word = range.getBoundingClientRect();
        const box = excerpt.getBoundingClientRect();
        return { direction: getComputedStyle(excerpt).direction, shown: word.left >= box.left - 0.5 && word.right <= box.right + 0.5 };
      });
      equal(start, { direction: "rtl", shown: true }, "the Arabic excerpt's first word");
    });

    await check("the history list's scrollbar is the page's own", async () => {
      await narrowGerman(1, "Verlauf");
      // WebKit paints its overlay scrollbars above everything, the details dialog
      // included; the page draws this one itself (10 px), in its place.
      equal(await page.getByTestId("history-list").evaluate((scroller) => scroller.offsetWidth - scroller.clientWidth), 10, "the list's scrollbar width");
    });

    await check("at 700 px in German the statistics cut and cover nothing, and every period takes its clicks", async () => {
      await narrowGerman(2, "Statistiken");
      await page.getByTestId("daily-usage-chart").waitFor();
      equal(await cutOff(page, "main > div"), [], "cut off");
      equal(await coveredByChecklist(page), [], "covered by the checklist");
      for (const tab of await page.getByRole("tab").all()) expect(await takesItsClicks(tab), `the period "${await tab.textContent()}" is drawn under something else`);
      await page.waitForTimeout(1_600); // the chart draws itself in
      await shoot("statistics-de-700.png");
      await page.setViewportSize(viewport);
      await setLanguage("en");
    });

    await check("the pages in dark and in German", async () => {
      await sidebar("Settings").click();
      await button("Dark").click();
      await eventually(() => page.evaluate(() => document.documentElement.className === "dark"), "the dark class");
      for (const [entry, name] of [["Prompts", "prompts"], ["History", "history"], ["Statistics", "statistics"]]) {
        await sidebar(entry).click();
        await heading(entry).waitFor();
        await shoot(`${name}-dark.png`);
      }
      await sidebar("Settings").click();
      await button("Deutsch").click();
      await heading("Einstellungen").waitFor();
      await sidebar("Prompts").click();
      await heading("Prompts").waitFor();
      await button("Bibliothek durchsuchen").waitFor();
      await shoot("prompts-de-dark.png");
      await sidebar("Verlauf").click();
      await heading("Verlauf").waitFor();
      await shoot("history-de-dark.png");
      await sidebar("Statistiken").click();
      await heading("Statistiken").waitFor();
      await page.waitForTimeout(1_600);
      await shoot("statistics-de-dark.png");
      await sidebar("Einstellungen").click();
      await button("English").click();
      await button("Light").click();
    });

    await check("Clear All asks first, Cancel keeps the runs, Delete All empties the history", async () => {
      await sidebar("History").click();
      await button("Clear All").click();
      const dialog = page.getByRole("alertdialog", { name: "Clear all history?" });
      await dialog.getByText("This will permanently delete all 30 runs. This cannot be undone.").waitFor();
      expect(await dialog.getByRole("button", { name: "Cancel" }).evaluate((element) => element === document.activeElement), "Cancel has the focus");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      equal(await select("SELECT COUNT(*) AS n FROM prompt_runs"), [{ n: 30 }], "runs after Cancel");
      await button("Clear All").click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Delete All" }).click();
      await page.getByText("No history").waitFor({ timeout: 10_000 });
      equal(await page.getByText("runs total").count(), 0, "count chip");
      equal(await select("SELECT COUNT(*) AS n FROM prompt_runs"), [{ n: 0 }], "stored runs");
    });

    await check("no page reported an error", async () => {
      await page.waitForTimeout(300);
      expect(problems.length === 0, problems.join("\n"));
    });
  });
}

await runAsMain("library.test.mjs", { results, summary }, run);
