// The built-in prompt library: 60 entries in six categories. Their names,
// descriptions and templates live in the locale documents under
// promptLibrary.prompts.<libraryId>; only the prompts made from them are stored.
import type { TFunction } from "i18next";
import { PromptDefaults, type Prompt } from "../../shared/db/prompts-repository.ts";

export const LIBRARY_CATEGORIES = ["writing", "code", "communication", "productivity", "sales", "social"] as const;
export type LibraryCategory = (typeof LIBRARY_CATEGORIES)[number];

export interface PromptLibraryEntry {
  libraryId: string;
  category: LibraryCategory;
  provider: "openai";
  model: "gpt-5-nano";
}

const ids: Record<LibraryCategory, string[]> = {
  writing: [
    "fix-grammar",
    "make-professional",
    "make-concise",
    "expand-text",
    "make-casual",
    "improve-clarity",
    "add-persuasion",
    "fix-tone",
    "add-structure",
    "continue-writing",
    "rewrite-active",
  ],
  code: ["explain-code", "add-comments", "find-bugs", "refactor-code", "write-tests", "convert-typescript", "optimize-code", "generate-docstring"],
  communication: [
    "draft-reply",
    "make-friendly",
    "translate-german",
    "translate-english",
    "translate-spanish",
    "translate-french",
    "translate-chinese",
    "translate-japanese",
    "decline-politely",
    "follow-up-email",
    "apologize",
    "thank-you",
    "meeting-request",
  ],
  productivity: [
    "summarize",
    "extract-action-items",
    "eli5",
    "brainstorm",
    "create-outline",
    "meeting-notes",
    "pros-cons",
    "prioritize",
    "key-points",
    "ask-questions",
    "find-gaps",
  ],
  sales: [
    "sales-email",
    "cold-outreach",
    "follow-up-sales",
    "handle-objection",
    "product-pitch",
    "value-proposition",
    "testimonial-request",
    "case-study-outline",
  ],
  social: ["tweet", "twitter-thread", "linkedin-post", "instagram-caption", "youtube-description", "bio", "hashtags", "repurpose-content", "reply-comment"],
};

// In library order: the dialog's list and the order in which ticked entries are added.
export const PROMPT_LIBRARY: readonly PromptLibraryEntry[] = Object.freeze(
  LIBRARY_CATEGORIES.flatMap((category) =>
    ids[category].map((libraryId) => Object.freeze({ libraryId, category, provider: "openai" as const, model: "gpt-5-nano" as const })),
  ),
);

export const entryName = (t: TFunction, entry: PromptLibraryEntry): string => t(`promptLibrary.prompts.${entry.libraryId}.name`);
export const entryDescription = (t: TFunction, entry: PromptLibraryEntry): string => t(`promptLibrary.prompts.${entry.libraryId}.description`);

// The fields of the prompt made from an entry, in the current language.
export function libraryEntryToPrompt(t: TFunction, entry: PromptLibraryEntry, order: number): Partial<Prompt> {
  const { showDiff, diffMode, diffAlgorithm, useSelectedText, minimalMode, routingSort } = PromptDefaults;
  return {
    name: entryName(t, entry),
    prompt: t(`promptLibrary.prompts.${entry.libraryId}.prompt`),
    shortcut: null,
    provider: entry.provider,
    model: entry.model,
    ...{ showDiff, diffMode, diffAlgorithm, useSelectedText, minimalMode, routingSort },
    pinnedProvider: null,
    temperature: null,
    topP: null,
    maxTokens: null,
    order,
  };
}

// The names of the prompts, lower-cased, that mark entries as already added.
export const existingNames = (prompts: readonly Pick<Prompt, "name">[]): Set<string> =>
  new Set(prompts.map((prompt) => prompt.name.toLowerCase()));

export const isAlreadyAdded = (t: TFunction, entry: PromptLibraryEntry, names: ReadonlySet<string>): boolean =>
  names.has(entryName(t, entry).toLowerCase());
