export function PromptWindowIllustration() {
  return (
    <div className="flex w-44 flex-col gap-2 rounded-lg border bg-card p-2 shadow-xs" aria-hidden>
      <div className="flex gap-1">
        {[0, 1, 2].map((dot) => (
          <span key={dot} className="size-1.5 rounded-full bg-muted-foreground/30" />
        ))}
      </div>
      <div className="h-5 rounded-md border bg-background" />
      <div className="flex gap-1.5">
        <span className="h-3 w-12 rounded-full bg-foreground/70" />
        <span className="h-3 w-10 rounded-full bg-muted-foreground/25" />
      </div>
    </div>
  );
}
