import { Columns2, Rows3, Trash2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import type { DiffAlgorithm } from "./segments.ts";

export type DiffMode = "inline" | "side-by-side";

interface Choice<T extends string> {
  value: T;
  label: string;
  icon?: React.ReactNode;
}

function Toggle<T extends string>({ value, choices, onChange, label }: { value: T; choices: Choice<T>[]; onChange: (v: T) => void; label: string }) {
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex rounded-md border border-border p-0.5 text-xs">
      {choices.map((choice) => (
        <button
          key={choice.value}
          type="button"
          role="radio"
          aria-checked={value === choice.value}
          onClick={() => onChange(choice.value)}
          className={cn(
            "inline-flex items-center gap-1 whitespace-nowrap rounded px-1.5 py-0.5",
            value === choice.value ? "bg-secondary text-foreground" : "text-muted-foreground hover:text-foreground",
          )}
        >
          {choice.icon}
          {choice.label}
        </button>
      ))}
    </div>
  );
}

export interface DiffControlsProps {
  mode: string;
  onModeChange: (mode: DiffMode) => void;
  algorithm: string;
  onAlgorithmChange: (algorithm: DiffAlgorithm) => void;
  hasRejections: boolean;
  onClearRejections: () => void;
}

export function DiffControls({ mode, onModeChange, algorithm, onAlgorithmChange, hasRejections, onClearRejections }: DiffControlsProps) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-wrap items-center gap-1.5">
      <Toggle<DiffMode>
        label={t("accessibility.diffMode")}
        value={mode === "side-by-side" ? "side-by-side" : "inline"}
        onChange={onModeChange}
        choices={[
          { value: "inline", label: t("diff.inline"), icon: <Rows3 className="size-3" aria-hidden /> },
          { value: "side-by-side", label: t("diff.split"), icon: <Columns2 className="size-3" aria-hidden /> },
        ]}
      />
      <Toggle<DiffAlgorithm>
        label={t("accessibility.diffAlgorithm")}
        value={algorithm === "char" ? "char" : "word"}
        onChange={onAlgorithmChange}
        choices={[
          { value: "char", label: t("diff.char") },
          { value: "word", label: t("diff.word") },
        ]}
      />
      {hasRejections && (
        <button
          type="button"
          onClick={onClearRejections}
          className="inline-flex items-center gap-1 whitespace-nowrap rounded-md px-1.5 py-0.5 text-xs text-muted-foreground hover:bg-secondary hover:text-foreground"
        >
          <Trash2 className="size-3" aria-hidden />
          {t("diff.clearEdits")}
        </button>
      )}
    </div>
  );
}
