import { LoaderCircle } from "lucide-react";
import type { ComponentProps } from "react";
import { cn } from "../cn.ts";

// A turning circle for work under way; give it a label where it stands alone.
export function Spinner({ className, ...props }: ComponentProps<typeof LoaderCircle>) {
  return <LoaderCircle aria-hidden={props["aria-label"] ? undefined : true} className={cn("size-4 animate-spin", className)} {...props} />;
}
