// The prompt form's values: the schema that checks them on submit (messages in
// the current language), their initial values, the number fields' reading and
// the model check against the models the user can reach.
import type { TFunction } from "i18next";
import { PROMPT_PROVIDERS, PromptDefaults, ROUTING_SORTS, type Prompt } from "../../shared/db/prompts-repository.ts";
import type { ModelOption } from "../../shared/models/model-options.ts";
import { zm } from "../../shared/zod.ts";


// Each number field's input constraints, which the web view checks first.
export const NUMBER_LIMITS = {
  temperature: { min: 0, max: 2, step: 0.1 },
  topP: { min: 0, max: 1, step: 0.05 },
  maxTokens: { min: 1, max: 32768, step: 1 },
} as const;

export function buildPromptFormSchema(t: TFunction) {
  // The generic text of a value of the wrong kind (a missing model, for instance).
  const invalid = { error: t("validation.invalidInput") };
  const text = () => zm.string(invalid);
  const required = (message: string) => text().check(zm.trim(), zm.minLength(1, message));
  const optional = <T extends zm.ZodMiniType>(schema: T) => zm.optional(zm.nullable(schema));
  const ranged = (field: keyof typeof NUMBER_LIMITS, message: string) =>
    zm.number(invalid).check(zm.gte(NUMBER_LIMITS[field].min, message), zm.lte(NUMBER_LIMITS[field].max, message));
  const tokensRange = t("promptForm.modelParameters.maxTokens.rangeError");
  const whole = zm.refine<number>((value) => Number.isInteger(value), { error: t("promptForm.modelParameters.maxTokens.integerError"), abort: true });
  return zm.object({
    name: required(t("validation.nameRequired")),
    prompt: required(t("validation.promptRequired")),
    shortcut: optional(text()),
    provider: zm.enum(PROMPT_PROVIDERS, invalid),
    model: text(),
    showDiff: zm.boolean(invalid),
    diffMode: zm.enum(["inline", "side-by-side"], invalid),
    diffAlgorithm: zm.enum(["char", "word"], invalid),
    useSelectedText: zm.boolean(invalid),
    minimalMode: zm.boolean(invalid),
    routingSort: zm.enum(ROUTING_SORTS, invalid),
    pinnedProvider: optional(text()),
    temperature: optional(ranged("temperature", t("promptForm.modelParameters.temperature.rangeError"))),
    topP: optional(ranged("topP", t("promptForm.modelParameters.topP.rangeError"))),
    maxTokens: optional(zm.number(invalid).check(whole, zm.gte(1, tokensRange), zm.lte(32768, tokensRange))),
  });
}

export type PromptFormSchema = ReturnType<typeof buildPromptFormSchema>;
export type PromptFormInput = zm.input<PromptFormSchema>;
export type PromptFormOutput = zm.output<PromptFormSchema>;

// What a number field's text stands for: none when blank, else the number when finite.
export function parseNumberField(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

export function findModel(models: readonly ModelOption[], provider: string | undefined, name: string | undefined): ModelOption | undefined {
  return models.find((model) => model.provider === provider && model.name === name);
}

// The models the form checks against: the reachable ones, or OpenAI's fixed
// list while none are known (no key stored yet, or the keys still loading).
export function formModels(available: readonly ModelOption[], fallback: readonly ModelOption[]): readonly ModelOption[] {
  return available.length > 0 ? available : fallback;
}

// A new prompt's values with the default model, or the edited prompt's with
// its stored provider and model, even one the model list lacks: the submit
// check replaces such a model with the warning, so it is never swapped unseen.
export function buildPromptFormValues(defaultModel: ModelOption, prompt?: Prompt): PromptFormInput {
  const values: PromptFormInput = {
    name: PromptDefaults.name,
    prompt: PromptDefaults.prompt,
    shortcut: "",
    provider: defaultModel.provider,
    model: defaultModel.name,
    showDiff: PromptDefaults.showDiff,
    diffMode: PromptDefaults.diffMode,
    diffAlgorithm: PromptDefaults.diffAlgorithm,
    useSelectedText: PromptDefaults.useSelectedText,
    minimalMode: PromptDefaults.minimalMode,
    routingSort: PromptDefaults.routingSort,
    pinnedProvider: null,
    temperature: null,
    topP: null,
    maxTokens: null,
  };
  if (prompt) {
    for (const key of Object.keys(values) as (keyof PromptFormInput)[]) {
      if (key === "shortcut") continue;
      const value = prompt[key as keyof Prompt];
      if (value !== null && value !== undefined) Object.assign(values, { [key]: value });
    }
    values.shortcut = typeof prompt.shortcut === "string" ? prompt.shortcut : "";
  }
  return withRoutingRule(values);
}

// Routing options belong to OpenRouter only.
export function withRoutingRule<T extends Pick<PromptFormInput, "provider" | "routingSort" | "pinnedProvider">>(values: T): T {
  return values.provider === "openrouter" ? values : { ...values, routingSort: "default", pinnedProvider: null };
}

// The submitted values with a reachable model: a missing pair becomes the
// default model, and `replaced` says so for the warning. While the list is
// loading or unreachable (no model known at all) the values stay as they are.
export function resolveSubmittedModel(
  values: PromptFormOutput,
  models: readonly ModelOption[],
  defaultModel: ModelOption,
  modelsLoading: boolean,
): { values: PromptFormOutput; replaced: boolean } {
  if (modelsLoading || findModel(models, values.provider, values.model)) return { values, replaced: false };
  return { values: withRoutingRule({ ...values, provider: defaultModel.provider, model: defaultModel.name }), replaced: true };
}
