import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Spinner } from "../../shared/ui/Spinner.tsx";
import { useDrawnCount } from "../result/useDrawnCount.ts";
import { DiffControls, type DiffMode } from "./DiffControls.tsx";
import { DiffSegment, type DiffButtonLabels } from "./DiffSegment.tsx";
import { useDiff, useRejections } from "./hooks.ts";
import { cutRuns, cutText, type Run } from "./runs.ts";
import { applyRejections, finalDiffText, type DiffAlgorithm, type DiffLevel, type Segment } from "./segments.ts";

export type FinalTextGetter = () => string;

export interface DiffViewProps {
  oldText: string;
  newText: string;
  mode: string;
  algorithm: string;
  onModeChange: (mode: DiffMode) => void;
  onAlgorithmChange: (algorithm: DiffAlgorithm) => void;
  onFinalTextReady?: (getter: FinalTextGetter | null) => void;
  hideControls?: boolean;
  onRejectionsChange?: (hasRejections: boolean, reset: () => void) => void;
}

// The runs drawn in the first step: what the window shows of a diff and a little more.
const FIRST_RUNS = 3;
const NO_SEGMENTS: Segment[] = [];

// A run off screen is not laid out; until it has been, it takes the height of its lines.
const runStyle = (lines: number) => ({ containIntrinsicSize: `auto ${lines * 23}px` });

interface RunProps {
  rejections: ReadonlySet<string>;
  onToggle: (id: string) => void;
  labels: DiffButtonLabels;
}

const SegmentRun = memo(function SegmentRun({ run, rejections, onToggle, labels }: RunProps & { run: Run }) {
  return (
    <div className="diff-run" style={runStyle(run.lines)}>
      {run.pieces.map((piece) =>
        piece.segment.added || piece.segment.removed ? (
          <DiffSegment key={piece.key} segment={piece.segment} isRejected={rejections.has(piece.segment.id)} onToggle={onToggle} showButton labels={labels} />
        ) : (
          <span key={piece.key}>{piece.value}</span>
        ),
      )}
    </div>
  );
});

// Busy until every run is drawn.
function Segments({ runs, rejections, onToggle }: { runs: Run[]; rejections: ReadonlySet<string>; onToggle: (id: string) => void }) {
  const { t } = useTranslation();
  // One set for every segment, so that a segment draws again only when it changes.
  const labels = useMemo<DiffButtonLabels>(
    () => ({
      rejectAddition: t("diff.rejectAddition"),
      keepOriginal: t("diff.keepOriginal"),
      includeAddition: t("diff.includeAddition"),
      removeOriginal: t("diff.removeOriginal"),
    }),
    [t],
  );
  const shown = useDrawnCount(runs.length, FIRST_RUNS, runs);
  return (
    <div aria-busy={shown < runs.length ? true : undefined}>
      {runs.slice(0, shown).map((run) => (
        <SegmentRun key={run.key} run={run} rejections={rejections} onToggle={onToggle} labels={labels} />
      ))}
    </div>
  );
}

function FinalText({ text }: { text: string }) {
  const parts = useMemo(() => cutText(text), [text]);
  const shown = useDrawnCount(parts.length, FIRST_RUNS, parts);
  return (
    <div aria-busy={shown < parts.length ? true : undefined}>
      {parts.slice(0, shown).map((part) => (
        <div key={part.key} className="diff-run" style={runStyle(part.lines)}>
          {part.text}
        </div>
      ))}
    </div>
  );
}

