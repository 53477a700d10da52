import { cn } from "../../../shared/cn.ts";

// A small card of four grey text lines; the third one may be tinted and bob.
export function TextCard({
  tint,
  floating = false,
  className,
}: {
  tint?: "destructive" | "foreground";
  floating?: boolean;
  className?: string;
}) {
  const widths = ["w-full", "w-5/6", "w-4/6", "w-3/4"];
  return (
    <div className={cn("flex w-32 flex-col gap-2 rounded-lg border bg-card p-3 shadow-xs", className)}>
      {widths.map((width, i) => (
        <span
          key={width}
          className={cn(
            "h-1.5 rounded-full bg-muted-foreground/20",
            width,
            i === 2 && tint === "destructive" && "bg-destructive/60",
            i === 2 && tint === "foreground" && "bg-foreground/70",
            i === 2 && floating && "onboarding-float",
          )}
        />
      ))}
    </div>
  );
}
