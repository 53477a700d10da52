import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { writeAnswerToClipboard } from "../../shared/clipboard.ts";
import { cn } from "../../shared/cn.ts";

const confirmMs = 1500;

export function writeClipboardText(text: string): Promise<void> {
  return writeAnswerToClipboard(text);
}

// Copies its text as plain text; "Copied" shows for 1.5 s once the write succeeded.
export function CopyButton({ text }: { text: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    try {
      await writeClipboardText(text);
    } catch {
      return;
    }
    clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => setCopied(false), confirmMs);
  };

  return (
    <button
      type="button"
      onClick={() => void copy()}
      className={cn(
        "inline-flex h-7 items-center gap-1.5 rounded-md px-2 text-xs font-medium text-muted-foreground hover:bg-accent hover:text-foreground",
        copied && "text-green-600 hover:text-green-600 dark:text-green-400 dark:hover:text-green-400",
      )}
    >
      {copied ? <Check className="size-3.5" aria-hidden /> : <Copy className="size-3.5" aria-hidden />}
      {copied ? t("common.copied") : t("common.copy")}
    </button>
  );
}