function SplitView({ runs, segments, rejections, onToggle }: { runs: Run[]; segments: Segment[]; rejections: ReadonlySet<string>; onToggle: (id: string) => void }) {
  const [left, setLeft] = useState(50);
  const group = useRef<HTMLDivElement>(null);
  const panes = [useRef<HTMLDivElement>(null), useRef<HTMLDivElement>(null)] as const;
  const guard = useRef(false);
  const finalText = useMemo(() => applyRejections(segments, rejections), [segments, rejections]);

  const sync = (from: 0 | 1) => () => {
    if (guard.current) return;
    const source = panes[from].current;
    const other = panes[from === 0 ? 1 : 0].current;
    if (!source || !other) return;
    guard.current = true;
    other.scrollTop = source.scrollTop;
    requestAnimationFrame(() => {
      guard.current = false;
    });
  };

  const startDrag = (event: React.PointerEvent) => {
    const box = group.current?.getBoundingClientRect();
    if (!box) return;
    event.preventDefault();
    const move = (e: PointerEvent) => setLeft(Math.min(75, Math.max(25, ((e.clientX - box.left) / box.width) * 100)));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  // Lines tall enough for a segment's button beside its last character.
  const pane = "thin-scroll overflow-auto whitespace-pre-wrap break-words p-2 text-xs leading-relaxed";
  return (
    <div ref={group} className="flex min-h-[100px] rounded-md border border-border" data-testid="diff-split">
      <div ref={panes[0]} onScroll={sync(0)} className={pane} style={{ width: `${left}%` }}>
        <Segments runs={runs} rejections={rejections} onToggle={onToggle} />
      </div>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-valuenow={Math.round(left)}
        onPointerDown={startDrag}
        className="w-1.5 shrink-0 cursor-col-resize bg-border/60 hover:bg-border"
      />
      <div ref={panes[1]} onScroll={sync(1)} className={pane} style={{ width: `${100 - left}%` }} data-testid="diff-final">
        <FinalText text={finalText} />
      </div>
    </div>
  );
}

// Says what the diff compares when it had to fall back.
function LevelNotice({ level }: { level: DiffLevel }) {
  const { t } = useTranslation();
  if (level === "asked") return null;
  return (
    <p className="text-xs text-amber-700 dark:text-amber-300" data-testid="diff-fallback">
      {t(level === "line" ? "diff.shownByLines" : "diff.notShown")}
    </p>
  );
}

export function DiffView({
  oldText,
  newText,
  mode,
  algorithm,
  onModeChange,
  onAlgorithmChange,
  onFinalTextReady,
  hideControls = false,
  onRejectionsChange,
}: DiffViewProps) {
  const { t } = useTranslation();
  const outcome = useDiff(oldText, newText, algorithm);
  const segments = outcome?.segments ?? NO_SEGMENTS;
  const runs = useMemo(() => cutRuns(segments), [segments]);
  const { rejections, toggle, reset, hasRejections } = useRejections();

  useEffect(() => onRejectionsChange?.(hasRejections, reset), [hasRejections, reset, onRejectionsChange]);

  // A new algorithm gives segments whose ids mean other text.
  const shownAlgorithm = useRef(algorithm);
  useEffect(() => {
    if (shownAlgorithm.current === algorithm) return;
    shownAlgorithm.current = algorithm;
    reset();
  }, [algorithm, reset]);

  const getter = useCallback(() => finalDiffText(segments, rejections, newText), [segments, rejections, newText]);
  useEffect(() => {
    onFinalTextReady?.(getter);
  }, [getter, onFinalTextReady]);
  useEffect(() => () => onFinalTextReady?.(null), [onFinalTextReady]);

  return (
    <div className="flex flex-col gap-2" data-testid="diff-view" aria-busy={outcome === null ? true : undefined}>
      {!hideControls && (
        <DiffControls
          mode={mode}
          onModeChange={onModeChange}
          algorithm={algorithm}
          onAlgorithmChange={(next) => {
            reset();
            onAlgorithmChange(next);
          }}
          hasRejections={hasRejections}
          onClearRejections={reset}
        />
      )}
      {outcome === null ? (
        <Spinner className="size-4 text-muted-foreground" role="status" aria-label={t("accessibility.loading")} />
      ) : (
        <>
          <LevelNotice level={outcome.level} />
          {mode === "side-by-side" ? (
            <SplitView runs={runs} segments={segments} rejections={rejections} onToggle={toggle} />
          ) : (
            <div className="whitespace-pre-wrap break-words text-sm leading-relaxed" data-testid="diff-inline">
              <Segments runs={runs} rejections={rejections} onToggle={toggle} />
            </div>
          )}
        </>
      )}
    </div>
  );
}
