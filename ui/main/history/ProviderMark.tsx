import { cn } from "../../shared/cn.ts";

// A provider's small mark beside a model name: its initial in a rounded square.
export function ProviderMark({ provider, className }: { provider: string; className?: string }) {
  const name = provider === "openrouter" ? "OpenRouter" : provider === "openai" ? "OpenAI" : provider;
  return (
    <span
      role="img"
      aria-label={name}
      title={name}
      className={cn(
        "inline-flex size-4 shrink-0 items-center justify-center rounded-[4px] bg-foreground text-[9px] leading-none font-bold text-background",
        className,
      )}
    >
      {provider === "openrouter" ? "R" : provider === "openai" ? "AI" : name.slice(0, 1).toUpperCase()}
    </span>
  );
}
