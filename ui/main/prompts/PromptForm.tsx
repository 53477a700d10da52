import { zodResolver } from "@hookform/resolvers/zod";
import { ChevronDown, ChevronRight, ShieldAlert } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { Controller, useForm, useWatch, type Control } from "react-hook-form";
import { useTranslation } from "react-i18next";
import type { Prompt } from "../../shared/db/prompts-repository.ts";
import { useAccessibilityPermission } from "../../shared/hooks/useAccessibilityPermission.ts";
import { useConfiguredProviders } from "../../shared/hooks/useConfiguredProviders.ts";
import { usePrompts } from "../../shared/hooks/usePrompts.ts";
import { OPENAI_MODELS } from "../../shared/models/model-options.ts";
import { useAvailableModels } from "../../shared/models/useAvailableModels.ts";
import { useDefaultModel } from "../../shared/models/useDefaultModel.ts";
import { useOpenRouterModels } from "../../shared/models/useOpenRouterModels.ts";
import { type as osType } from "../../shared/os.ts";
import { requestAccessibilityPermission } from "../../shared/settings/permissions.ts";
import { ShortcutRecorder } from "../../shared/shortcuts/ShortcutRecorder.tsx";
import { toast } from "../../shared/toast.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { Switch } from "../../shared/ui/Switch.tsx";
import { ModelSelector } from "../components/ModelSelector.tsx";
import { FormField, fieldClasses } from "./FormField.tsx";
import {
  buildPromptFormSchema,
  buildPromptFormValues,
  formModels,
  NUMBER_LIMITS,
  parseNumberField,
  resolveSubmittedModel,
  type PromptFormInput,
  type PromptFormOutput,
} from "./prompt-form-values.ts";
import { buildPromptPreview, hasInputVariable, INPUT_VARIABLE } from "./prompt-template.ts";
import { PromptTemplateInput } from "./PromptTemplateInput.tsx";
import { ProviderRouting } from "./ProviderRouting.tsx";

export interface PromptFormProps {
  prompt?: Prompt;
  // Called after every submit that passed the checks, before the write ends.
  onCreate?: () => void;
}

// The models the form offers and checks against, and whether a provider's list
// is known well enough to replace a stored model that it lacks.
function useFormModels() {
  const { defaultModel } = useDefaultModel();
  const available = useAvailableModels();
  const keys = useConfiguredProviders();
  const catalogue = useOpenRouterModels();
  const models = formModels(available.models, OPENAI_MODELS);
  const unsure = (provider: string) =>
    keys.isLoading || (provider === "openrouter" && keys.hasOpenRouter && catalogue.data === undefined);
  return { defaultModel, models, unsure };
}

const modelValue = (provider: string | undefined, name: string | undefined) => `${provider ?? ""}\u0001${name ?? ""}`;

// The checked fields in the order the form shows them, with the element of each.
const fieldsInOrder = [
  ["name", "prompt-name"],
  ["prompt", "prompt-template"],
  ["model", "prompt-model"],
  ["temperature", "prompt-temperature"],
  ["topP", "prompt-topP"],
  ["maxTokens", "prompt-maxTokens"],
] as const;

// A refused submit brings the first field in error into view and gives it the focus.
function showFirstError(errors: Partial<Record<string, unknown>>): void {
  const first = fieldsInOrder.find(([name]) => errors[name] !== undefined);
  const element = first ? document.getElementById(first[1]) : null;
  if (!element) return;
  element.scrollIntoView({ behavior: "smooth", block: "center" });
  element.focus({ preventScroll: true });
}

