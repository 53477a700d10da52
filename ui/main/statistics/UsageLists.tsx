import { useTranslation } from "react-i18next";
import type { ModelUsage, TopPrompt } from "../../shared/db/prompt-runs-repository.ts";
import { ProviderLogo } from "../../shared/ui/ProviderLogo.tsx";
import { runName } from "../history/format.ts";
import { formatGrouped } from "./format.ts";

export function TopPromptsList({ prompts }: { prompts: TopPrompt[] }) {
  const { t } = useTranslation();
  if (prompts.length === 0) return <p className="text-sm text-muted-foreground">{t("statistics.noPromptsUsedYet")}</p>;
  return (
    <ol className="flex flex-col gap-2">
      {prompts.map((prompt, index) => (
        <li key={`${index}-${prompt.name}`} className="flex items-center gap-2 text-sm">
          <span className="w-6 shrink-0 font-mono text-xs text-muted-foreground tabular-nums">{index + 1}.</span>
          <span dir="auto" className="min-w-0 flex-1 truncate text-start">
            {runName(prompt.name, t)}
          </span>
          <span className="shrink-0 text-muted-foreground">{t("statistics.runs", { count: prompt.count })}</span>
        </li>
      ))}
    </ol>
  );
}

export function ModelUsageList({ models }: { models: (ModelUsage & { percentage: number })[] }) {
  const { t } = useTranslation();
  if (models.length === 0) return <p className="text-sm text-muted-foreground">{t("statistics.noModelUsageYet")}</p>;
  return (
    <ul className="flex flex-col gap-3">
      {models.map((entry) => (
        <li key={`${entry.provider}\u0001${entry.model}`} className="flex flex-col gap-1.5">
          <div className="flex items-center gap-2 text-sm">
            <ProviderLogo provider={entry.provider} />
            <span className="min-w-0 flex-1 truncate">{entry.model}</span>
            <span className="shrink-0 text-muted-foreground">
              {formatGrouped(entry.count)} ({entry.percentage.toFixed(1)}%)
            </span>
          </div>
          <div className="h-2 overflow-hidden rounded-full bg-muted">
            <div className="h-full rounded-full bg-primary transition-[width]" style={{ width: `${entry.percentage}%` }} />
          </div>
        </li>
      ))}
    </ul>
  );
}
