// The window's one toast area. `theme` follows the app's theme (the main window
// passes its resolved light or dark look); the toasts use the popover colours.
import { CircleCheck, Info, OctagonX, TriangleAlert } from "lucide-react";
import type { CSSProperties } from "react";
import { Toaster as Sonner, type ToasterProps as SonnerProps } from "sonner";
import { Spinner } from "./Spinner.tsx";

export interface ToasterProps extends Omit<SonnerProps, "theme" | "icons"> {
  theme: "light" | "dark";
}

const icons = {
  success: <CircleCheck className="size-4 text-success" aria-hidden />,
  info: <Info className="size-4 text-brand" aria-hidden />,
  warning: <TriangleAlert className="size-4 text-warning" aria-hidden />,
  error: <OctagonX className="size-4 text-destructive" aria-hidden />,
  loading: <Spinner className="text-muted-foreground" aria-hidden />,
};

const colours = {
  "--normal-bg": "var(--popover)",
  "--normal-text": "var(--popover-foreground)",
  "--normal-border": "var(--border)",
  "--border-radius": "var(--radius)",
  fontFamily: "inherit",
} as CSSProperties;

export function Toaster({ theme, style, toastOptions, position = "bottom-right", ...props }: ToasterProps) {
  return (
    <Sonner
      theme={theme}
      position={position}
      icons={icons}
      style={{ ...colours, ...style }}
      toastOptions={{ ...toastOptions, classNames: { title: "font-medium", description: "text-muted-foreground!", ...toastOptions?.classNames } }}
      {...props}
    />
  );
}
