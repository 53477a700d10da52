import type { ComponentProps } from "react";
import { cn } from "../shared/cn.ts";

// The heading of each page of the main window.
export function PageTitle({ className, ...props }: ComponentProps<"h1">) {
  return <h1 className={cn("text-2xl font-semibold tracking-tight text-foreground", className)} {...props} />;
}
