import { Command, defaultFilter } from "cmdk";
import { Check, ChevronsUpDown } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useConfiguredProviders } from "../../shared/hooks/useConfiguredProviders.ts";
import { OPENAI_MODELS, type ModelOption } from "../../shared/models/model-options.ts";
import { PROVIDER_DISPLAY_NAMES } from "../../shared/models/provider-names.ts";
import { useOpenRouterModels } from "../../shared/models/useOpenRouterModels.ts";
import { buttonClasses } from "../../shared/ui/Button.tsx";
import { Popover, PopoverContent, PopoverTrigger } from "../../shared/ui/Popover.tsx";
import { ProviderLogo } from "../../shared/ui/ProviderLogo.tsx";
import { Spinner } from "../../shared/ui/Spinner.tsx";

export interface ModelSelectorProps {
  // The picker's element id, and the text of the label that names it.
  id?: string;
  label?: string;
  // The chosen model id, or none.
  value: string | null | undefined;
  // The chosen model, or null when the chosen one was picked again.
  onChange: (model: ModelOption | null) => void;
  // Runs on the next turn of the event loop after a choice, once the list has closed.
  onAfterChange?: () => void;
}

// Control+Shift+7 (or the system key for Control), by the character or by the digit-row key.
export function isOpenModelsKey(event: Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "shiftKey" | "key" | "code">): boolean {
  return (event.ctrlKey || event.metaKey) && event.shiftKey && (event.key === "7" || event.code === "Digit7");
}

// The text the list's fuzzy search runs over: a model is found by its id too.
export const searchText = (model: ModelOption) => `${model.label} ${model.name}`;

// The prompt form's model picker: a button with the chosen model and a
// searchable list of the models of the providers with a stored key.
export function ModelSelector({ id, label, value, onChange, onAfterChange }: ModelSelectorProps) {
  const { t } = useTranslation();
  const [open, setOpenState] = useState(false);
  const [search, setSearch] = useState("");
  const { configuredProviders } = useConfiguredProviders();
  const catalogue = useOpenRouterModels();
  const openRouterModels = catalogue.data;

  const allModels = useMemo(() => [...OPENAI_MODELS, ...(openRouterModels ?? [])], [openRouterModels]);
  const chosen = value ? allModels.find((model) => model.name === value) : undefined;
  const shownText = chosen ? chosen.label : t("modelSelector.selectModel");
  // The list ranks the items inside each group; the groups are ranked here,
  // by their best item under the same scoring, in provider order when equal.
  const providersKey = configuredProviders.join(",");
  // Each group also counts the items the search leaves, as the list shows them.
  const groups = useMemo(() => {
    const listed = (providersKey === "" ? [] : (providersKey.split(",") as ModelOption["provider"][])).map((provider) => {
      const models = allModels.filter((model) => model.provider === provider);
      return { provider, models, shown: models.length };
    });
    if (search === "") return listed;
    const scored = listed.map((group) => {
      const scores = group.models.map((model) => defaultFilter(searchText(model), search));
      return { ...group, shown: scores.filter((score) => score > 0).length, score: Math.max(0, ...scores) };
    });
    return scored.sort((a, b) => b.score - a.score);
  }, [providersKey, allModels, search]);

  const setOpen = (next: boolean) => {
    setOpenState(next);
    setSearch("");
  };

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isOpenModelsKey(event)) return;
      event.preventDefault();
      setOpen(true);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  const choose = (model: ModelOption) => {
    onChange(model.name === value ? null : model);
    setOpen(false);
    if (onAfterChange) setTimeout(onAfterChange, 0);
  };

  return (
    <Popover open={open} onOpenChange={setOpen} modal>
      <PopoverTrigger
        id={id}
        role="combobox"
        aria-expanded={open}
        // A combobox takes no name from its content: the label names it, the shown model follows.
        // Spelled out, for WebKit names a combobox by its shown text alone when it follows ids.
        aria-label={label ? `${label} ${shownText}` : shownText}
        className={buttonClasses({ variant: "outline", className: "w-full justify-between gap-2 px-3 font-normal" })}
      >
        {chosen ? (
          <span className="flex min-w-0 items-center gap-2">
            <ProviderLogo provider={chosen.provider} />
            <span className="truncate font-mono text-[13px]">{shownText}</span>
          </span>
        ) : (
          <span className="truncate text-muted-foreground">{shownText}</span>
        )}
        <ChevronsUpDown className="size-4 shrink-0 opacity-50" aria-hidden />
      </PopoverTrigger>
      <PopoverContent align="start" className="w-[350px] p-0">
        <Command className="flex flex-col">
          <Command.Input
            value={search}
            onValueChange={setSearch}
            placeholder={t("modelSelector.searchModels")}
            className="h-10 w-full border-b bg-transparent px-3 text-sm outline-none placeholder:text-muted-foreground"
          />
          <Command.List className="max-h-[300px] overflow-y-auto p-1">
            <Command.Empty className="px-3 py-6 text-center text-sm">
              <p>{t("modelSelector.noModelFound")}</p>
              {configuredProviders.length === 0 ? (
                <p className="mt-1 text-xs text-muted-foreground">{t("modelSelector.addApiKeyToSeeModels")}</p>
              ) : null}
            </Command.Empty>
            {groups.map(({ provider, models, shown }) => (
              <Command.Group
                key={provider}
                value={provider}
                heading={
                  <span className="flex items-center gap-2">
                    <ProviderLogo provider={provider} decorative />
                    {PROVIDER_DISPLAY_NAMES[provider]}
                    {provider === "openrouter" && catalogue.isLoading ? <Spinner className="size-3" /> : null}
                    {provider === "openrouter" && !catalogue.isLoading && shown > 0 ? <span className="text-muted-foreground">({shown})</span> : null}
                  </span>
                }
                className="[&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:py-1.5 [&_[cmdk-group-heading]]:text-xs [&_[cmdk-group-heading]]:font-medium [&_[cmdk-group-heading]]:text-muted-foreground"
              >
                {models.map((model, index) => (
                  <Command.Item
                    key={`${model.name}#${index}`}
                    value={searchText(model)}
                    onSelect={() => choose(model)}
                    className="flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none select-none data-[selected=true]:bg-accent data-[selected=true]:text-accent-foreground"
                  >
                    <span className="min-w-0 flex-1 truncate">{model.label}</span>
                    {model.name === value ? <Check className="size-4 shrink-0" aria-hidden /> : null}
                  </Command.Item>
                  ))}
                </Command.Group>
            ))}
          </Command.List>
        </Command>
      </PopoverContent>
    </Popover>
  );
}
