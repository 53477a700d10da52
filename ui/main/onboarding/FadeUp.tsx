import type { ReactNode } from "react";
import { cn } from "../../shared/cn.ts";

// A block that enters from 12 px lower with its own delay (onboarding-fade-up in main.css).
export function FadeUp({ delay = 0, className, children }: { delay?: number; className?: string; children: ReactNode }) {
  return (
    <div className={cn("onboarding-fade-up", className)} style={{ animationDelay: `${delay}s` }}>
      {children}
    </div>
  );
}
