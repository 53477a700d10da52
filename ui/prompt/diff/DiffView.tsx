import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { DiffControls, type DiffMode } from "./DiffControls.tsx";
import { DiffSegment, type DiffButtonLabels } from "./DiffSegment.tsx";
import { useDiff, useRejections } from "./hooks.ts";
import { applyRejections, finalDiffText, type DiffAlgorithm, type Segment } from "./segments.ts";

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

function Segments({ segments, isRejected, onToggle }: { segments: Segment[]; isRejected: (id: string) => boolean; onToggle: (id: string) => void }) {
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
  return (
    <>
      {segments.map((segment) => (
        <DiffSegment
          key={segment.id}
          segment={segment}
          isRejected={isRejected(segment.id)}
          onToggle={onToggle}
          showButton={segment.added || segment.removed}
          labels={labels}
        />
      ))}
    </>
  );
}

function SplitView({ segments, rejections, isRejected, onToggle }: { segments: Segment[]; rejections: ReadonlySet<string>; isRejected: (id: string) => boolean; onToggle: (id: string) => void }) {
  const [left, setLeft] = useState(50);
  const group = useRef<HTMLDivElement>(null);
  const panes = [useRef<HTMLDivElement>(null), useRef<HTMLDivElement>(null)] as const;
  const guard = useRef(false);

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
        <Segments segments={segments} isRejected={isRejected} onToggle={onToggle} />
      </div>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-valuenow={Math.round(left)}
        onPointerDown={startDrag}
        className="w-1.5 shrink-0 cursor-col-resize bg-border/60 hover:bg-border"
      />
      <div ref={panes[1]} onScroll={sync(1)} className={pane} style={{ width: `${100 - left}%` }} data-testid="diff-final">
        {applyRejections(segments, rejections)}
      </div>
    </div>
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
  const segments = useDiff(oldText, newText, algorithm);
  const { rejections, reject, unreject, reset, isRejected, hasRejections } = useRejections();

  const toggle = useCallback((id: string) => (rejections.has(id) ? unreject(id) : reject(id)), [rejections, reject, unreject]);

  useEffect(() => onRejectionsChange?.(hasRejections, reset), [hasRejections, reset, onRejectionsChange]);

  // A new algorithm gives segments whose ids mean other text.
  const shownAlgorithm = useRef(algorithm);
  useEffect(() => {
    if (shownAlgorithm.current === algorithm) return;
    shownAlgorithm.current = algorithm;
    reset();
  }, [algorithm, reset]);

  useEffect(() => {
    onFinalTextReady?.(() => finalDiffText(segments, rejections, newText));
  }, [segments, rejections, newText, onFinalTextReady]);
  useEffect(() => () => onFinalTextReady?.(null), [onFinalTextReady]);

  return (
    <div className="flex flex-col gap-2" data-testid="diff-view">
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
      {mode === "side-by-side" ? (
        <SplitView segments={segments} rejections={rejections} isRejected={isRejected} onToggle={toggle} />
      ) : (
        <div className="whitespace-pre-wrap break-words text-sm leading-relaxed" data-testid="diff-inline">
          <Segments segments={segments} isRejected={isRejected} onToggle={toggle} />
        </div>
      )}
    </div>
  );
}
