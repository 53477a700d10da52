import { BarChart3, Coins, FileText, PlayCircle, Sparkles, Timer, TrendingUp } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { StatisticsPeriod } from "../../shared/hooks/statistics.ts";
import { useStatistics } from "../../shared/hooks/useStatistics.ts";
import { PageTitle } from "../PageTitle.tsx";
import { DailyUsageChart } from "./DailyUsageChart.tsx";
import { formatGrouped, formatResponseTime } from "./format.ts";
import { PeriodSelect } from "./PeriodSelect.tsx";
import { StatCard } from "./StatCard.tsx";
import { ModelUsageList, TopPromptsList } from "./UsageLists.tsx";

function Panel({ icon: Icon, title, children }: { icon: typeof Sparkles; title: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-4 rounded-lg border bg-card p-4 text-card-foreground">
      <h2 className="flex items-center gap-2 text-sm font-medium">
        <Icon className="size-4 text-muted-foreground" aria-hidden />
        {title}
      </h2>
      {children}
    </section>
  );
}

// Usage figures of a period: runs, tokens, words, response time, runs per day,
// the most used prompts and the use of each model.
export function StatisticsPage() {
  const { t } = useTranslation();
  const [period, setPeriod] = useState<StatisticsPeriod>("all");
  const { data, isLoading } = useStatistics(period);

  if (isLoading)
    return <div className="flex h-64 items-center justify-center text-sm text-muted-foreground">{t("statistics.loading")}</div>;

  const tokens = data?.tokens ?? { input: 0, output: 0, total: 0 };
  // A period without runs says so, rather than show an average of nothing.
  const noRuns = (data?.totalRuns ?? 0) === 0;
  const words = data?.words ?? { input: 0, output: 0, total: 0 };
  return (
    <div className="@container flex flex-col gap-4">
      <div className="flex flex-wrap items-center justify-between gap-4">
        <PageTitle>{t("statistics.title")}</PageTitle>
        <PeriodSelect value={period} onChange={setPeriod} />
      </div>
      {noRuns && (
        <p role="status" className="rounded-lg border border-dashed px-4 py-3 text-sm text-muted-foreground">
          {t("statistics.noRunsInPeriod")}
        </p>
      )}
      <div className="grid grid-cols-2 gap-4">
        <StatCard title={t("statistics.totalPromptsRun")} icon={PlayCircle} value={data?.totalRuns ?? 0} />
        <StatCard
          title={t("statistics.totalTokens")}
          icon={Coins}
          value={tokens.total}
          subtitle={t("statistics.tokensSubtitle", { input: formatGrouped(tokens.input), output: formatGrouped(tokens.output) })}
        />
        <StatCard
          title={t("statistics.wordsProcessed")}
          icon={FileText}
          value={words.total}
          subtitle={t("statistics.tokensSubtitle", { input: formatGrouped(words.input), output: formatGrouped(words.output) })}
        />
        <StatCard title={t("statistics.avgResponseTime")} icon={Timer} value={noRuns ? "\u2014" : formatResponseTime(data?.averageResponseTimeMs ?? 0)} />
      </div>
      <Panel icon={TrendingUp} title={t("statistics.dailyUsage")}>
        {/* Built afresh for each period, so that it draws itself in on every change. */}
        <DailyUsageChart key={period} data={data?.dailyRuns ?? []} />
      </Panel>
      {/* Bounded columns: an auto column grew to the longest prompt name and ran off the page. */}
      <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
        <Panel icon={Sparkles} title={t("statistics.mostUsedPrompts")}>
          <TopPromptsList prompts={data?.topPrompts ?? []} />
        </Panel>
        <Panel icon={BarChart3} title={t("statistics.usageByModel")}>
          <ModelUsageList models={data?.modelBreakdown ?? []} />
        </Panel>
      </div>
    </div>
  );
}
