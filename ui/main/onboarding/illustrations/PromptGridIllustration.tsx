// Four prompt cards whose shades fade from the first to the last.
const shades = ["bg-foreground/70", "bg-foreground/45", "bg-foreground/25", "bg-foreground/12"];

export function PromptGridIllustration() {
  return (
    <div className="grid w-40 grid-cols-2 gap-1.5" aria-hidden>
      {shades.map((shade) => (
        <div key={shade} className="flex flex-col gap-1 rounded-md border bg-card p-1.5">
          <span className={`h-1.5 w-3/4 rounded-full ${shade}`} />
          <span className="h-1 w-full rounded-full bg-muted-foreground/20" />
        </div>
      ))}
    </div>
  );
}
