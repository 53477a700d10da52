import { describe, expect, it } from "vitest";
import i18n from "../../shared/i18n/i18n.ts";
import { PromptDefaults, type Prompt } from "../../shared/db/prompts-repository.ts";
import { OPENAI_MODELS, type ModelOption } from "../../shared/models/model-options.ts";
import { movedIds } from "./move-prompt.ts";
import { buildPromptFormSchema, buildPromptFormValues, parseNumberField, resolveSubmittedModel, type PromptFormOutput } from "./prompt-form-values.ts";
import { existingNames, isAlreadyAdded, LIBRARY_CATEGORIES, libraryEntryToPrompt, PROMPT_LIBRARY } from "./prompt-library.ts";
import { buildPromptPreview, hasInputVariable, insertInputVariable } from "./prompt-template.ts";

const t = i18n.t.bind(i18n);

describe("template routines", () => {
  it.each([
    ["", false, "[your text]"],
    ["   \n ", false, "[your text]"],
    ["  Translate:  ", false, "Translate:\n\n[your text]"],
    ["Fix {{input}} now", true, "Fix [your text] now"],
    ["{{INPUT}} and {{input}}", true, "[your text] and [your text]"],
    ["{{ input }}", false, "{{ input }}\n\n[your text]"],
  ])("%j: variable %s, preview %j", (template, variable, preview) => {
    expect(hasInputVariable(template)).toBe(variable);
    expect(buildPromptPreview(template)).toBe(preview);
  });

  it.each([
    ["abcdef", 2, 4, "ab{{input}}ef", 11],
    ["abc", 3, 3, "abc{{input}}", 12],
    ["abc", 0, 0, "{{input}}abc", 9],
    ["abc", 2, 1, "a{{input}}c", 10],
  ])("inserting into %j at %i..%i", (value, start, end, next, caret) => {
    expect(insertInputVariable(value, start, end)).toEqual({ value: next, caret });
  });
});

describe("moving a prompt", () => {
  it.each([
    [["a", "b", "c"], 1, -1, ["b", "a", "c"]],
    [["a", "b", "c"], 1, 1, ["a", "c", "b"]],
    [["a", "b", "c"], 0, -1, null],
    [["a", "b", "c"], 2, 1, null],
    [["a"], 0, 1, null],
  ])("%j: row %i by %i", (ids, index, delta, expected) => {
    expect(movedIds(ids, index, delta)).toEqual(expected);
  });
});

