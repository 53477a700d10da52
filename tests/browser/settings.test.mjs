#!/usr/bin/env node
// The settings page's API configuration and global shortcuts in Debian's
// Chromium against morvantix-headless: a key is stored in the credential
// store exactly as typed and never reaches the page's console or the debug
// log, the streaming switch is written to settings.json, a recorded global
// shortcut is registered in the core (its press is delivered, the debug log
// records it) before it is stored, and a combination the program already
// holds shows the failure line, stores nothing and leaves the previous
// shortcut working; a stored shortcut the program could not hold says so. At the main window's least width (700 px), in German, the
// page cuts and covers nothing, its tabs take their clicks and every control has
// a name. Screenshots of both cards in light and dark land in the given folder.
//
// usage: node settings.test.mjs <morvantix-headless> [screenshot folder]
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { control, createChecks, equal, expect, pageUrl, withCoreAndBrowser, runAsMain, eventually, stuckMs } from "./harness.mjs";
import { coveredByChecklist, cutOff, takesItsClicks, unnamedControls } from "./layout.mjs";

const wholeRunTimeoutMs = 150_000;
const viewport = { width: 1200, height: 900 };
const { results, check, summary } = createChecks();


async function invokeAsMain(bridge, cmd, args) {
  const reply = await control(bridge, "invoke", { label: "main", cmd, args });
  if ("err" in reply) throw new Error(`${cmd}: ${reply.err}`);
  return reply.ok;
}

// A press and release of a registered combination, as the desktop would report
// them; a combination the core does not hold answers 404.
async function pressGlobal(bridge, accelerator) {
  const response = await fetch(new URL("__control/shortcut", bridge.base), {
    method: "POST",
    headers: { Authorization: `Bearer ${bridge.token}`, "Content-Type": "application/json" },
    body: JSON.stringify({ accelerator, state: "pressed" }),
  });
  if (response.status !== 200) return { registered: false };
  await control(bridge, "shortcut", { accelerator, state: "released" });
  return { registered: true, ...(await response.json()) };
}

