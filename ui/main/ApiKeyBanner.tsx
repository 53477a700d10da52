import { ArrowRight, KeyRound } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useConfiguredProviders } from "../shared/hooks/useConfiguredProviders.ts";

// Asks for a provider key until one is stored; never flashes while the keys are read.
export function ApiKeyBanner({ onOpenSettings }: { onOpenSettings: () => void }) {
  const { t } = useTranslation();
  const { hasAnyApiKey, isLoading } = useConfiguredProviders();
  if (isLoading || hasAnyApiKey) return null;
  return (
    <button
      type="button"
      onClick={onOpenSettings}
      className="group relative z-50 flex w-full shrink-0 items-center gap-2.5 border-b border-brand/20 bg-brand/8 px-5 py-2.5 text-left text-sm font-medium text-foreground transition-colors hover:bg-brand/12"
    >
      <KeyRound className="size-4 shrink-0 text-brand" aria-hidden />
      <span className="min-w-0 flex-1">{t("apiKeyBanner.message")}</span>
      <ArrowRight className="size-4 shrink-0 text-brand opacity-0 transition-opacity group-hover:opacity-100" aria-hidden />
    </button>
  );
}