export function PromptForm({ prompt, onCreate }: PromptFormProps) {
  const { t, i18n } = useTranslation();
  const { createPrompt, updatePrompt } = usePrompts();
  const { defaultModel, models, unsure } = useFormModels();
  const permission = useAccessibilityPermission();
  const schema = useMemo(() => buildPromptFormSchema(t), [t, i18n.language]);
  const initial = () => buildPromptFormValues(defaultModel, prompt);
  const form = useForm<PromptFormInput, unknown, PromptFormOutput>({ resolver: zodResolver(schema), defaultValues: initial(), shouldFocusError: false });
  const { control, register, setValue, formState, handleSubmit } = form;
  const errors = formState.errors;

  // The messages already shown follow a change of language.
  const { submitCount } = formState;
  useEffect(() => {
    if (submitCount > 0) void form.trigger();
  }, [schema]);

  const provider = useWatch({ control, name: "provider" });
  const model = useWatch({ control, name: "model" });

  // Routing options belong to OpenRouter only.
  useEffect(() => {
    if (provider === "openrouter") return;
    setValue("routingSort", "default");
    setValue("pinnedProvider", null);
  }, [provider, setValue]);

  // A new default model or model list sets the model again from the prompt.
  const modelsSignature = `${modelValue(defaultModel.provider, defaultModel.name)}|${models.map((m) => modelValue(m.provider, m.name)).join("|")}`;
  const seenSignature = useRef(modelsSignature);
  useEffect(() => {
    if (seenSignature.current === modelsSignature) return;
    seenSignature.current = modelsSignature;
    const values = initial();
    setValue("provider", values.provider);
    setValue("model", values.model);
  }, [modelsSignature]);

  const submit = handleSubmit((submitted) => {
    const { values, replaced } = resolveSubmittedModel(submitted, models, defaultModel, unsure(submitted.provider));
    if (replaced) toast.warning(t("promptForm.modelNotAvailable", { model: submitted.model, fallback: defaultModel.label }));
    const record: Partial<Prompt> = {
      ...values,
      shortcut: values.shortcut ?? null,
      pinnedProvider: values.pinnedProvider ?? null,
      temperature: values.temperature ?? null,
      topP: values.topP ?? null,
      maxTokens: values.maxTokens ?? null,
    };
    if (prompt) {
      const write = updatePrompt.mutateAsync({ id: prompt.id, updates: record });
      toast.promise(write, { loading: t("promptForm.updating"), success: t("promptForm.updateSuccess"), error: t("promptForm.updateError") });
      write.catch(() => undefined);
    } else {
      const write = createPrompt.mutateAsync(record);
      toast.promise(write, { loading: t("promptForm.creating"), success: t("promptForm.createSuccess"), error: t("promptForm.createError") });
      write.catch(() => undefined);
    }
    onCreate?.();
  }, showFirstError);
  const refused = formState.isSubmitted && Object.keys(errors).length > 0;

  const macos = osType() === "macos";
  const permissionMissing = macos && permission.hasAccessibilityPermission === false;
  const selectedTextDisabled = permission.isLoading || permissionMissing;

  const described = (id: string, message?: string) => ({
    "aria-invalid": message ? true : undefined,
    "aria-describedby": [`${id}-description`, message ? `${id}-message` : ""].filter(Boolean).join(" "),
  });

  return (
    <form className="flex flex-col gap-6" onSubmit={submit}>
      <FormField id="prompt-name" label={t("promptForm.name.label")} description={t("promptForm.name.description")} message={errors.name?.message}>
        <input
          id="prompt-name"
          type="text"
          className={fieldClasses}
          placeholder={t("promptForm.name.placeholder")}
          {...register("name")}
          {...described("prompt-name", errors.name?.message)}
        />
      </FormField>

      <div className="flex flex-col gap-2">
        <label htmlFor="prompt-template" className="text-sm font-medium">
          {t("promptForm.prompt.label")}
        </label>
        <Controller
          control={control}
          name="prompt"
          render={({ field }) => (
            <PromptTemplateInput
              id="prompt-template"
              rows={4}
              value={field.value ?? ""}
              onChange={field.onChange}
              onBlur={field.onBlur}
              placeholder={t("promptForm.prompt.placeholder")}
              aria-invalid={errors.prompt ? true : undefined}
            />
          )}
        />
        <TemplateHelp control={control} />
        {errors.prompt?.message && (
          <p role="alert" className="text-sm text-destructive">
            {errors.prompt.message}
          </p>
        )}
      </div>

      <FormField id="prompt-model" label={t("promptForm.model.label")} description={t("promptForm.model.description")} message={errors.model?.message}>
        <ModelSelector
          id="prompt-model"
          label={t("promptForm.model.label")}
          value={model}
          onChange={(chosen) => {
            if (!chosen) {
              // Choosing the chosen model again empties the field: the form then waits for a model.
              setValue("model", undefined as unknown as string);
              return;
            }
            setValue("model", chosen.name);
            setValue("provider", chosen.provider);
          }}
        />
      </FormField>

      {provider === "openrouter" && (
        <Controller
          control={control}
          name="routingSort"
          render={({ field: sort }) => (
            <Controller
              control={control}
              name="pinnedProvider"
              render={({ field: pin }) => (
                <ProviderRouting model={model ?? ""} sort={sort.value} onSortChange={sort.onChange} pin={pin.value} onPinChange={pin.onChange} />
              )}
            />
          )}
        />
      )}

      <FormField id="prompt-shortcut" label={t("promptForm.shortcut.label")} description={t("promptForm.shortcut.description")} message={errors.shortcut?.message}>
        <Controller
          control={control}
          name="shortcut"
          render={({ field }) => <ShortcutRecorder id="prompt-shortcut" value={field.value} onChange={field.onChange} />}
        />
      </FormField>

      <section className="flex flex-col gap-4 rounded-lg border p-4" aria-labelledby="parameters-title">
        <div className="flex flex-col gap-1">
          <h3 id="parameters-title" className="text-sm font-medium">
            {t("promptForm.modelParameters.title")}
          </h3>
          <p className="text-sm text-muted-foreground">{t("promptForm.modelParameters.description")}</p>
        </div>
        <div className="grid gap-4 sm:grid-cols-2">
          {(["temperature", "topP"] as const).map((name) => (
            <NumberField key={name} name={name} form={form} message={errors[name]?.message} />
          ))}
          <div className="sm:col-span-2">
            <NumberField name="maxTokens" form={form} message={errors.maxTokens?.message} />
          </div>
        </div>
      </section>

      <div className="flex flex-col gap-3">
        <Controller
          control={control}
          name="showDiff"
          render={({ field }) => (
            <SwitchRow id="prompt-show-diff" name="showDiff" checked={field.value} onChange={field.onChange} />
          )}
        />
        <div className="flex flex-col gap-2">
          <Controller
            control={control}
            name="useSelectedText"
            render={({ field }) => (
              <SwitchRow
                id="prompt-use-selected-text"
                name="useSelectedText"
                checked={field.value}
                onChange={field.onChange}
                disabled={selectedTextDisabled}
              />
            )}
          />
          {permissionMissing && (
            <div className="flex items-center gap-3 rounded-md border border-yellow-500/40 bg-yellow-500/10 p-3 text-sm text-yellow-700 dark:text-yellow-300">
              <ShieldAlert className="size-4 shrink-0" aria-hidden />
              <span className="flex-1">{t("promptForm.advanced.useSelectedText.permissionNotGranted")}</span>
              <Button type="button" size="sm" variant="outline" onClick={() => void requestAccessibilityPermission().catch(() => undefined)}>
                {t("promptForm.advanced.useSelectedText.grantPermission")}
              </Button>
            </div>
          )}
        </div>
        <Controller
          control={control}
          name="minimalMode"
          render={({ field }) => (
            <SwitchRow id="prompt-minimal-mode" name="minimalMode" checked={field.value} onChange={field.onChange} />
          )}
        />
      </div>

      <div className="flex flex-col gap-2">
        <Button type="submit" className="w-full" aria-describedby={refused ? "prompt-form-refused" : undefined}>
          {prompt ? t("promptForm.updateButton") : t("promptForm.createButton")}
        </Button>
        {refused && (
          <p id="prompt-form-refused" role="alert" className="text-center text-sm text-destructive">
            {t("promptForm.checkFields")}
          </p>
        )}
      </div>
    </form>
  );
}

