#!/usr/bin/env node
// The main window in Debian's Chromium against morvantix-headless with a fresh
// data folder: a new user goes through onboarding into the application, the
// theme and the language switch (the tray follows the language), and Clear All
// Data reports a step that really failed before it clears everything.
// Screenshots of the main window in light and dark land in the given folder.
//
// usage: node main-window.test.mjs <morvantix-headless> [screenshot folder]
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { control, createChecks, equal, eventually, expect, invokeAsMain, pageUrl, withCoreAndBrowser, runAsMain } from "./harness.mjs";
import { coveredByChecklist } from "./layout.mjs";

const wholeRunTimeoutMs = 200_000;
// The main window's configured size.
const viewport = { width: 1200, height: 900 };

const { results, check, summary } = createChecks();

// --- the core -----------------------------------------------------------------

// The tray's visible texts, the prompts submenu's entries included.
async function trayTexts(bridge) {
  const tray = (await control(bridge, "tray")).main;
  const texts = [];
  const walk = (entries) => {
    for (const entry of entries) {
      if (entry.text) texts.push(entry.text);
      if (entry.entries) walk(entry.entries);
    }
  };
  walk(tray?.menu ?? []);
  return texts;
}

// --- the run ------------------------------------------------------------------

async function run(executable, shots) {
  mkdirSync(shots, { recursive: true });
  const contextOptions = { viewport, colorScheme: "light", locale: "en-US" };
  const options = { check, executable, stem: "morvantix-main-window-", timeoutMs: wholeRunTimeoutMs, contextOptions };
  await withCoreAndBrowser(options, async ({ bridge, context, home }) => {
    const dataDir = join(home, "data", "com.quendarro.morvantix");
    const storeFile = (name) => {
      const path = join(dataDir, name);
      return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : undefined;
    };
    const page = await context.newPage();
    // Console errors the failing step of Clear All Data is expected to write.
    const expectedErrors = [];
    const problems = [];
    page.on("console", (message) => {
      if (message.type() !== "error") return;
      if (expectedErrors.some((pattern) => pattern.test(message.text()))) return;
      problems.push(`console: ${message.text()}`);
    });
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    page.on("response", (response) => response.status() >= 400 && problems.push(`HTTP ${response.status()}: ${response.url()}`));
    await page.addInitScript(() =>
      document.addEventListener("securitypolicyviolation", (event) =>
        console.error(`CSP ${event.violatedDirective} blocked ${event.blockedURI || "inline"}`),
      ),
    );
    const shoot = async (name) => {
      // Entrance animations and toasts settle first.
      await page.waitForTimeout(1_100);
      await page.screenshot({ path: join(shots, name) });
    };
    const heading = (name) => page.getByRole("heading", { level: 1, name });
    const button = (name) => page.getByRole("button", { name, exact: true });
    // The window opens on the prompts page; the settings are one sidebar entry away.
    const openSettings = async (prompts, settings) => {
      await heading(prompts).waitFor({ timeout: 10_000 });
      await page.locator("aside").getByRole("button", { name: settings, exact: true }).click();
      await heading(settings).waitFor();
    };

    await page.goto(pageUrl(bridge, "index.html"));

    const welcomed = await check("a new user starts on the welcome screen, step 1 of 3", async () => {
      await heading("Transform text anywhere with a shortcut").waitFor({ timeout: 10_000 });
      await page.getByText("Step 1 of 3").waitFor();
      equal(await page.locator("aside").count(), 0, "sidebars while onboarding shows");
      await shoot("onboarding-welcome-light.png");
    });

    if (welcomed)
      await check("a reload on the features screen resumes there in the language chosen on the welcome screen", async () => {
        await button("Deutsch").click();
        await heading("Verwandle Text überall mit einer Tastenkombination").waitFor();
        expect(await button("Deutsch").isDisabled(), "the current language can be chosen again");
        await eventually(() => storeFile("language.json")?.language === "de", "storing the language");
        await button("Los geht's").click();
        await page.getByText("Schritt 2 von 3").waitFor();
        await eventually(() => storeFile("settings.json")?.onboarding?.currentStep === "features", "storing the features step");
        // The features screen has no language control: the window itself applies the stored language.
        await page.reload();
        await page.getByText("Schritt 2 von 3").waitFor({ timeout: 10_000 });
        await button("Zurück").click();
        await button("English").click();
        await heading("Transform text anywhere with a shortcut").waitFor();
        await eventually(() => storeFile("language.json")?.language === "en", "storing English again");
      });

    if (welcomed)
      await check("onboarding moves through features and support into the application, stored step by step", async () => {
        await button("Get Started").click();
        await page.getByText("Step 2 of 3").waitFor();
        await eventually(() => storeFile("settings.json")?.onboarding?.currentStep === "features", "storing the features step");
        await button("Back").click();
        await page.getByText("Step 1 of 3").waitFor();
        await button("Get Started").click();
        await page.getByText("Step 2 of 3").waitFor();
        await shoot("onboarding-features-light.png");
        await button("Continue").click();
        await page.getByText("Step 3 of 3").waitFor();
        await shoot("onboarding-support-light.png");
        await button("support@morvantix.com").click();
        await eventually(async () => (await control(bridge, "opened-uris")).includes("mailto:support@morvantix.com"), "opening the mail link");
        await page.getByText("Step 3 of 3").waitFor();
        await button("Continue").click();
        await openSettings("Prompts", "Settings");
        equal(storeFile("settings.json")?.onboarding, { completed: true, currentStep: "complete" }, "stored onboarding");
      });

    await check("the application shows its frame: drag strip, settings, banner, checklist at 0 of 8", async () => {
      const strip = await page.locator("[data-drag-region]").first().boundingBox();
      expect(strip && Math.round(strip.height) === 48 && Math.round(strip.width) === viewport.width, `drag strip ${JSON.stringify(strip)}`);
      await button("Settings").waitFor();
      await page.getByText("Add an API key (OpenAI or OpenRouter) in Settings to start using Morvantix").waitFor();
      await page.getByRole("region", { name: "Getting Started" }).getByText("0 of 8").waitFor();
      await eventually(async () => /^v\d+\.\d+\.\d+$/.test((await page.locator("aside").getByText(/^v/).textContent()) ?? ""), "the version label");
      await page.getByText("Permission granted").waitFor();
      await shoot("main-light.png");
      await page.getByRole("heading", { name: "Danger Zone" }).scrollIntoViewIfNeeded();
      await shoot("settings-light.png");
    });

    await check("the application stays after a reload: onboarding is done", async () => {
      await page.reload();
      await openSettings("Prompts", "Settings");
      equal(await page.getByText("Step 1 of 3").count(), 0, "welcome screens");
    });

    await check("Dark sets the class dark on the root and is stored", async () => {
      await button("Dark").click();
      await eventually(
        () => page.evaluate(() => document.documentElement.className === "dark" && document.documentElement.dataset.theme === "dark"),
        "the dark class",
      );
      await eventually(() => storeFile("theme.json")?.theme === "dark", "storing the theme");
      expect(await button("Dark").isDisabled(), "the current appearance can be chosen again");
      await page.mouse.move(0, viewport.height - 1);
      await page.locator("main").evaluate((element) => element.scrollTo(0, 0));
      await shoot("main-dark.png");
      await page.getByRole("heading", { name: "Danger Zone" }).scrollIntoViewIfNeeded();
      await shoot("settings-dark.png");
      await page.reload();
      await openSettings("Prompts", "Settings");
      await eventually(() => page.evaluate(() => document.documentElement.className === "dark"), "dark after a reload");
    });

    await check("Deutsch relabels the page and the tray; English brings both back", async () => {
      equal(await trayTexts(bridge), ["Show Configuration", "Prompts", "No prompts configured", "Contact Support", "Quit"], "English tray");
      await button("Deutsch").click();
      await heading("Einstellungen").waitFor();
      await button("Einstellungen").waitFor();
      await eventually(
        async () => JSON.stringify(await trayTexts(bridge)) === JSON.stringify(["Konfiguration anzeigen", "Prompts", "Keine Prompts konfiguriert", "Support kontaktieren", "Beenden"]),
        "the German tray",
      );
      equal(storeFile("language.json")?.language, "de", "stored language");
      await shoot("main-de-dark.png");
      await page.reload();
      await openSettings("Prompts", "Einstellungen");
      await button("English").click();
      await heading("Settings").waitFor();
      await eventually(async () => (await trayTexts(bridge)).includes("Show Configuration"), "the English tray");
    });

    await check("at 1200 x 900 the getting-started panel covers nothing of the settings page, in English and in German", async () => {
      await page.getByRole("region", { name: "Getting Started" }).getByRole("list").waitFor();
      equal(await coveredByChecklist(page), [], "covered in English");
      await button("Deutsch").click();
      await heading("Einstellungen").waitFor();
      await page.getByRole("region", { name: "Erste Schritte" }).waitFor();
      equal(await coveredByChecklist(page), [], "covered in German");
      await button("English").click();
      await heading("Settings").waitFor();
    });

    await check("the tray's Contact Support item builds the settings page afresh", async () => {
      await button("Clear All Data").click();
      const dialog = page.getByRole("alertdialog", { name: "Clear All App Data?" });
      await dialog.waitFor();
      await control(bridge, "tray-event", { tray: "main", kind: "menu-item", id: "contact_support" });
      await dialog.waitFor({ state: "detached" });
      await heading("Settings").waitFor();
      expect((await control(bridge, "windows")).main?.visible === true, "the main window is shown");
    });

    await check("the checklist ticks itself from a stored key and a prompt with a shortcut", async () => {
      await invokeAsMain(bridge, "plugin:keyring|set_password", { service: "openai", account: "morvantix", password: "sk-test" });
      const db = await invokeAsMain(bridge, "plugin:sql|load", { db: "sqlite:morvantix.db" });
      await invokeAsMain(bridge, "plugin:sql|execute", {
        db,
        query: 'INSERT INTO prompts (id, name, prompt, "order", shortcut, created_at, updated_at) VALUES ($1, $2, $3, 0, $4, $5, $5)',
        values: ["0b8f1a52-3c1d-4a7e-9f00-2a5d1c4b7e11", "Fix grammar", "Fix: {{input}}", "CommandOrControl+Shift+G", Date.now()],
      });
      await invokeAsMain(bridge, "update_tray_prompts", { prompts: [{ id: "0b8f1a52-3c1d-4a7e-9f00-2a5d1c4b7e11", name: "Fix grammar" }] });
      await page.reload();
      await openSettings("Prompts", "Settings");
      await page.getByRole("region", { name: "Getting Started" }).getByText("3 of 8").waitFor({ timeout: 10_000 });
      equal(await page.getByText("Add an API key (OpenAI or OpenRouter)").count(), 0, "banners with a key stored");
      expect((await trayTexts(bridge)).includes("Fix grammar"), "the tray lists the prompt");
      await eventually(
        // The live sources answer in any order, and each records what it completed.
        () => JSON.stringify([...(storeFile("checklist.json")?.completedItems ?? [])].sort()) === JSON.stringify(["add-api-key", "add-shortcut", "create-prompt"]),
        "recording the completed items",
      );
    });

    await check("Clear All Data with an unwritable checklist file names what was not cleared and runs every other step", async () => {
      // The store saves by renaming a temporary file over the old one, which a directory refuses.
      // The page may be saving the file right now; try until the directory stands.
      await eventually(() => {
        rmSync(join(dataDir, "checklist.json"), { force: true });
        mkdirSync(join(dataDir, "checklist.json", "blocked"), { recursive: true });
        return true;
      }, "putting a directory in place of checklist.json");
      expectedErrors.push(/^Failed to reset checklist:/, /^Failed to unregister /);
      await button("Clear All Data").click();
      const dialog = page.getByRole("alertdialog", { name: "Clear All App Data?" });
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Yes, Clear All Data" }).click();
      const toast = page.locator("[data-sonner-toast]").filter({ hasText: "Error" });
      await toast.getByText("All settings and preferences").waitFor({ timeout: 10_000 });
      equal(await toast.getByText("All stored API keys").count(), 0, "API keys named as not cleared");
      await page.waitForTimeout(1_500); // no reload follows a partial failure
      expect(await dialog.isVisible(), "the dialog stays open");
      equal(storeFile("settings.json")?.onboarding, { completed: false, currentStep: "welcome" }, "onboarding after the failed clear");
      equal(await invokeAsMain(bridge, "plugin:keyring|get_password", { service: "openai", account: "morvantix" }), null, "the OpenAI key");
      const db = await invokeAsMain(bridge, "plugin:sql|load", { db: "sqlite:morvantix.db" });
      equal(await invokeAsMain(bridge, "plugin:sql|select", { db, query: "SELECT COUNT(*) AS n FROM prompts", values: [] }), [{ n: 0 }], "prompts left");
      expect((await trayTexts(bridge)).includes("No prompts configured"), "the tray lost the deleted prompt");
      await shoot("clear-data-failed-light.png");
    });

    await check("Clear All Data, once the file is writable again, succeeds and starts over at the welcome screen", async () => {
      rmSync(join(dataDir, "checklist.json"), { recursive: true, force: true });
      await page.getByRole("alertdialog").getByRole("button", { name: "Yes, Clear All Data" }).click();
      await page.getByText("All app data cleared successfully").waitFor({ timeout: 10_000 });
      await heading("Transform text anywhere with a shortcut").waitFor({ timeout: 10_000 });
      await page.getByText("Step 1 of 3").waitFor();
      equal(storeFile("checklist.json"), { dismissed: false, collapsed: false, completedItems: [], visitedTabs: [] }, "checklist.json");
    });

    await check("no page reported an unexpected error", async () => {
      await page.waitForTimeout(300);
      expect(problems.length === 0, problems.join("\n"));
    });
  });
}

await runAsMain("main-window.test.mjs", { results, summary }, run);
