import { ArrowRight } from "lucide-react";
import { TextCard } from "./TextCard.tsx";

export function WelcomeIllustration() {
  return (
    <div className="flex items-center gap-4" aria-hidden>
      <TextCard tint="destructive" floating />
      <ArrowRight className="onboarding-float size-5 text-muted-foreground" style={{ animationDelay: "0.3s" }} />
      <TextCard tint="foreground" />
    </div>
  );
}
