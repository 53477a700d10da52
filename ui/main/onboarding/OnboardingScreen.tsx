import type { ReactNode } from "react";
import { cn } from "../../shared/cn.ts";
import { DragStrip } from "../DragStrip.tsx";

// The frame of each screen: the window's full height, content centred, the drag strip on top.
// Each screen gives its forward button the focus, so that Enter moves on and a
// screen reader starts on the new screen rather than nowhere.
export function OnboardingScreen({ width, className, children }: { width: "narrow" | "wide"; className?: string; children: ReactNode }) {
  return (
    <div className="flex min-h-screen items-center justify-center overflow-y-auto bg-background px-6 py-16 text-foreground">
      <DragStrip />
      <div className={cn("flex w-full flex-col items-center gap-6", width === "narrow" ? "max-w-[28rem]" : "max-w-[36rem]", className)}>
        {children}
      </div>
    </div>
  );
}