describe("the prompt form's values", () => {
  const schema = buildPromptFormSchema(t);
  const valid = buildPromptFormValues(OPENAI_MODELS[0]!);
  const firstMessage = (changes: Record<string, unknown>, field: string) => {
    const result = schema.safeParse({ ...valid, prompt: "x", ...changes });
    if (result.success) return undefined;
    return result.error.issues.find((issue) => issue.path[0] === field)?.message;
  };

  it.each([
    [{ name: "   " }, "name", "Name is required"],
    [{ name: "x".repeat(10_000) }, "name", undefined],
    [{ prompt: " \n\t" }, "prompt", "Prompt cannot be empty"],
    [{ prompt: "no variable here" }, "prompt", undefined],
    [{ temperature: 0 }, "temperature", undefined],
    [{ temperature: 2 }, "temperature", undefined],
    [{ temperature: 2.1 }, "temperature", "Temperature must be between 0 and 2."],
    [{ temperature: -0.1 }, "temperature", "Temperature must be between 0 and 2."],
    [{ temperature: null }, "temperature", undefined],
    [{ topP: 1.01 }, "topP", "Top-p must be between 0 and 1."],
    [{ maxTokens: 1 }, "maxTokens", undefined],
    [{ maxTokens: 32768 }, "maxTokens", undefined],
    [{ maxTokens: 0 }, "maxTokens", "Max output tokens must be between 1 and 32768."],
    [{ maxTokens: 32769 }, "maxTokens", "Max output tokens must be between 1 and 32768."],
    [{ maxTokens: 1.5 }, "maxTokens", "Max output tokens must be a whole number."],
    [{ model: undefined }, "model", "Invalid input"],
    [{ provider: "elsewhere" }, "provider", "Invalid input"],
  ])("%j: %s reads %j", (changes, field, message) => {
    expect(firstMessage(changes, field)).toBe(message);
  });

  it("speaks the current language and trims the texts it passes on", async () => {
    await i18n.changeLanguage("de");
    try {
      const german = buildPromptFormSchema(t).safeParse({ ...valid, name: " " });
      expect(german.success ? "" : german.error.issues[0]!.message).toBe(t("validation.nameRequired"));
      expect(t("validation.nameRequired")).not.toBe("Name is required");
    } finally {
      await i18n.changeLanguage("en");
    }
    const parsed = schema.parse({ ...valid, name: "  Fix  ", prompt: "  Go {{input}} \n" });
    expect([parsed.name, parsed.prompt]).toEqual(["Fix", "Go {{input}}"]);
  });

  it.each([
    ["", null],
    ["  ", null],
    ["1.5", 1.5],
    ["0", 0],
    ["1e400", null],
    ["abc", null],
  ])("number text %j reads %j", (text, value) => {
    expect(parseNumberField(text)).toBe(value);
  });

  const openRouterModel: ModelOption = { label: "Claude", name: "anthropic/claude", provider: "openrouter" };
  const stored = (changes: Partial<Prompt>): Prompt => ({ ...PromptDefaults, id: "p", name: "Mine", prompt: "Go", ...changes });

  it("starts a new prompt from the defaults with the default model and no shortcut", () => {
    expect(valid).toMatchObject({ name: "Untitled Prompt", prompt: "", shortcut: "", provider: "openai", model: "gpt-5.2", routingSort: "default", pinnedProvider: null, temperature: null });
  });

  // The form opens on the stored pair whatever the list holds; only the submit
  // check replaces a missing model, and then it says so.
  it.each([
    ["a reachable model", stored({ model: "gpt-5-nano" }), [...OPENAI_MODELS], false, { provider: "openai", model: "gpt-5-nano", replaced: false }],
    ["a model a loaded list lacks", stored({ provider: "openrouter", model: "x/y" }), [...OPENAI_MODELS], false, { provider: "openai", model: "gpt-5.2", replaced: true }],
    ["an OpenAI model while only OpenRouter's list is known", stored({ model: "gpt-5-nano" }), [openRouterModel], false, { provider: "openai", model: "gpt-5.2", replaced: true }],
    ["a model while the list is still loading", stored({ provider: "openrouter", model: "x/y" }), [...OPENAI_MODELS], true, { provider: "openrouter", model: "x/y", replaced: false }],
  ])("editing %s: opens on the stored model, then saves %j", (_case, prompt, models, unsure, saved) => {
    const values = buildPromptFormValues(OPENAI_MODELS[0]!, prompt);
    expect([values.provider, values.model]).toEqual([prompt.provider, prompt.model]);
    const submitted = schema.parse(values);
    const { values: written, replaced } = resolveSubmittedModel(submitted, models, OPENAI_MODELS[0]!, unsure);
    expect({ provider: written.provider, model: written.model, replaced }).toEqual(saved);
  });

  it("keeps routing only for OpenRouter and takes a stored shortcut only as text", () => {
    const routed = stored({ provider: "openrouter", model: openRouterModel.name, routingSort: "price", pinnedProvider: "together", shortcut: null });
    expect(buildPromptFormValues(OPENAI_MODELS[0]!, routed)).toMatchObject({ routingSort: "price", pinnedProvider: "together", shortcut: "" });
    const openai = stored({ routingSort: "price", pinnedProvider: "together" });
    expect(buildPromptFormValues(OPENAI_MODELS[0]!, openai)).toMatchObject({ routingSort: "default", pinnedProvider: null });
  });

  it("replaces an unreachable submitted model only when the list is known", () => {
    const submitted = { ...valid, provider: "openrouter", model: "gone/model", routingSort: "price", pinnedProvider: "x" } as PromptFormOutput;
    expect(resolveSubmittedModel(submitted, OPENAI_MODELS, OPENAI_MODELS[0]!, false)).toMatchObject({
      replaced: true,
      values: { provider: "openai", model: "gpt-5.2", routingSort: "default", pinnedProvider: null },
    });
    expect(resolveSubmittedModel(submitted, OPENAI_MODELS, OPENAI_MODELS[0]!, true)).toEqual({ replaced: false, values: submitted });
  });
});

describe("the built-in library", () => {
  it("holds 60 entries in six categories with their sizes, every text present in both languages", async () => {
    const sizes = LIBRARY_CATEGORIES.map((category) => PROMPT_LIBRARY.filter((entry) => entry.category === category).length);
    expect(sizes).toEqual([11, 8, 13, 11, 8, 9]);
    expect(new Set(PROMPT_LIBRARY.map((entry) => entry.libraryId)).size).toBe(60);
    for (const language of ["en", "de"]) {
      const fixed = i18n.getFixedT(language);
      for (const entry of PROMPT_LIBRARY)
        for (const part of ["name", "description", "prompt"])
          expect(i18n.exists(`promptLibrary.prompts.${entry.libraryId}.${part}`, { lng: language, fallbackLng: [] }), `${language} ${entry.libraryId}.${part}`).toBe(true);
      expect(fixed("promptLibrary.prompts.fix-grammar.name")).toBe(language === "en" ? "Fix Grammar & Spelling" : "Grammatik & Rechtschreibung korrigieren");
    }
  });

  it("makes a prompt with the template kept whole and the given position", () => {
    const entry = PROMPT_LIBRARY.find((item) => item.libraryId === "translate-german")!;
    expect(libraryEntryToPrompt(t, entry, 5)).toMatchObject({
      name: "Translate to German",
      prompt: "Translate the following text to German. Only output the translation, nothing else:\n\n{{input}}",
      provider: "openai",
      model: "gpt-5-nano",
      shortcut: null,
      order: 5,
    });
  });

  it("counts an entry as added whatever the letter case of the existing name", () => {
    const names = existingNames([{ name: "SUMMARIZE" }, { name: "Translate to german" }]);
    const added = PROMPT_LIBRARY.filter((entry) => isAlreadyAdded(t, entry, names)).map((entry) => entry.libraryId);
    expect(added).toEqual(["translate-german", "summarize"]);
  });
});
