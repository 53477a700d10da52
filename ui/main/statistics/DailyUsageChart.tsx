import { useId } from "react";
import { useTranslation } from "react-i18next";
import { Area, AreaChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis, type TooltipContentProps } from "recharts";
import type { NameType, ValueType } from "recharts/types/component/DefaultTooltipContent";
import type { DailyRunCount } from "../../shared/db/prompt-runs-repository.ts";
import { dayLabel, dayTooltip, formatGrouped } from "./format.ts";

// The one series, in the theme's first chart colour.
const series = { key: "count", label: "Prompts", color: "var(--chart-1)" } as const;

interface Point {
  date: string;
  label: string;
  count: number;
}

function DayTooltip({ active, payload }: TooltipContentProps<ValueType, NameType>) {
  const point = payload?.[0]?.payload as Point | undefined;
  if (!active || !point) return null;
  return (
    <div className="rounded-md border bg-popover px-3 py-2 text-xs text-popover-foreground shadow-md">
      <div className="mb-1 font-medium">{dayTooltip(point.date)}</div>
      <div className="flex items-center gap-2">
        <span className="size-2.5 rounded-[2px]" style={{ background: series.color }} aria-hidden />
        <span className="text-muted-foreground">{series.label}</span>
        <span className="ml-auto font-mono tabular-nums">{formatGrouped(point.count)}</span>
      </div>
    </div>
  );
}

// Runs per local calendar day as an area chart.
export function DailyUsageChart({ data }: { data: DailyRunCount[] }) {
  const { t } = useTranslation();
  const gradient = `daily-fill-${useId().replace(/:/g, "")}`;
  if (data.length === 0)
    return <div className="flex h-[200px] items-center justify-center text-sm text-muted-foreground">{t("statistics.noUsageDataYet")}</div>;
  const points: Point[] = data.map((entry) => ({ date: entry.date, label: dayLabel(entry.date), count: entry.count }));
  return (
    <div className="aspect-video min-h-[200px] w-full text-xs" data-testid="daily-usage-chart" data-points={points.length}>
      <ResponsiveContainer width="100%" height="100%" minHeight={200}>
        <AreaChart data={points} margin={{ top: 10, right: 10, left: 0, bottom: 0 }}>
          <defs>
            <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
              <stop offset="5%" stopColor={series.color} stopOpacity={0.8} />
              <stop offset="95%" stopColor={series.color} stopOpacity={0.1} />
            </linearGradient>
          </defs>
          <CartesianGrid vertical={false} stroke="var(--border)" strokeOpacity={0.5} />
          <XAxis
            dataKey="label"
            tickLine={false}
            axisLine={false}
            tickMargin={8}
            interval="preserveEnd"
            tick={{ fill: "var(--muted-foreground)" }}
          />
          <YAxis allowDecimals={false} tickCount={5} tickLine={false} axisLine={false} tickMargin={8} tick={{ fill: "var(--muted-foreground)" }} />
          <Tooltip cursor={{ stroke: "var(--border)" }} content={DayTooltip} />
          <Area
            dataKey={series.key}
            name={series.label}
            type="linear"
            stroke={series.color}
            strokeWidth={2}
            fill={`url(#${gradient})`}
            fillOpacity={0.6}
            dot={false}
            activeDot={{ r: 4 }}
            animationDuration={1500}
            animationEasing="ease-in-out"
          />
        </AreaChart>
      </ResponsiveContainer>
    </div>
  );
}