// What the template says about the input, and its preview: drawn again for
// each key typed into the template, the rest of the form is not.
function TemplateHelp({ control }: { control: Control<PromptFormInput, unknown, PromptFormOutput> }) {
  const { t } = useTranslation();
  const [previewOpen, setPreviewOpen] = useState(false);
  const template = useWatch({ control, name: "prompt" }) ?? "";
  return (
    <>
      <p className="text-sm text-muted-foreground">
        {hasInputVariable(template) ? t("promptForm.prompt.descriptionWithVariable.prefix") : t("promptForm.prompt.descriptionWithoutVariable.prefix")}{" "}
        <code className="rounded bg-muted px-1 py-0.5 font-mono text-xs">{INPUT_VARIABLE}</code>{" "}
        {hasInputVariable(template) ? t("promptForm.prompt.descriptionWithVariable.suffix") : t("promptForm.prompt.descriptionWithoutVariable.suffix")}
      </p>
      <button
        type="button"
        aria-expanded={previewOpen}
        onClick={() => setPreviewOpen((open) => !open)}
        className="flex w-fit items-center gap-1 text-xs text-muted-foreground hover:text-foreground"
      >
        {previewOpen ? <ChevronDown className="size-3.5" aria-hidden /> : <ChevronRight className="size-3.5" aria-hidden />}
        {previewOpen ? t("promptForm.preview.hide") : t("promptForm.preview.show")}
      </button>
      {previewOpen && (
        <div className="max-h-32 overflow-y-auto rounded-md border border-dashed p-3">
          <p className="mb-1 text-xs font-medium text-muted-foreground">{t("promptForm.preview.title")}</p>
          <pre data-testid="prompt-preview" className="font-mono text-xs whitespace-pre-wrap break-words">
            {buildPromptPreview(template)}
          </pre>
        </div>
      )}
    </>
  );
}

