import { RotateCcw, Undo2, X } from "lucide-react";
import { memo } from "react";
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

export const DiffSegment = memo(function DiffSegment({ segment, isRejected, onToggle, showButton, labels }: DiffSegmentProps) {
  if (!segment.added && !segment.removed) return <span>{segment.value}</span>;
  const chars = Array.from(segment.value);
  const last = chars.pop() ?? "";
  const face = buttonFace(segment, isRejected, labels);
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
    >
      {chars.join("")}
      <span className="relative">
        {last}
        {showButton && last !== "" && (
          <Tooltip>
            <TooltipTrigger asChild>
              <button
                type="button"
                aria-label={face.tooltip}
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
                {face.icon}
              </button>
            </TooltipTrigger>
            <TooltipContent>{face.tooltip}</TooltipContent>
          </Tooltip>
        )}
      </span>
    </span>
  );
});
