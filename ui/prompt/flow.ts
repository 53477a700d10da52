// The prompt window's decisions that do not depend on React.
import type { Prompt } from "../shared/db/prompts-repository.ts";
import { leadingCharacters } from "../shared/text.ts";
import type { RequestOptions, RequestOverrides } from "./llm/request.ts";

export type View = "RESULT" | "WAITING" | "INPUT";

export function chooseView(s: { displayText: string; hasError: boolean; hasExecuted: boolean; isLoading: boolean; isGenerating: boolean; pendingRun: boolean }): View {
  if (s.displayText !== "" || s.hasError) return "RESULT";
  if (s.hasExecuted || s.isLoading || s.isGenerating || s.pendingRun) return "WAITING";
  return "INPUT";
}

// Whether a payload runs on the result on screen instead of starting afresh.
// A run already scheduled counts as one under way: the payload replaces it.
export function chains(s: {
  isVisible: boolean;
  displayText: string;
  hasError: boolean;
  isLoading: boolean;
  isGenerating: boolean;
  isPending: boolean;
  source: string;
  promptId: string;
  finalText: string;
}): boolean {
  return (
    s.isVisible &&
    s.displayText !== "" &&
    !s.hasError &&
    !s.isLoading &&
    !s.isGenerating &&
    !s.isPending &&
    s.source === "clipboard" &&
    s.promptId !== "" &&
    s.finalText.trim() !== ""
  );
}

// The text of a manual send: the instruction, a blank line and the context.
export function composeManualInput(instruction: string, context: string): string {
  if (context === "") return instruction;
  return instruction.trim() !== "" ? `${instruction}\n\n${context}` : context;
}

export function followUpInput(instruction: string, base: string): string {
  return `${instruction}\n\n${base}`;
}

// A prompt's own request settings.
export function promptSettings(prompt: Prompt): RequestOptions {
  return {
    provider: prompt.provider,
    model: prompt.model,
    promptTemplate: prompt.prompt,
    routingSort: prompt.routingSort ?? "default",
    pinnedProvider: prompt.pinnedProvider ?? null,
    temperature: prompt.temperature ?? null,
    topP: prompt.topP ?? null,
    maxTokens: prompt.maxTokens ?? null,
  };
}

export function promptOverrides(prompts: readonly Prompt[], id: string | null): RequestOverrides | null {
  const prompt = id === null ? undefined : prompts.find((entry) => entry.id === id);
  return prompt ? promptSettings(prompt) : null;
}

// The waiting view's preview: three lines at most, 200 characters at most.
export function previewText(text: string): string {
  const lines = text.split("\n");
  const head = lines.slice(0, 3).join("\n");
  const cut = leadingCharacters(head, 200);
  return lines.length > 3 || cut !== head ? `${cut}...` : cut;
}

// The prompt chosen by Ctrl+0 … Ctrl+9: 0 none, k the k-th of the list.
export function promptByDigit(prompts: readonly Prompt[], digit: number): { found: boolean; id: string | null } {
  if (digit === 0) return { found: true, id: null };
  const prompt = prompts[digit - 1];
  return prompt ? { found: true, id: prompt.id } : { found: false, id: null };
}

// The text that copy, paste, chaining, editing and follow-ups use.
export function finalText(s: { editedResult: string | null; showDiff: boolean; diffText: (() => string) | null; result: string | null; streamingText: string }): string {
  if (s.editedResult !== null) return s.editedResult;
  if (s.showDiff && s.diffText) return s.diffText();
  return s.result || s.streamingText || "";
}
