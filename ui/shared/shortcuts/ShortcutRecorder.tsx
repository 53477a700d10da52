import { X } from "lucide-react";
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../cn.ts";
import { Button } from "../ui/Button.tsx";
import { toAccelerator } from "./accelerator.ts";
import { useFormatShortcut } from "./layout-letters.ts";
import { useShortcutRecording } from "./useShortcutRecording.ts";

export interface ShortcutRecorderProps {
  value: string | null | undefined;
  // The accelerator text of a taken combination, or null from the clear button.
  onChange: (accelerator: string | null) => void;
  placeholder?: string;
  id?: string;
}

// A field that records a shortcut: click or focus it, press the combination.
export function ShortcutRecorder({ value, onChange, placeholder, id }: ShortcutRecorderProps) {
  const { t } = useTranslation();
  const format = useFormatShortcut();
  const { recording, shown, reserved, start, blur, leave } = useShortcutRecording(onChange);
  const field = useRef<HTMLInputElement>(null);

  const text = recording
    ? shown.length > 0
      ? format(toAccelerator(shown))
      : t("shortcutInput.pressKeys")
    : format(value);

  return (
    <div className="flex w-full flex-col gap-1.5">
      <div className="flex w-full items-center gap-2">
        <input
          ref={field}
          id={id}
          type="text"
          readOnly
          value={text}
          placeholder={placeholder ?? t("shortcutInput.clickToSet")}
          aria-invalid={reserved || undefined}
          onFocus={start}
          onClick={() => {
            start();
            field.current?.focus({ preventScroll: true });
          }}
          onBlur={blur}
          className={cn(
            "h-9 w-full min-w-0 cursor-pointer rounded-md border border-input bg-transparent px-3 font-mono text-sm shadow-xs",
            "outline-none placeholder:text-muted-foreground dark:bg-input/20",
            recording && "outline-2 outline-offset-0 outline-primary border-primary",
            recording && reserved && "outline-destructive border-destructive",
          )}
        />
        {value ? (
          <Button
            type="button"
            variant="outline"
            size="icon"
            aria-label={t("settings.shortcuts.clear")}
            className={cn(recording && "invisible")}
            onClick={() => {
              leave();
              onChange(null);
            }}
          >
            <X aria-hidden />
          </Button>
        ) : null}
      </div>
      {reserved ? (
        <p role="alert" className="text-xs text-destructive">
          {t("shortcutInput.reservedShortcut")}
        </p>
      ) : null}
    </div>
  );
}
