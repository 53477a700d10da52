import { LoaderCircle } from "lucide-react";
import { useLayoutEffect, useRef, type ComponentProps } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../cn.ts";
import { onSharedClock } from "./clock.ts";

// A turning circle for work under way, a status named "Loading" unless the
// caller names it. Beside a text that already says what runs (a button's
// label, a toast) the caller hides it, so the text is not read with "Loading".
export function Spinner({ className, ...props }: ComponentProps<typeof LoaderCircle>) {
  const { t } = useTranslation();
  const icon = useRef<SVGSVGElement>(null);
  useLayoutEffect(() => onSharedClock(icon.current), []);
  return <LoaderCircle ref={icon} role="status" aria-label={t("accessibility.loading")} className={cn("size-4 animate-spin", className)} {...props} />;
}
