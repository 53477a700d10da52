import { X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { previewText } from "./flow.ts";

// What the window shows while a run started by a shortcut waits for its first text.
export function WaitingView({ text, onClose }: { text: string; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="relative px-3.5 py-3" data-drag-region data-testid="waiting-view">
      <button
        type="button"
        aria-label={t("accessibility.close")}
        className="absolute top-2 right-2 rounded p-1 text-muted-foreground hover:bg-secondary hover:text-foreground"
        onClick={onClose}
      >
        <X className="size-3.5" aria-hidden />
      </button>
      <p className="line-clamp-3 whitespace-pre-wrap pr-6 text-sm text-muted-foreground">{previewText(text)}</p>
      <p className="mt-1 text-xs text-muted-foreground">{t("promptResult.processing")}</p>
    </div>
  );
}
