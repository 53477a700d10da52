import type { ReactNode } from "react";
import { Tooltip, TooltipContent, TooltipTrigger } from "../../shared/ui/Tooltip.tsx";

export function Kbd({ children }: { children: ReactNode }) {
  return <kbd className="rounded border border-background/30 px-1 font-mono text-[10px]">{children}</kbd>;
}

// A control with a tooltip of key caps and words.
export function Hinted({ hint, children, side = "top" }: { hint: ReactNode; children: ReactNode; side?: "top" | "bottom" }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>{children}</TooltipTrigger>
      <TooltipContent side={side} sideOffset={8} className="flex items-center gap-1">
        {hint}
      </TooltipContent>
    </Tooltip>
  );
}
