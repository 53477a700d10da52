import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import type { DailyRunCount } from "../../shared/db/prompt-runs-repository.ts";
import { countTicks, shownLabels, type DayLabel } from "./chart-scale.ts";
import { dayLabel, dayTooltip, formatGrouped } from "./format.ts";

// The one series, in the theme's first chart colour.
const seriesColor = "var(--chart-1)";
const margin = { top: 10, right: 10, bottom: 24, left: 36 };
const minHeight = 200;
// The least room between two day labels.
const labelGap = 8;
const drawInMs = 1500;
const singleColumnWidth = 48;
const drawIn: Keyframe[] = [{ transform: "scaleX(0)" }, { transform: "scaleX(1)" }];

// The width of the element, followed as it changes.
function useWidth(drawn: boolean) {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    setWidth(element.clientWidth);
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, [drawn]);
  return { ref, width };
}

// A measure of text in the element's font, from an offscreen canvas; where the
// engine has none, an estimate of 0.6 em a character.
function textMeasurer(element: Element | null): (text: string) => number {
  const style = element ? getComputedStyle(element) : null;
  const fontSize = style ? parseFloat(style.fontSize) || 12 : 12;
  const canvas = typeof OffscreenCanvas === "function" ? new OffscreenCanvas(1, 1).getContext("2d") : null;
  if (!canvas || !style) return (text) => text.length * fontSize * 0.6;
  canvas.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  return (text) => canvas.measureText(text).width;
}

// Turns true once the page's fonts have loaded, so that text is measured in them.
function useFontsLoaded(): boolean {
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    let live = true;
    void document.fonts?.ready.then(() => live && setLoaded(true));
    return () => {
      live = false;
    };
  }, []);
  return loaded;
}

