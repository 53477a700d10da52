// What the prompts data service asks of the core, in order: statements, the
// per-prompt shortcut commands and the tray list.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../testing/fake-core.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { PromptsRepository } = await import("./prompts-repository.ts");

const stored = {
  id: "p1",
  name: "Polish",
  prompt: "Polish: {{input}}",
  order: 0,
  shortcut: "CommandOrControl+Alt+P",
  provider: "openai",
  model: "gpt-5-nano",
  show_diff: 0,
  diff_mode: "inline",
  diff_algorithm: "word",
  use_selected_text: 0,
  minimal_mode: 1,
  routing_sort: "default",
  pinned_provider: null,
  temperature: null,
  top_p: null,
  max_tokens: null,
  created_at: 1,
  updated_at: 1,
};

// The core: one stored prompt (or none), and the commands that fail with their text.
function answer(rows: (typeof stored)[], failing: Partial<Record<string, string>> = {}) {
  core.script = (cmd, args) => {
    const failure = failing[cmd];
    if (failure) throw failure;
    if (cmd === "plugin:sql|load") return "sqlite:morvantix.db";
    const query = String(args.query ?? "");
    if (cmd === "plugin:sql|select") {
      if (query.includes("WHERE id = $1")) return rows.filter((row) => row.id === (args.values as unknown[])[0]);
      if (query.startsWith("SELECT MAX")) return [{ max_order: rows.length ? 0 : null }];
      return rows;
    }
    if (cmd === "plugin:sql|execute") return { rowsAffected: 1, lastInsertId: null };
    return null;
  };
}

// Each call as one line: statements by their first words, commands by name.
const sent = () =>
  core.calls
    .filter((call) => call.cmd !== "plugin:sql|load" && call.cmd !== "plugin:sql|select")
    .map((call) => (call.cmd === "plugin:sql|execute" ? String(call.args?.query).split(" ").slice(0, 3).join(" ") : call.cmd));

let errors: unknown[][];
beforeEach(() => {
  core.reset();
  errors = [];
  vi.spyOn(console, "error").mockImplementation((...args) => void errors.push(args));
});

describe("PromptsRepository", () => {
  it.each([
    {
      name: "a new prompt with a shortcut: row, registration, tray",
      rows: [],
      failing: {},
      act: () => PromptsRepository.createPrompt({ name: "New", shortcut: "Alt+N" }),
      sent: ["INSERT INTO prompts", "register_prompt_shortcut_command", "update_tray_prompts"],
    },
    {
      // The tray lists the saved prompt before the refusal reaches the caller.
      name: "a shortcut the core refuses on create",
      rows: [],
      failing: { register_prompt_shortcut_command: "HotKey already registered" },
      act: () => PromptsRepository.createPrompt({ name: "New", shortcut: "Alt+N" }),
      sent: ["INSERT INTO prompts", "register_prompt_shortcut_command", "update_tray_prompts"],
      error: "HotKey already registered",
      logged: ['Failed to register shortcut for prompt "New":', "HotKey already registered"],
    },
    {
      name: "a rename re-registers the unchanged shortcut with the prompt's flags",
      rows: [stored],
      failing: {},
      act: () => PromptsRepository.updatePrompt("p1", { name: "Polished" }),
      sent: ["UPDATE prompts SET", "unregister_prompt_shortcut_command", "register_prompt_shortcut_command", "update_tray_prompts"],
    },
    {
      name: "a shortcut the core refuses on edit",
      rows: [stored],
      failing: { register_prompt_shortcut_command: "Failed to parse" },
      act: () => PromptsRepository.updatePrompt("p1", { shortcut: "Nonsense" }),
      sent: ["UPDATE prompts SET", "unregister_prompt_shortcut_command", "register_prompt_shortcut_command", "update_tray_prompts"],
      error: "Failed to parse",
      logged: ['Failed to register shortcut for prompt "Polish":', "Failed to parse"],
    },
    {
      name: "clearing the shortcut unregisters it and registers nothing",
      rows: [stored],
      failing: {},
      act: () => PromptsRepository.updatePrompt("p1", { shortcut: "" }),
      sent: ["UPDATE prompts SET", "unregister_prompt_shortcut_command", "update_tray_prompts"],
    },
    {
      name: "a delete whose unregistration fails goes on",
      rows: [stored],
      failing: { unregister_prompt_shortcut_command: "Shortcut state not initialized" },
      act: () => PromptsRepository.deletePrompt("p1"),
      sent: ["unregister_prompt_shortcut_command", "DELETE FROM prompts", 'UPDATE prompts SET', "update_tray_prompts"],
      logged: ["Failed to unregister shortcut:", "Shortcut state not initialized"],
    },
    {
      name: "an unknown id on update sends nothing",
      rows: [],
      failing: {},
      act: () => PromptsRepository.updatePrompt("p1", { name: "x" }),
      sent: [],
    },
    {
      name: "an unknown id on delete sends nothing",
      rows: [],
      failing: {},
      act: () => PromptsRepository.deletePrompt("p1"),
      sent: [],
    },
    {
      // The tray's refusal is only logged: the change itself is saved.
      name: "a tray that cannot be rebuilt",
      rows: [stored],
      failing: { update_tray_prompts: "rebuild failed" },
      act: () => PromptsRepository.reorderPrompts(["p1"]),
      sent: ["UPDATE prompts SET", "update_tray_prompts"],
      logged: ["Failed to update tray menu:", "rebuild failed"],
    },
  ])("$name", async ({ rows, failing, act, sent: expected, error, logged }) => {
    answer(rows, failing);
    const outcome = act();
    if (error) await expect(outcome).rejects.toBe(error);
    else await outcome;
    expect(sent()).toEqual(expected);
    expect(errors).toEqual(logged ? [logged] : []);
  });

  it("registers with the prompt's flags and sends the tray the whole list with its own flag names", async () => {
    answer([stored]);
    await PromptsRepository.updatePrompt("p1", { name: "Polished" });
    const register = core.calls.find((call) => call.cmd === "register_prompt_shortcut_command");
    expect(register?.args).toEqual({ promptId: "p1", shortcut: "CommandOrControl+Alt+P", useSelectedText: false, minimalMode: true });
    const tray = core.calls.find((call) => call.cmd === "update_tray_prompts");
    expect(tray?.args).toEqual({ prompts: [{ id: "p1", name: "Polish", use_selected_text: false, minimal_mode: true }] });
  });

  it("writes a new prompt from the defaults, the caller's fields and fresh id and times", async () => {
    answer([]);
    const created = await PromptsRepository.createPrompt({ id: "mine", name: "Mine", createdAt: 5, temperature: undefined, showDiff: true });
    expect(created).toMatchObject({ name: "Mine", order: 0, showDiff: true, temperature: null, provider: "openai" });
    expect(created.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(created.createdAt).toBeGreaterThan(5);
    const insert = core.calls.find((call) => call.cmd === "plugin:sql|execute");
    expect(insert?.args?.values).toEqual([
      created.id, "Mine", "", 0, null, "openai", "gpt-5-nano", 1, "inline", "word", 1, 0, "default", null, null, null, null,
      created.createdAt, created.createdAt,
    ]);
  });
});