async function run(executable, shots) {
  mkdirSync(shots, { recursive: true });
  const contextOptions = { viewport, colorScheme: "light", locale: "en-US" };
  const options = { check, executable, stem: "morvantix-settings-", timeoutMs: wholeRunTimeoutMs, contextOptions };
  await withCoreAndBrowser(options, async ({ bridge, context, home }) => {
    const dataDir = join(home, "data", "com.quendarro.morvantix");
    const storeFile = (name) => {
      const path = join(dataDir, name);
      return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : undefined;
    };
    // Onboarding is done: the main window opens on its application pages.
    await invokeAsMain(bridge, "plugin:store|load", { path: "settings.json" });
    await invokeAsMain(bridge, "plugin:store|set", { path: "settings.json", key: "onboarding", value: { completed: true, currentStep: "complete" } });
    await invokeAsMain(bridge, "plugin:store|save", { path: "settings.json" });
    // The debug log records the core's shortcut work; no key may ever reach it.
    await invokeAsMain(bridge, "set_debug_mode", { enabled: true });
    const debugLog = () => invokeAsMain(bridge, "get_debug_log_contents", {});

    const page = await context.newPage();
    const consoleLines = [];
    const expectedErrors = [/^Failed to register global (clipboard )?shortcut:/];
    const problems = [];
    page.on("console", (message) => {
      consoleLines.push(message.text());
      if (message.type() === "error" && !expectedErrors.some((pattern) => pattern.test(message.text())))
        problems.push(`console: ${message.text()}`);
    });
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    await page.addInitScript(() =>
      document.addEventListener("securitypolicyviolation", (event) =>
        console.error(`CSP ${event.violatedDirective} blocked ${event.blockedURI || "inline"}`),
      ),
    );
    const card = (title) => page.locator("[data-slot=card]").filter({ has: page.getByRole("heading", { level: 2, name: title, exact: true }) });
    const shortcuts = card("Universal Prompt Window");
    const api = card("API Configuration");
    const block = (label) => shortcuts.getByRole("group", { name: label });
    const recorder = (label) => shortcuts.getByRole("textbox", { name: label });
    const shoot = async (locator, name) => {
      await page.waitForTimeout(600); // toasts and motions settle
      await locator.scrollIntoViewIfNeeded();
      // The checklist floats over the page's corner: left out of the picture.
      await locator.screenshot({ path: join(shots, name), style: 'section[aria-label="Getting Started"] { visibility: hidden; }' });
    };

    // Holds the modifiers, presses the key, waits past the recorder's 300 ms, lets go.
    const recordIn = async (label, modifiers, key) => {
      await recorder(label).click();
      for (const modifier of modifiers) await page.keyboard.down(modifier);
      await page.keyboard.down(key);
      await page.waitForTimeout(450);
      await page.keyboard.up(key);
      for (const modifier of [...modifiers].reverse()) await page.keyboard.up(modifier);
    };

    // The window opens on the prompts page; the settings are one sidebar entry away.
    await page.goto(pageUrl(bridge, "index.html"));
    await page.getByRole("heading", { level: 1, name: "Prompts" }).waitFor({ timeout: 15_000 });
    await page.locator("aside").getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("heading", { level: 1, name: "Settings" }).waitFor();

    await check("the settings cards stand in order: System, Universal Prompt Window, API Configuration, Permissions", async () => {
      const titles = await page.getByRole("heading", { level: 2 }).allTextContents();
      equal(titles.slice(0, 4), ["System", "Universal Prompt Window", "API Configuration", "Permissions"], "card titles");
    });

    await check("the System card's update rows follow the Completion Sound row after a divider in the theme's border colour", async () => {
      const found = await card("System")
        .getByText("Software Updates", { exact: true })
        .evaluate((label) => {
          const content = label.closest("[data-slot=card-content]");
          let block = label;
          while (block.parentElement && parseFloat(getComputedStyle(block).borderTopWidth) === 0) {
            if (block.parentElement === content) return null;
            block = block.parentElement;
          }
          // The colour the theme gives its borders, as the page resolves it.
          const probe = document.createElement("div");
          probe.style.borderTop = "1px solid var(--color-border)";
          content.append(probe);
          const themeBorder = getComputedStyle(probe).borderTopColor;
          probe.remove();
          const style = getComputedStyle(block);
          return {
            style: style.borderTopStyle,
            colour: style.borderTopColor,
            themeBorder,
            holds: block.textContent.includes("Update Channel") && !block.textContent.includes("Completion Sound"),
            before: block.previousElementSibling?.textContent.startsWith("Completion Sound") ?? false,
          };
        });
      expect(found !== null, "no divider above the update rows inside the card");
      equal(found, { style: "solid", colour: found.themeBorder, themeBorder: found.themeBorder, holds: true, before: true }, "the divider");
    });

    const key = "  sk-test-Morvantix-0042 ";
    await check("a key typed in the OpenAI tab is stored as typed, shown masked, and never written to the console", async () => {
      const field = api.getByLabel("API Key (OpenAI)");
      await eventually(() => field.isEnabled(), "the key field loading");
      equal(await field.getAttribute("type"), "password", "field type");
      await field.fill(key);
      await api.getByRole("button", { name: "Save", exact: true }).click();
      await page.getByText("Successfully saved OpenAI API Key").waitFor({ timeout: 10_000 });
      equal(await invokeAsMain(bridge, "plugin:keyring|get_password", { service: "openai", account: "morvantix" }), key, "stored key");
      await api.getByRole("button", { name: "Delete", exact: true }).waitFor();
      expect((await api.getByRole("tab", { name: /OpenAI$/ }).getAttribute("data-configured")) === "true", "the tab's check mark");
      await eventually(async () => (await page.getByText("Add an API key (OpenAI or OpenRouter)").count()) === 0, "the key banner leaving");
      await shoot(api, "settings-api-light.png");
      expect(!consoleLines.some((line) => line.includes(key.trim())), "the key reached the console");
      expect(!(await debugLog()).includes(key.trim()), "the key reached the debug log");
    });

    await check("the OpenRouter tab keeps its own draft; Delete removes its key without asking", async () => {
      await api.getByRole("tab", { name: /OpenRouter$/ }).click();
      const field = api.getByLabel("API Key (OpenRouter)");
      await field.fill("sk-or-test");
      await api.getByRole("button", { name: "Save", exact: true }).click();
      await page.getByText("Successfully saved OpenRouter API Key").waitFor({ timeout: 10_000 });
      await api.getByRole("button", { name: "Delete", exact: true }).click();
      await page.getByText("Deleted OpenRouter API Key").waitFor({ timeout: 10_000 });
      equal(await field.inputValue(), "", "the OpenRouter draft after the delete");
      equal(await invokeAsMain(bridge, "plugin:keyring|get_password", { service: "openrouter", account: "morvantix" }), null, "OpenRouter key");
      await api.getByRole("tab", { name: /OpenAI$/ }).click();
      equal(await api.getByLabel("API Key (OpenAI)").inputValue(), key, "the OpenAI draft");
    });

    await check("turning streaming off writes STREAMING_ENABLED false to settings.json", async () => {
      const streaming = api.getByRole("switch", { name: "Toggle streaming responses" });
      equal(await streaming.getAttribute("aria-checked"), "true", "streaming at first");
      await streaming.click();
      await eventually(() => storeFile("settings.json")?.STREAMING_ENABLED === false, "storing the streaming switch");
      await eventually(async () => (await streaming.getAttribute("aria-checked")) === "false", "the switch turning off");
    });

    const global = "CommandOrControl+Alt+K";
    await check("a recorded global shortcut is registered in the core and then stored", async () => {
      equal((await pressGlobal(bridge, global)).registered, false, "registered before recording");
      await recordIn("Open prompt window", ["Control", "Alt"], "KeyK");
      await eventually(async () => (await recorder("Open prompt window").inputValue()) === "Ctrl + Alt + K", "the recorder showing it");
      await eventually(() => storeFile("global-shortcut.json")?.shortcut === global, "storing the shortcut");
      const pressed = await pressGlobal(bridge, global);
      expect(pressed.registered && pressed.delivered === true, `the press of ${global}: ${JSON.stringify(pressed)}`);
      await eventually(async () => (await control(bridge, "windows")).prompt?.visible === true, "the prompt window opening on its release");
      expect((await debugLog()).includes(`Global shortcut registered successfully: ${global}`), "the registration in the debug log");
    });

    await check("while a recorder listens, the program's own combination runs nothing, and runs again afterwards", async () => {
      const invocations = async () => (await debugLog()).split("=== open_prompt_window called ===").length;
      await eventually(async () => (await control(bridge, "invoke", { label: "prompt", cmd: "take_pending_prompt", args: {} })).ok === null, "no payload waiting");
      const before = await invocations();
      await recorder("Open prompt window").click();
      await eventually(async () => (await debugLog()).includes("Global shortcuts suspended while a shortcut is recorded"), "the suspension");
      const pressed = await pressGlobal(bridge, global);
      expect(pressed.registered && pressed.delivered === false, `the press while recording: ${JSON.stringify(pressed)}`);
      await page.waitForTimeout(300);
      equal(await invocations(), before, "invocations started while recording");
      await page.getByRole("heading", { level: 1, name: "Settings" }).click();
      await eventually(async () => (await pressGlobal(bridge, global)).delivered === true, "the shortcut running once the recorder stopped");
      equal(await recorder("Open prompt window").inputValue(), "Ctrl + Alt + K", "the recorder's value");
    });

    await check("a combination the program already holds fails with the card's line, stores nothing, and the old shortcut still works", async () => {
      await invokeAsMain(bridge, "register_prompt_shortcut_command", {
        promptId: "taken-by-a-prompt",
        shortcut: "Alt+Shift+T",
        useSelectedText: true,
        minimalMode: false,
      });
      await recordIn("Open prompt window", ["Alt", "Shift"], "KeyT");
      await block("Open prompt window").getByText("Failed to update shortcut. Please try again.").waitFor({ timeout: 10_000 });
      equal(await recorder("Open prompt window").inputValue(), "Ctrl + Alt + K", "the recorder after the refusal");
      equal(storeFile("global-shortcut.json")?.shortcut, global, "the stored shortcut");
      expect((await pressGlobal(bridge, global)).delivered === true, "the previous shortcut is registered again");
      expect((await debugLog()).includes("Failed to register global shortcut: Alt+Shift+T is already registered"), "the refusal in the debug log");

      await recordIn("Open with clipboard fallback", ["Alt", "Shift"], "KeyT");
      await block("Open with clipboard fallback").getByText("Failed to update shortcut. Please try again.").waitFor({ timeout: 10_000 });
      equal(await recorder("Open with clipboard fallback").inputValue(), "", "the clipboard recorder");
      equal(storeFile("global-shortcut.json")?.clipboardShortcut ?? null, null, "the stored clipboard shortcut");
      expect(consoleLines.some((line) => line.startsWith("Failed to register global clipboard shortcut:") && line.includes("Alt+Shift+T is already registered")), "the console line");
      await shoot(shortcuts, "settings-shortcuts-light.png");
    });

    await check("the clear button unregisters the shortcut and deletes it from the file", async () => {
      await block("Open prompt window").getByRole("button", { name: "Clear" }).click();
      await eventually(() => storeFile("global-shortcut.json") && !("shortcut" in storeFile("global-shortcut.json")), "deleting the key");
      equal((await pressGlobal(bridge, global)).registered, false, "registered after clearing");
      await recordIn("Open prompt window", ["Control", "Shift"], "KeyM");
      await eventually(() => storeFile("global-shortcut.json")?.shortcut === "CommandOrControl+Shift+M", "storing the new shortcut");
      expect(!(await debugLog()).includes(key.trim()), "the key reached the debug log");
    });

    await check("both cards in the dark theme", async () => {
      await page.getByRole("button", { name: "Dark", exact: true }).click();
      await eventually(() => page.evaluate(() => document.documentElement.classList.contains("dark")), "the dark class");
      await api.getByRole("button", { name: "How to Get Your OpenAI API Key" }).click();
      await shoot(shortcuts, "settings-shortcuts-dark.png");
      await shoot(api, "settings-api-dark.png");
    });

    await check("at 700 px in German the settings page cuts and covers nothing, its tabs take their clicks and its controls have names", async () => {
      await page.setViewportSize({ width: 700, height: 900 });
      await page.getByRole("button", { name: "Deutsch", exact: true }).click();
      await page.getByRole("heading", { level: 1, name: "Einstellungen" }).waitFor();
      const apiCard = card("API-Konfiguration");
      await apiCard.waitFor();
      equal(await cutOff(page, "main > div"), [], "cut off");
      equal(await coveredByChecklist(page), [], "covered by the checklist");
      equal(await unnamedControls(page), [], "controls without a name");
      for (const tab of await apiCard.getByRole("tab").all()) {
        await tab.scrollIntoViewIfNeeded();
        expect(await takesItsClicks(tab), `the tab "${await tab.textContent()}" is drawn under something else`);
        await tab.click();
        await eventually(async () => (await tab.getAttribute("aria-selected")) === "true", "the tab selected");
      }
      await shoot(apiCard, "settings-api-de-700.png");
      await page.getByRole("button", { name: "English", exact: true }).click();
      await page.getByRole("heading", { level: 1, name: "Settings" }).waitFor();
      await page.setViewportSize(viewport);
    });

    // As when the desktop had no shortcut service at start: the stored
    // combination is one the program could not take (here the global one's
    // keys under another name).
    await check("a stored shortcut the program could not hold says so under its recorder, with the command to bind instead", async () => {
      const clipboardBlock = block("Open with clipboard fallback");
      await invokeAsMain(bridge, "plugin:store|load", { path: "global-shortcut.json" });
      await invokeAsMain(bridge, "plugin:store|set", { path: "global-shortcut.json", key: "clipboardShortcut", value: "Ctrl+Shift+M" });
      await invokeAsMain(bridge, "plugin:store|save", { path: "global-shortcut.json" });
      await invokeAsMain(bridge, "refresh_all_shortcuts_command", {});
      expect((await debugLog()).includes("Failed to register global clipboard shortcut: CommandOrControl+Shift+M is already registered"), "the refusal in the debug log");
      await page.reload();
      await page.locator("aside").getByRole("button", { name: "Settings", exact: true }).click();
      await eventually(async () => (await recorder("Open with clipboard fallback").inputValue()) === "Ctrl + Shift + M", "the stored clipboard shortcut shown");
      await clipboardBlock.getByRole("status").waitFor({ timeout: stuckMs });
      equal(
        await clipboardBlock.getByRole("status").textContent(),
        "Your desktop's shortcut service is missing or did not take this shortcut, so these keys do nothing. Bind the command morvantix --trigger clipboard to keys in the desktop's own keyboard settings instead.",
        "the clipboard shortcut's line",
      );
      equal(await block("Open prompt window").getByRole("status").count(), 0, "lines under the global shortcut, which is held");
      // Once a combination is held, its line goes.
      await recordIn("Open with clipboard fallback", ["Alt", "Shift"], "KeyV");
      await eventually(() => storeFile("global-shortcut.json")?.clipboardShortcut === "Alt+Shift+V", "storing the new clipboard shortcut");
      await clipboardBlock.getByRole("status").waitFor({ state: "detached", timeout: stuckMs });
    });

    await check("no page reported an unexpected error", async () => {
      expect(problems.length === 0, problems.join("\n"));
    });
  });
}

await runAsMain("settings.test.mjs", { results, summary }, run);
