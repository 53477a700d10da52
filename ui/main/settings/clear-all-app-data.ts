// Deletes the user's data. Every step runs whatever the earlier ones did; the
// answer names the groups (as the confirmation dialog lists them) that were
// not cleared, so a partial failure is never reported as success.
import { PromptRunsRepository } from "../../shared/db/prompt-runs-repository.ts";
import { PromptsRepository } from "../../shared/db/prompts-repository.ts";
import { removeApiKey } from "../../shared/settings/api-keys.ts";
import { ChecklistStore } from "../../shared/stores/checklist-store.ts";
import { GlobalShortcutStore } from "../../shared/stores/global-shortcut-store.ts";
import { resetOnboarding } from "../../shared/stores/onboarding-store.ts";

export type ClearedGroup = "prompts" | "apiKeys" | "settings";

export const CLEARED_GROUPS: readonly ClearedGroup[] = ["prompts", "apiKeys", "settings"];

export async function clearAllAppData(): Promise<ClearedGroup[]> {
  const failed = new Set<ClearedGroup>();
  const step = async (group: ClearedGroup, failure: string, action: () => Promise<unknown>) => {
    try {
      await action();
    } catch (error) {
      console.error(failure, error);
      failed.add(group);
    }
  };
  try {
    // A list that cannot be read leaves the prompts in place; the other steps still run.
    let prompts: Awaited<ReturnType<typeof PromptsRepository.getAllPrompts>> = [];
    await step("prompts", "Failed to read the prompts:", async () => {
      prompts = await PromptsRepository.getAllPrompts();
    });
    for (const prompt of prompts) {
      await step("prompts", `Failed to delete prompt ${prompt.id}:`, () => PromptsRepository.deletePrompt(prompt.id));
    }
    await step("prompts", "Failed to clear prompt runs:", async () => {
      // It logs its own failure and answers false.
      if (!(await PromptRunsRepository.clearAllRuns())) throw new Error("the runs were not deleted");
    });
    await step("settings", "Failed to clear global shortcut:", async () => {
      const shortcuts = GlobalShortcutStore.getInstance();
      await shortcuts.setShortcut(null);
      await shortcuts.setClipboardShortcut(null);
    });
    await step("apiKeys", "Failed to delete OpenAI API key:", () => removeApiKey("openai"));
    await step("apiKeys", "Failed to delete OpenRouter API key:", () => removeApiKey("openrouter"));
    await step("settings", "Failed to reset onboarding:", resetOnboarding);
    await step("settings", "Failed to reset checklist:", () => ChecklistStore.getInstance().reset());
  } catch (error) {
    console.error("Error clearing app data:", error);
    throw error;
  }
  if (failed.size === 0) console.log("All app data cleared successfully");
  return CLEARED_GROUPS.filter((group) => failed.has(group));
}
