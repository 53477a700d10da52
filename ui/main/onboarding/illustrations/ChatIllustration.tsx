import { FadeUp } from "../FadeUp.tsx";

export function ChatIllustration() {
  return (
    <div className="flex w-64 flex-col gap-2" aria-hidden>
      <FadeUp delay={0.1} className="self-end">
        <div className="flex w-40 flex-col gap-1.5 rounded-2xl rounded-br-sm bg-foreground/85 px-3 py-2.5">
          <span className="h-1.5 w-full rounded-full bg-background/60" />
          <span className="h-1.5 w-2/3 rounded-full bg-background/60" />
        </div>
      </FadeUp>
      <FadeUp delay={0.3} className="self-start">
        <div className="flex w-44 flex-col gap-1.5 rounded-2xl rounded-bl-sm border bg-card px-3 py-2.5">
          <span className="h-1.5 w-full rounded-full bg-muted-foreground/25" />
          <span className="h-1.5 w-5/6 rounded-full bg-muted-foreground/25" />
          <span className="h-1.5 w-1/2 rounded-full bg-muted-foreground/25" />
        </div>
      </FadeUp>
    </div>
  );
}
