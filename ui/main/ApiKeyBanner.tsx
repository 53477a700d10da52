import { ArrowRight, KeyRound } from "lucide-react";
import { useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { useConfiguredProviders } from "../shared/hooks/useConfiguredProviders.ts";

// Asks for a provider key until one is stored; never flashes while the keys are
// read. A click leads to the key field; when the banner goes, `onCollapse` gets
// its height, so that the page below can keep its place.
export function ApiKeyBanner({ onOpen, onCollapse }: { onOpen: () => void; onCollapse: (height: number) => void }) {
  const { t } = useTranslation();
  const { hasAnyApiKey, isLoading } = useConfiguredProviders();
  const shown = !isLoading && !hasAnyApiKey;
  const banner = useRef<HTMLButtonElement>(null);
  const height = useRef(0);
  const wasShown = useRef(shown);

  // Before the frame is painted: the page never shows in the banner's old room.
  useLayoutEffect(() => {
    if (shown) height.current = banner.current?.getBoundingClientRect().height ?? 0;
    else if (wasShown.current) onCollapse(height.current);
    wasShown.current = shown;
  });

  if (!shown) return null;
  return (
    <button
      ref={banner}
      type="button"
      onClick={onOpen}
      className="group relative z-50 flex w-full shrink-0 items-center gap-2.5 border-b border-brand/20 bg-brand/8 px-5 py-2.5 text-left text-sm font-medium text-foreground transition-colors hover:bg-brand/12"
    >
      <KeyRound className="size-4 shrink-0 text-brand" aria-hidden />
      <span className="min-w-0 flex-1">{t("apiKeyBanner.message")}</span>
      <ArrowRight className="size-4 shrink-0 text-brand opacity-0 transition-opacity group-hover:opacity-100" aria-hidden />
    </button>
  );
}
