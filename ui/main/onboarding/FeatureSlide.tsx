import type { ReactNode } from "react";
import { FadeUp } from "./FadeUp.tsx";

export function FeatureSlide({ illustration, title, description, delay }: { illustration: ReactNode; title: string; description: string; delay: number }) {
  return (
    <FadeUp delay={delay} className="flex w-full items-center gap-6">
      <div className="flex h-24 w-48 shrink-0 items-center justify-center rounded-lg bg-muted/60">{illustration}</div>
      <div className="flex flex-col gap-1">
        <h2 className="text-base font-semibold tracking-tight">{title}</h2>
        <p className="text-sm text-muted-foreground">{description}</p>
      </div>
    </FadeUp>
  );
}
