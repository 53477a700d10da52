// A question that needs an answer: a modal alert dialog with a cancel and a
// confirm button. A click outside never closes it; while `pending` nothing
// closes it and both buttons are disabled. Confirming does not close it: the
// caller closes it (onOpenChange / open) once the work is done.
import type { ReactNode } from "react";
import { Button } from "./Button.tsx";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "./Dialog.tsx";
import { Spinner } from "./Spinner.tsx";

export interface ConfirmDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description: ReactNode;
  // Shown between the description and the buttons.
  children?: ReactNode;
  confirmLabel: ReactNode;
  cancelLabel: ReactNode;
  onConfirm: () => void;
  variant?: "default" | "destructive";
  pending?: boolean;
  // The confirm button's text while pending (with a spinner); confirmLabel otherwise.
  pendingLabel?: ReactNode;
  className?: string;
}

export function ConfirmDialog({
  open,
  onOpenChange,
  title,
  description,
  children,
  confirmLabel,
  cancelLabel,
  onConfirm,
  variant = "default",
  pending = false,
  pendingLabel,
  className,
}: ConfirmDialogProps) {
  return (
    <Dialog open={open} onOpenChange={(next) => (pending ? undefined : onOpenChange(next))}>
      <DialogContent
        role="alertdialog"
        className={className}
        onInteractOutside={(event) => event.preventDefault()}
        onEscapeKeyDown={(event) => pending && event.preventDefault()}
      >
        <DialogHeader>
          <DialogTitle className={variant === "destructive" ? "text-destructive" : undefined}>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        {children}
        <DialogFooter>
          <Button variant="outline" disabled={pending} onClick={() => onOpenChange(false)}>
            {cancelLabel}
          </Button>
          <Button variant={variant} disabled={pending} onClick={onConfirm} aria-busy={pending || undefined}>
            {pending && <Spinner aria-hidden />}
            {pending && pendingLabel !== undefined ? pendingLabel : confirmLabel}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
