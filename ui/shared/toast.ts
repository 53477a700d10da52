// The main window's toasts: the one toast area is the Toaster component
// (ui/shared/ui/Toaster.tsx); these calls put toasts into it.
import type { ReactNode } from "react";
import { toast as sonner, type ExternalToast } from "sonner";

export type ToastOptions = Pick<ExternalToast, "id" | "description" | "duration" | "action" | "cancel" | "onDismiss" | "onAutoClose">;

export interface PromiseTexts<T> {
  loading: ReactNode;
  success: ReactNode | ((value: T) => ReactNode);
  error: ReactNode | ((error: unknown) => ReactNode);
  description?: ReactNode;
}

export type ToastId = string | number;

export const toast = {
  success: (message: ReactNode, options?: ToastOptions): ToastId => sonner.success(message, options),
  info: (message: ReactNode, options?: ToastOptions): ToastId => sonner.info(message, options),
  warning: (message: ReactNode, options?: ToastOptions): ToastId => sonner.warning(message, options),
  error: (message: ReactNode, options?: ToastOptions): ToastId => sonner.error(message, options),

  // One toast for a write under way: the loading text until the promise
  // settles, then its success or error text. The toast only follows the
  // promise: the caller still awaits it for the value or the failure.
  promise<T>(promise: Promise<T>, texts: PromiseTexts<T>, options?: Pick<ToastOptions, "id" | "duration">): void {
    const { loading, success, error, description } = texts;
    // Boxed, so that a value which happens to be an Error, a Response or an
    // element still counts as a success.
    const boxed = promise.then((value) => ({ value }));
    sonner.promise(boxed, {
      ...options,
      loading,
      description,
      success: (box: { value: T }) => (typeof success === "function" ? success(box.value) : success),
      error: (failure: unknown) => (typeof error === "function" ? error(failure) : error),
    });
  },

  dismiss: (id?: ToastId): void => {
    sonner.dismiss(id);
  },
};
