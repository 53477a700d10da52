import { RotateCcw, Undo2, X } from "lucide-react";
import { memo, useLayoutEffect, useRef, useState } from "react";
import { cn } from "../../shared/cn.ts";
import { Tooltip, TooltipContent, TooltipTrigger } from "../../shared/ui/Tooltip.tsx";
import type { Segment } from "./segments.ts";

// The tooltips of the four faces, in the page's language.
export interface DiffButtonLabels {
  rejectAddition: string;
  keepOriginal: string;
  includeAddition: string;
  removeOriginal: string;
}

function buttonFace(segment: Segment, rejected: boolean, labels: DiffButtonLabels): { tooltip: string; icon: React.ReactNode; tone: string } {
  if (segment.added && !rejected) return { tooltip: labels.rejectAddition, icon: <X className="size-2.5" />, tone: "bg-neutral-500" };
  if (segment.removed && !rejected) return { tooltip: labels.keepOriginal, icon: <RotateCcw className="size-2.5" />, tone: "bg-blue-500" };
  if (segment.added) return { tooltip: labels.includeAddition, icon: <Undo2 className="size-2.5" />, tone: "bg-blue-500" };
  return { tooltip: labels.removeOriginal, icon: <Undo2 className="size-2.5" />, tone: "bg-blue-500" };
}

export interface DiffSegmentProps {
  segment: Segment;
  isRejected: boolean;
  onToggle: (id: string) => void;
  showButton: boolean;
  labels: DiffButtonLabels;
}

// The reject button. Its icon and tooltip are set up only once the pointer is
// over the segment or the button has the focus (it is invisible until then):
// a long diff has thousands of buttons.
function RejectButton({ segment, isRejected, onToggle, labels, armed, arm }: { segment: Segment; isRejected: boolean; onToggle: (id: string) => void; labels: DiffButtonLabels; armed: boolean; arm: () => void }) {
  const face = buttonFace(segment, isRejected, labels);
  const button = useRef<HTMLButtonElement>(null);
  // The focus that armed the tooltip moves to the button the tooltip now wraps.
  const refocus = useRef(false);
  useLayoutEffect(() => {
    if (!armed || !refocus.current) return;
    refocus.current = false;
    button.current?.focus();
  }, [armed]);
  const element = (
    <button
      ref={button}
      type="button"
      aria-label={face.tooltip}
      onFocus={
        armed
          ? undefined
          : () => {
              refocus.current = true;
              arm();
            }
      }
      onClick={(event) => {
        event.stopPropagation();
        onToggle(segment.id);
      }}
      className={cn(
        // Beside the last character within its own line: above it, the button covered the line before.
        // Hidden, it lets the pointer through to the segment it overlaps.
        "pointer-events-none absolute top-1/2 -right-2.5 z-10 inline-flex size-4 -translate-y-1/2 items-center justify-center rounded-full text-white no-underline opacity-0 transition-opacity duration-150 group-hover/segment:pointer-events-auto group-hover/segment:opacity-100 focus-visible:pointer-events-auto focus-visible:opacity-100",
        face.tone,
      )}
    >
      {armed ? face.icon : null}
    </button>
  );
  if (!armed) return element;
  return (
    <Tooltip>
      <TooltipTrigger asChild>{element}</TooltipTrigger>
      <TooltipContent>{face.tooltip}</TooltipContent>
    </Tooltip>
  );
}

// A change; unchanged text is drawn as a plain span by its run.
export const DiffSegment = memo(function DiffSegment({ segment, isRejected, onToggle, showButton, labels }: DiffSegmentProps) {
  const [armed, setArmed] = useState(false);
  const chars = Array.from(segment.value);
  const last = chars.pop() ?? "";
  const colours = isRejected
    ? cn("opacity-40 line-through decoration-2", segment.added ? "bg-green-500/10" : "bg-red-500/10", "text-foreground/60")
    : segment.added
      ? "bg-green-500/20 text-green-700 dark:text-green-400"
      : "bg-red-500/20 text-red-700 dark:text-red-400";
  return (
    <span
      className={cn("group/segment rounded-sm", colours)}
      data-diff={segment.added ? "added" : "removed"}
      data-rejected={isRejected ? "true" : undefined}
      data-segment-id={segment.id}
      onPointerEnter={armed ? undefined : () => setArmed(true)}
    >
      {chars.join("")}
      <span className="relative">
        {last}
        {showButton && last !== "" && (
          <RejectButton segment={segment} isRejected={isRejected} onToggle={onToggle} labels={labels} armed={armed} arm={() => setArmed(true)} />
        )}
      </span>
    </span>
  );
});
