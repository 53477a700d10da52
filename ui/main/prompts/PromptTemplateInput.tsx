import { Plus } from "lucide-react";
import { useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import { Tooltip, TooltipContent, TooltipTrigger } from "../../shared/ui/Tooltip.tsx";
import { INPUT_VARIABLE, insertInputVariable } from "./prompt-template.ts";

export interface PromptTemplateInputProps {
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  rows?: number;
  disabled?: boolean;
  id?: string;
  onBlur?: () => void;
  "aria-invalid"?: boolean;
  "aria-describedby"?: string;
}

const maxHeightPx = 240;

// Whether `next` is `previous` with text put in at one place.
function onlyAdded(previous: string, next: string): boolean {
  if (next.length < previous.length) return false;
  let start = 0;
  while (start < previous.length && previous[start] === next[start]) start++;
  let end = 0;
  while (end < previous.length - start && previous[previous.length - 1 - end] === next[next.length - 1 - end]) end++;
  return start + end === previous.length;
}

// A text area that grows with its text (from 4 rem to 240 px, then scrolls),
// with a button in its corner that puts the input variable at the caret.
export function PromptTemplateInput({ value, onChange, placeholder, rows = 4, disabled = false, id, ...rest }: PromptTemplateInputProps) {
  const { t } = useTranslation();
  const area = useRef<HTMLTextAreaElement>(null);

  // The height its text last asked for, and that text. Text that only had
  // some added can only ask for more: its height is read without first
  // letting the area shrink, and not at all once the area is at its largest.
  // Text that lost some is measured from the smallest height again.
  const measured = useRef({ value: "", height: 0 });
  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    const last = measured.current;
    if (onlyAdded(last.value, value)) {
      measured.current = { value, height: last.height };
      if (last.height >= maxHeightPx) return;
      const height = element.scrollHeight;
      if (height <= last.height) return;
      element.style.height = `${Math.min(height, maxHeightPx)}px`;
      measured.current = { value, height };
      return;
    }
    element.style.height = "auto";
    const height = element.scrollHeight;
    element.style.height = `${Math.min(height, maxHeightPx)}px`;
    measured.current = { value, height };
  }, [value]);

  const insert = () => {
    const element = area.current;
    if (!element) return;
    const next = insertInputVariable(value, element.selectionStart, element.selectionEnd);
    onChange(next.value);
    requestAnimationFrame(() => {
      element.focus();
      element.setSelectionRange(next.caret, next.caret);
    });
  };

  return (
    <div className="relative">
      <textarea
        ref={area}
        id={id}
        rows={rows}
        value={value}
        disabled={disabled}
        placeholder={placeholder ?? t("promptForm.promptPlaceholder")}
        onChange={(event) => onChange(event.target.value)}
        onBlur={rest.onBlur}
        aria-invalid={rest["aria-invalid"]}
        aria-describedby={rest["aria-describedby"]}
        className={cn(
          "block max-h-[240px] min-h-16 w-full resize-none rounded-md border border-input bg-transparent px-3 pt-2 pb-9 text-sm shadow-xs outline-none",
          "placeholder:text-muted-foreground focus-visible:ring-[3px] focus-visible:ring-ring/40 disabled:opacity-50",
          "aria-invalid:border-destructive",
        )}
      />
      <Tooltip>
        <TooltipTrigger asChild>
          <button
            type="button"
            disabled={disabled}
            onClick={insert}
            aria-label={t("promptTemplateInput.insertVariable", { input: "input" })}
            className="absolute right-2 bottom-2 inline-flex h-6 items-center gap-1 rounded border bg-background px-1.5 font-mono text-[11px] text-muted-foreground hover:text-foreground disabled:opacity-50"
          >
            <Plus className="size-3" aria-hidden />
            {INPUT_VARIABLE}
          </button>
        </TooltipTrigger>
        <TooltipContent>{t("promptTemplateInput.insertVariable", { input: "input" })}</TooltipContent>
      </Tooltip>
    </div>
  );
}