function SwitchRow({
  id,
  name,
  checked,
  onChange,
  disabled,
}: {
  id: string;
  name: "showDiff" | "useSelectedText" | "minimalMode";
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  const { t } = useTranslation();
  return (
    <div className="flex items-center justify-between gap-4 rounded-lg border p-4">
      <div className="flex flex-col gap-1">
        <label htmlFor={id} className="text-sm font-medium">
          {t(`promptForm.advanced.${name}.label`)}
        </label>
        <p id={`${id}-description`} className="text-sm text-muted-foreground">
          {t(`promptForm.advanced.${name}.description`)}
        </p>
      </div>
      <Switch id={id} checked={checked} onCheckedChange={onChange} disabled={disabled} aria-describedby={`${id}-description`} />
    </div>
  );
}

// A number field with its limits and step; its text becomes the value (none when
// blank or not a finite number) on every change.
function NumberField({
  name,
  form,
  message,
}: {
  name: keyof typeof NUMBER_LIMITS;
  form: ReturnType<typeof useForm<PromptFormInput, unknown, PromptFormOutput>>;
  message?: string;
}) {
  const { t } = useTranslation();
  const id = `prompt-${name}`;
  const limits = NUMBER_LIMITS[name];
  const initial = form.getValues(name);
  return (
    <FormField
      id={id}
      label={t(`promptForm.modelParameters.${name}.label`)}
      description={t(`promptForm.modelParameters.${name}.description`)}
      message={message}
    >
      <input
        id={id}
        type="number"
        inputMode="decimal"
        min={limits.min}
        max={limits.max}
        step={limits.step}
        defaultValue={initial === null || initial === undefined ? "" : String(initial)}
        placeholder={t("promptForm.modelParameters.defaultPlaceholder")}
        className={fieldClasses}
        aria-invalid={message ? true : undefined}
        onChange={(event) => form.setValue(name, parseNumberField(event.target.value))}
      />
    </FormField>
  );
}
