import type { ReactNode } from "react";

export const fieldClasses =
  "h-9 w-full rounded-md border border-input bg-transparent px-3 text-sm shadow-xs outline-none " +
  "placeholder:text-muted-foreground focus-visible:ring-[3px] focus-visible:ring-ring/40 aria-invalid:border-destructive";

// A labelled field of the prompt form: label, control, description, then the
// first failing rule's message.
export function FormField({
  id,
  label,
  description,
  message,
  children,
}: {
  id: string;
  label: ReactNode;
  description?: ReactNode;
  message?: string;
  children: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-2">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      {children}
      {description && (
        <p id={`${id}-description`} className="text-sm text-muted-foreground">
          {description}
        </p>
      )}
      {message && (
        <p id={`${id}-message`} role="alert" className="text-sm text-destructive">
          {message}
        </p>
      )}
    </div>
  );
}
