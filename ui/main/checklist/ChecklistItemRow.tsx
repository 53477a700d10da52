import { CircleCheck, Circle } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import type { ChecklistItem } from "../../shared/hooks/checklist-items.ts";

export function ChecklistItemRow({ item }: { item: ChecklistItem }) {
  const { t } = useTranslation();
  return (
    <li className="flex items-start gap-2.5 py-1.5">
      {item.completed ? (
        <CircleCheck className="mt-px size-4 shrink-0 text-success transition-colors duration-300" aria-hidden />
      ) : (
        <Circle className="mt-px size-4 shrink-0 text-muted-foreground/50 transition-colors duration-300" aria-hidden />
      )}
      <div className="flex min-w-0 flex-col">
        <span
          data-completed={item.completed}
          className={cn("text-sm leading-tight transition-colors duration-300", item.completed && "text-muted-foreground line-through")}
        >
          {t(`checklist.items.${item.id}.label`)}
          {/* The tick and the strike-through are seen, not heard. */}
          {item.completed && <span className="sr-only">{` (${t("checklist.itemDone")})`}</span>}
        </span>
        <span className="text-xs text-muted-foreground/80 transition-colors duration-300">{t(`checklist.items.${item.id}.description`)}</span>
      </div>
    </li>
  );
}
