import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";

// Every step the routine takes, each of which a test may make fail.
const calls: string[] = [];
const failing = new Set<string>();
const act = (name: string, result?: unknown) => async () => {
  calls.push(name);
  if (failing.has(name)) throw `${name} refused`;
  return result;
};

vi.mock("../../shared/db/prompts-repository.ts", () => ({
  PromptsRepository: {
    getAllPrompts: act("list", [{ id: "p1" }, { id: "p2" }]),
    deletePrompt: (id: string) => act(`delete ${id}`, true)(),
  },
}));
vi.mock("../../shared/db/prompt-runs-repository.ts", () => ({
  PromptRunsRepository: { clearAllRuns: async () => (calls.push("clear runs"), !failing.has("clear runs")) },
}));
vi.mock("../../shared/stores/global-shortcut-store.ts", () => ({
  GlobalShortcutStore: { getInstance: () => ({ setShortcut: act("shortcut"), setClipboardShortcut: act("clipboard shortcut") }) },
}));
vi.mock("../../shared/settings/api-keys.ts", () => ({ removeApiKey: (provider: string) => act(`key ${provider}`)() }));
vi.mock("../../shared/stores/onboarding-store.ts", () => ({ resetOnboarding: act("onboarding") }));
vi.mock("../../shared/stores/checklist-store.ts", () => ({ ChecklistStore: { getInstance: () => ({ reset: act("checklist") }) } }));

const { clearAllAppData } = await import("./clear-all-app-data.ts");

const allSteps = ["list", "delete p1", "delete p2", "clear runs", "shortcut", "clipboard shortcut", "key openai", "key openrouter", "onboarding", "checklist"];

describe("clearAllAppData", () => {
  let log: MockInstance<typeof console.log>;
  let error: MockInstance<typeof console.error>;
  beforeEach(() => {
    calls.length = 0;
    failing.clear();
    log = vi.spyOn(console, "log").mockImplementation(() => undefined);
    error = vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["nothing", [], [], allSteps],
    ["one prompt", ["delete p1"], ["prompts"], allSteps],
    ["reading the prompts", ["list"], ["prompts"], allSteps.filter((step) => !step.startsWith("delete"))],
    ["the runs", ["clear runs"], ["prompts"], allSteps],
    // the clipboard shortcut is skipped once the first one failed
    ["the global shortcut", ["shortcut"], ["settings"], allSteps.filter((step) => step !== "clipboard shortcut")],
    ["the OpenAI key", ["key openai"], ["apiKeys"], allSteps],
    ["the checklist", ["checklist"], ["settings"], allSteps],
    ["everything that can", ["delete p2", "key openrouter", "onboarding"], ["prompts", "apiKeys", "settings"], allSteps],
  ])("when %s fails, runs every step and names what was not cleared", async (_case, fail, notCleared, steps) => {
    for (const step of fail) failing.add(step);
    await expect(clearAllAppData()).resolves.toEqual(notCleared);
    expect(calls).toEqual(steps);
    expect(log.mock.calls.some(([text]) => text === "All app data cleared successfully")).toBe(fail.length === 0);
    expect(error).toHaveBeenCalledTimes(fail.length);
  });

  it("writes each failure with its own console text", async () => {
    for (const step of ["delete p2", "clear runs", "shortcut", "key openai", "key openrouter", "onboarding", "checklist"]) failing.add(step);
    await clearAllAppData();
    expect(error.mock.calls.map(([text]) => text)).toEqual([
      "Failed to delete prompt p2:",
      "Failed to clear prompt runs:",
      "Failed to clear global shortcut:",
      "Failed to delete OpenAI API key:",
      "Failed to delete OpenRouter API key:",
      "Failed to reset onboarding:",
      "Failed to reset checklist:",
    ]);
  });
});
