import type { ReactNode } from "react";

// A row of the System section: label and hint on the left, its control beside or below them.
export function SettingRow({
  label,
  hint,
  htmlFor,
  control,
  children,
}: {
  label: ReactNode;
  hint: ReactNode;
  htmlFor?: string;
  control?: ReactNode; // beside the texts (a switch)
  children?: ReactNode; // below the texts (a row of choices)
}) {
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center justify-between gap-6">
        <div className="flex min-w-0 flex-col gap-0.5">
          {htmlFor ? (
            <label htmlFor={htmlFor} className="text-sm font-medium">
              {label}
            </label>
          ) : (
            <span className="text-sm font-medium">{label}</span>
          )}
          <p className="text-sm text-muted-foreground">{hint}</p>
        </div>
        {control}
      </div>
      {children}
    </div>
  );
}