// Runs per local calendar day as an area chart: the line and a fading area
// under it, horizontal grid lines, day labels that fit, whole-number counts,
// and the day under the pointer with its count.
export function DailyUsageChart({ data }: { data: DailyRunCount[] }) {
  const { t } = useTranslation();
  const gradient = `daily-fill-${useId().replace(/:/g, "")}`;
  // No run on any day: the message, not a flat line.
  const anyRuns = data.some((entry) => entry.count > 0);
  const { ref, width } = useWidth(anyRuns);
  const [hovered, setHovered] = useState<number | null>(null);
  const reveal = useRef<SVGRectElement>(null);
  const drawn = width > 0 && anyRuns;
  const signature = data.map((entry) => `${entry.date}:${entry.count}`).join(",");
  const fontsLoaded = useFontsLoaded();
  const texts = useMemo(() => data.map((entry) => dayLabel(entry.date)), [data]);
  // Measured again once the fonts have loaded and once the chart is on the page.
  const textWidths = useMemo(() => texts.map(textMeasurer(ref.current)), [texts, fontsLoaded, drawn, ref]);

  // The line and area draw themselves in whenever new figures arrive (the page
  // builds the chart afresh for each period), unless the system asks for less motion.
  useLayoutEffect(() => {
    const element = reveal.current;
    if (!drawn || !element || typeof element.animate !== "function") return;
    if (window.matchMedia?.("(prefers-reduced-motion: reduce)").matches) return;
    element.animate(drawIn, { duration: drawInMs, easing: "cubic-bezier(0.42, 0, 0.58, 1)", fill: "forwards" });
  }, [signature, drawn]);

  if (!anyRuns)
    return <div className="flex h-[200px] items-center justify-center text-sm text-muted-foreground">{t("statistics.noUsageDataYet")}</div>;

  const height = Math.max(minHeight, Math.round((width * 9) / 16));
  const plotWidth = Math.max(0, width - margin.left - margin.right);
  const plotHeight = height - margin.top - margin.bottom;
  const ticks = countTicks(Math.max(...data.map((entry) => entry.count)));
  const top = ticks[ticks.length - 1]!;
  const spacing = data.length > 1 ? plotWidth / (data.length - 1) : 0;
  const x = (index: number) => margin.left + (data.length > 1 ? index * spacing : plotWidth / 2);
  const y = (count: number) => margin.top + plotHeight - (count / top) * plotHeight;
  const points = data.map((entry, index) => `${x(index).toFixed(1)},${y(entry.count).toFixed(1)}`);
  const line = `M${points.join("L")}`;
  const area = `${line}L${x(data.length - 1).toFixed(1)},${y(0)}L${x(0).toFixed(1)},${y(0)}Z`;
  const last = data.length - 1;
  const anchorOf = (index: number): DayLabel["anchor"] => (data.length > 1 && index === last ? "end" : "middle");
  const labels = shownLabels(
    textWidths.map((textWidth, index) => ({ x: x(index), width: textWidth, anchor: anchorOf(index) })),
    labelGap,
  );

  const hover = (event: MouseEvent<SVGSVGElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    const at = event.clientX - box.left;
    const index = data.length > 1 ? Math.round((at - margin.left) / spacing) : 0;
    setHovered(Math.min(data.length - 1, Math.max(0, index)));
  };
  const chosen = hovered === null ? undefined : data[hovered];

  return (
    <div ref={ref} className="relative w-full text-xs" style={{ minHeight }} data-testid="daily-usage-chart" data-points={data.length}>
      {width > 0 && (
        <svg width={width} height={height} role="img" aria-label={t("statistics.dailyUsage")} onMouseMove={hover} onMouseLeave={() => setHovered(null)}>
          <defs>
            <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
              <stop offset="5%" stopColor={seriesColor} stopOpacity={0.8} />
              <stop offset="95%" stopColor={seriesColor} stopOpacity={0.1} />
            </linearGradient>
            <clipPath id={`${gradient}-reveal`}>
              <rect ref={reveal} data-testid="chart-reveal" x={0} y={0} width={width} height={height} />
            </clipPath>
          </defs>
          {ticks.map((tick) => (
            <g key={tick}>
              <line x1={margin.left} x2={margin.left + plotWidth} y1={y(tick)} y2={y(tick)} stroke="var(--border)" strokeOpacity={0.5} />
              <text x={margin.left - 8} y={y(tick)} textAnchor="end" dominantBaseline="middle" fill="var(--muted-foreground)">
                {tick}
              </text>
            </g>
          ))}
          {labels.map((index) => (
            <text key={data[index]!.date} x={x(index)} y={margin.top + plotHeight + 8} textAnchor={anchorOf(index)} dominantBaseline="hanging" fill="var(--muted-foreground)">
              {texts[index]}
            </text>
          ))}
          <g clipPath={`url(#${gradient}-reveal)`}>
            {data.length > 1 && (
              <>
                <path d={area} fill={`url(#${gradient})`} fillOpacity={0.6} />
                <path d={line} fill="none" stroke={seriesColor} strokeWidth={2} strokeLinejoin="round" />
              </>
            )}
            {/* A single day has no line to draw: its count stands as a column. */}
            {data.length === 1 && (
              <rect
                data-testid="single-day-column"
                x={x(0) - singleColumnWidth / 2}
                y={y(data[0]!.count)}
                width={singleColumnWidth}
                height={y(0) - y(data[0]!.count)}
                rx={4}
                fill={`url(#${gradient})`}
                stroke={seriesColor}
                strokeWidth={2}
              />
            )}
          </g>
          {chosen && hovered !== null && (
            <g pointerEvents="none">
              <line x1={x(hovered)} x2={x(hovered)} y1={margin.top} y2={margin.top + plotHeight} stroke="var(--border)" />
              <circle cx={x(hovered)} cy={y(chosen.count)} r={4} fill={seriesColor} stroke="var(--background)" strokeWidth={2} />
            </g>
          )}
        </svg>
      )}
      {chosen && hovered !== null && (
        <div
          role="tooltip"
          className="pointer-events-none absolute top-2 rounded-md border bg-popover px-3 py-2 text-xs text-popover-foreground shadow-md"
          style={x(hovered) > width / 2 ? { right: width - x(hovered) + 12 } : { left: x(hovered) + 12 }}
        >
          <div className="mb-1 font-medium">{dayTooltip(chosen.date)}</div>
          <div className="flex items-center gap-2">
            <span className="size-2.5 rounded-[2px]" style={{ background: seriesColor }} aria-hidden />
            <span className="text-muted-foreground">{t("statistics.seriesLabel")}</span>
            <span className="ml-auto font-mono tabular-nums">{formatGrouped(chosen.count)}</span>
          </div>
        </div>
      )}
    </div>
  );
}
