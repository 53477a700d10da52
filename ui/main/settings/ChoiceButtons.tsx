import { Check } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { errorMessage } from "../error-message.ts";

export interface Choice<T extends string> {
  value: T;
  label: string;
  // The language of the label when it is not the page's (a language's own name).
  lang?: string;
}

// One small button per choice: the current one filled (secondary) and ticked,
// the others outlined, all in the text colour, so that none looks bolder in
// either theme; the current one and, while a change runs, all of
// them cannot be pressed.
export function ChoiceButtons<T extends string>({
  label,
  choices,
  current,
  pending,
  onChoose,
  showStatus = true,
  error,
}: {
  // The row's name, for the group a screen reader announces.
  label: string;
  choices: readonly Choice<T>[];
  current: string;
  pending: boolean;
  onChoose: (value: T) => void;
  showStatus?: boolean;
  error?: unknown;
}) {
  const { t } = useTranslation();
  return (
    <div role="group" aria-label={label} className="flex flex-wrap items-center gap-2">
      {choices.map((choice) => {
        const selected = choice.value === current;
        return (
          <Button
            key={choice.value}
            size="sm"
            variant={selected ? "secondary" : "outline"}
            aria-pressed={selected}
            lang={choice.lang}
            disabled={pending || selected}
            // The current choice stays fully visible although it cannot be pressed.
            className={cn(selected && !pending && "disabled:opacity-100")}
            onClick={() => onChoose(choice.value)}
          >
            {selected && <Check aria-hidden />}
            {choice.label}
          </Button>
        );
      })}
      {showStatus && pending && <span className="text-xs text-muted-foreground">{t("settings.saving")}</span>}
      {showStatus && !pending && error != null && <span className="text-xs text-destructive">{errorMessage(error)}</span>}
    </div>
  );
}
