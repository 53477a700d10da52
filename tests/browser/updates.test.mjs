#!/usr/bin/env node
// The update, help and debug controls of the main window in Chromium against
// morvantix-headless, whose maker origin is a loopback server of our own
// (tests/integration/update_server.py, started and stopped here by its pid):
// the channel switch, the feedback form, the debug switch and its toasts, and
// the sidebar's update button with its progress up to the restart.
//
// usage: node updates.test.mjs <morvantix-headless> <scripts/package>
import { spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { control, createChecks, equal, expect, pageUrl, withCoreAndBrowser, eventually } from "./harness.mjs";

const [executable, packageScript] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const { check, summary } = createChecks();


const root = mkdtempSync(join(tmpdir(), "morvantix-updates-page-"));
const served = join(root, "served");
mkdirSync(served);
const marker = join(root, "restarted");
const run = (command, args) => {
  const result = spawnSync(command, args, { stdio: ["ignore", "ignore", "inherit"] });
  if (result.status !== 0) throw new Error(`${command} failed`);
};
run("minisign", ["-G", "-W", "-p", join(root, "key.pub"), "-s", join(root, "key.sec")]);

const server = spawn("python3", [join(here, "../integration/update_server.py"), served], { stdio: ["ignore", "pipe", "inherit"] });
const port = await new Promise((resolve, reject) => {
  createInterface({ input: server.stdout }).once("line", (line) => resolve(Number(/^port (\d+)$/.exec(line)?.[1])));
  server.once("exit", () => reject(new Error("the update server ended")));
});

// A package whose launcher records that the restart ran it; a megabyte of
// noise makes the download take a while when the server is slow.
function makePackage(version) {
  const tree = join(root, `tree-${version}`);
  mkdirSync(join(tree, "bin"), { recursive: true });
  writeFileSync(join(tree, "bin", "morvantix"), `#!/bin/sh\necho "${version} $*" > "${marker}"\n`);
  chmodSync(join(tree, "bin", "morvantix"), 0o755);
  mkdirSync(join(tree, "share"), { recursive: true });
  writeFileSync(join(tree, "share", "noise.bin"), randomBytes(1 << 20));
  const name = `morvantix-${version}-linux-x86_64.tar.gz`;
  const out = join(root, `out-${version}`);
  run(packageScript, ["--version", version, "--key", join(root, "key.sec"), "--out", out, "--tree", tree,
    "--url", `http://127.0.0.1:${port}/${name}`]);
  copyFileSync(join(out, name), join(served, name));
  copyFileSync(join(out, `${name}.json`), join(served, "release.json"));
}

process.env.MORVANTIX_TEST_MAKER_ORIGIN = `http://127.0.0.1:${port}`;
process.env.MORVANTIX_TEST_UPDATER_PUBKEY = readFileSync(join(root, "key.pub")).toString("base64");

const updateChecks = () =>
  existsSync(join(served, "requests.log"))
    ? readFileSync(join(served, "requests.log"), "utf8").split("\n").filter((line) => line.startsWith("/api/update?")).map((line) => line.split(" ")[1])
    : [];

try {
  const contextOptions = { viewport: { width: 1200, height: 900 }, colorScheme: "light", locale: "en-US" };
  // A check made just now: the program's own background check, ten seconds
  // after its start, stays away from the checks counted below.
  const prepare = (dataDir) => writeFileSync(join(dataDir, "update-state.json"), JSON.stringify({ LAST_CHECK_TIME: Date.now() }));
  await withCoreAndBrowser({ check, executable, stem: "morvantix-updates-", timeoutMs: 200_000, contextOptions, prepare }, async ({ bridge, context }) => {
    const invoke = async (cmd, args) => {
      const reply = await control(bridge, "invoke", { label: "main", cmd, args });
      if ("err" in reply) throw new Error(`${cmd}: ${reply.err}`);
      return reply.ok;
    };
    await invoke("plugin:store|set", { path: "settings.json", key: "onboarding", value: { completed: true, currentStep: "complete" } });
    await invoke("plugin:store|save", { path: "settings.json" });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    await page.goto(pageUrl(bridge, "index.html"));
    await page.locator("aside").getByRole("button", { name: "Settings", exact: true }).click({ timeout: 15_000 });
    await page.getByRole("heading", { level: 1, name: "Settings" }).waitFor({ timeout: 15_000 });
    const button = (name) => page.getByRole("button", { name, exact: true });

    await check("switching to beta checks the beta channel and reports the latest version", async () => {
      await page.locator("#beta-channel-enabled").click();
      await page.getByText("Beta channel enabled. Checking for the latest beta release…").waitFor();
      await page.getByText("You're already on the latest beta version.").waitFor();
      await page.getByText("You're on the beta channel. Beta releases may be unstable.").waitFor();
      equal(updateChecks(), ["beta"], "the checks' channels");
      await page.locator("#beta-channel-enabled").click();
      await page.getByText("You're already on the latest stable version.").waitFor();
      equal(updateChecks(), ["beta", "stable"], "the checks' channels");
    });

    await check("the feedback form checks its fields, then sends the message", async () => {
      await button("Send message").click();
      await page.getByText("Please select a reason for contacting").waitFor();
      await page.getByText("Message is required").waitFor();
      await button("Bug Report").click();
      await page.getByText("Please select a reason for contacting").waitFor({ state: "detached" });
      await page.locator("#feedback-email").fill("me@example");
      await page.locator("#feedback-message").fill("  It broke.  ");
      await button("Send message").click();
      await page.getByText("Please enter a valid email address").waitFor();
      await page.locator("#feedback-email").fill("me@example.com");
      await button("Send message").click();
      await page.getByText("Message sent!").waitFor();
      const posted = JSON.parse(readFileSync(join(served, "contact.log"), "utf8").trim());
      equal(posted, { name: "Desktop App User", email: "me@example.com", subject: "Bug Report (v2.0.0, linux)", message: "It broke.", source: "desktop-app" }, "the post");
      equal(await page.locator("#feedback-message").inputValue(), "", "the message after sending");
    });

    await check("a refused message keeps the input and says so", async () => {
      writeFileSync(join(served, "contact-status"), "500");
      await button("General Question").click();
      await page.locator("#feedback-message").fill("Again");
      await button("Send message").click();
      await page.getByText("Failed to send").waitFor();
      equal(await page.locator("#feedback-message").inputValue(), "Again", "the message kept");
      unlinkSync(join(served, "contact-status"));
    });

    await check("the debug switch turns the log on and off with its toasts", async () => {
      await page.locator("#debug-mode-enabled").click();
      await page.getByText("Debug mode enabled. Logs will be recorded.").waitFor();
      await page.locator("#debug-mode-enabled").click();
      await page.getByText(/^(Debug mode disabled\.|Debug log saved to Downloads: morvantix-debug_.*\.log)$/).waitFor();
    });

    await check("the sidebar's update button shows the download's progress and the program restarts into the update", async () => {
      makePackage("2.1.0");
      writeFileSync(join(served, "slow"), "");
      await button("Check for Updates").click();
      await page.getByText("Update available: v2.1.0").first().waitFor();
      const update = page.locator("aside").getByRole("button", { name: "Update to v2.1.0" });
      await update.click();
      await page.locator("aside").getByText("Installing v2.1.0").waitFor();
      await page.locator("aside").getByText(/^\d+\.\d MB \/ 1\.0 MB$/).waitFor();
      const value = Number(await page.locator("aside [role=progressbar]").getAttribute("aria-valuenow"));
      expect(value >= 0 && value <= 100, `progress ${value}`);
      // The launcher's shell creates the file before it writes the line.
      await eventually(() => existsSync(marker) && readFileSync(marker, "utf8").endsWith("\n"), "the restart into the installed launcher", 60_000);
      equal(readFileSync(marker, "utf8"), "2.1.0 \n", "what the launcher was started with");
    });
    expect(problems.length === 0, problems.join("; "));
  });
} finally {
  if (server.exitCode === null) process.kill(server.pid, "SIGTERM");
  rmSync(root, { recursive: true, force: true });
}
process.exit(summary());
