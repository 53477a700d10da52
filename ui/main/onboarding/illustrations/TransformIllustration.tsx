import { ArrowRight } from "lucide-react";
import { TextCard } from "./TextCard.tsx";

export function TransformIllustration() {
  return (
    <div className="flex items-center gap-2" aria-hidden>
      <TextCard className="w-20 gap-1.5 p-2" />
      <ArrowRight className="size-4 shrink-0 text-muted-foreground" />
      <TextCard className="w-20 gap-1.5 p-2" tint="foreground" />
    </div>
  );
}
