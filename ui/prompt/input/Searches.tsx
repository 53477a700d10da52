import { Command } from "cmdk";
import { Check } from "lucide-react";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import type { Prompt } from "../../shared/db/prompts-repository.ts";
import { useConfiguredProviders } from "../../shared/hooks/useConfiguredProviders.ts";
import { modelSearchText, OPENAI_MODELS, type ModelOption } from "../../shared/models/model-options.ts";
import { useOpenRouterModels } from "../../shared/models/useOpenRouterModels.ts";
import { Spinner } from "../../shared/ui/Spinner.tsx";
import { setHeightFloor } from "../frame/auto-resize.ts";
import { ProviderLogo } from "../../shared/ui/ProviderLogo.tsx";

export const SEARCH_HEIGHT_FLOOR = 280;
export const NONE_VALUE = "__none__";

function useHeightFloor() {
  useEffect(() => {
    setHeightFloor(SEARCH_HEIGHT_FLOOR);
    return () => setHeightFloor(0);
  }, []);
}

const item =
  "flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-sm data-[selected=true]:bg-secondary data-[selected=true]:text-foreground";

function stopEscape(onCancel: () => void) {
  return (event: React.KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    event.nativeEvent.stopImmediatePropagation();
    onCancel();
  };
}

export interface PromptSearchProps {
  prompts: readonly Prompt[];
  selectedPromptId: string | null;
  onSelect: (id: string | null) => void;
  onCancel: () => void;
}

export function PromptSearch({ prompts, selectedPromptId, onSelect, onCancel }: PromptSearchProps) {
  const { t } = useTranslation();
  useHeightFloor();
  const known = prompts.some((prompt) => prompt.id === selectedPromptId);
  const initial = known && selectedPromptId ? selectedPromptId : NONE_VALUE;
  return (
    <Command defaultValue={initial} onKeyDown={stopEscape(onCancel)} className="flex min-h-0 flex-1 flex-col" data-testid="prompt-search">
      <Command.Input autoFocus placeholder={t("promptSelector.searchPrompt")} className="w-full border-b border-border bg-transparent px-2 py-2 text-sm outline-none" />
      <Command.List className="thin-scroll max-h-[200px] overflow-y-auto p-1">
        <Command.Empty className="px-2 py-3 text-sm text-muted-foreground">{t("promptSelector.noPromptFound")}</Command.Empty>
        <Command.Item value={NONE_VALUE} keywords={[t("promptSelector.noPrompt"), "none"]} onSelect={() => onSelect(null)} className={item}>
          <i className="flex-1">{t("promptSelector.noPrompt")}</i>
          {!known && <Check className="size-3.5" aria-hidden />}
        </Command.Item>
        {prompts.map((prompt) => (
          <Command.Item key={prompt.id} value={prompt.id} keywords={[prompt.name]} onSelect={() => onSelect(prompt.id)} className={cn(item, prompt.id === selectedPromptId && "font-medium")}>
            <span dir="auto" className="flex-1 truncate text-start">
              {prompt.name}
            </span>
            {prompt.id === selectedPromptId && <Check className="size-3.5" aria-hidden />}
          </Command.Item>
        ))}
      </Command.List>
    </Command>
  );
}

export interface ModelSearchProps {
  selectedModel: ModelOption | null;
  onSelect: (model: ModelOption) => void;
  onCancel: () => void;
}

export function ModelSearch({ selectedModel, onSelect, onCancel }: ModelSearchProps) {
  const { t } = useTranslation();
  useHeightFloor();
  const { hasOpenAI, hasOpenRouter } = useConfiguredProviders();
  const openRouter = useOpenRouterModels();
  const groups: { provider: "openai" | "openrouter"; name: string; models: readonly ModelOption[]; loading: boolean }[] = [];
  if (hasOpenAI) groups.push({ provider: "openai", name: "OpenAI", models: OPENAI_MODELS, loading: false });
  if (hasOpenRouter)
    groups.push({ provider: "openrouter", name: "OpenRouter", models: openRouter.data ?? [], loading: openRouter.isLoading });
  return (
    <Command onKeyDown={stopEscape(onCancel)} className="flex min-h-0 flex-1 flex-col" data-testid="model-search">
      <Command.Input autoFocus placeholder={t("modelSelector.searchModels")} className="w-full border-b border-border bg-transparent px-2 py-2 text-sm outline-none" />
      <Command.List className="thin-scroll max-h-[200px] overflow-y-auto p-1">
        {groups.length === 0 ? (
          <div className="px-2 py-3 text-sm text-muted-foreground">{t("modelSelector.addApiKeyToSeeModels")}</div>
        ) : (
          <Command.Empty className="px-2 py-3 text-sm text-muted-foreground">{t("modelSelector.noModelFound")}</Command.Empty>
        )}
        {groups.map((group) => (
          <Command.Group
            key={group.provider}
            heading={
              <span className="flex items-center gap-1.5">
                <ProviderLogo provider={group.provider} decorative />
                {group.name}
                {group.loading ? <Spinner className="size-3" /> : group.provider === "openrouter" && group.models.length > 0 ? ` (${group.models.length})` : null}
              </span>
            }
            className="[&_[cmdk-group-heading]]:sticky [&_[cmdk-group-heading]]:top-0 [&_[cmdk-group-heading]]:z-10 [&_[cmdk-group-heading]]:bg-background [&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:py-1 [&_[cmdk-group-heading]]:text-xs [&_[cmdk-group-heading]]:text-muted-foreground"
          >
            {group.models.map((model) => {
              const sameName = model.name === selectedModel?.name;
              const same = sameName && model.provider === selectedModel?.provider;
              return (
                <Command.Item key={`${model.provider}:${model.name}`} value={modelSearchText(model)} onSelect={() => onSelect(model)} className={cn(item, same && "font-medium")}>
                  <span className="flex-1 truncate">{model.label}</span>
                  {sameName && <Check className="size-3.5" aria-hidden />}
                </Command.Item>
              );
            })}
          </Command.Group>
        ))}
      </Command.List>
    </Command>
  );
}
