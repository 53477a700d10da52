import { useTranslation } from "react-i18next";
import { usePrompts } from "../shared/hooks/usePrompts.ts";
import { useLanguageSync } from "../shared/i18n/useLanguageSync.ts";
import { PromptWindowContent } from "./PromptWindowContent.tsx";

export function PromptWindow() {
  useLanguageSync();
  const { t } = useTranslation();
  const { prompts, isLoading, isError } = usePrompts();
  if (isError)
    return (
      <div className="prompt-panel m-0 p-4 text-sm text-destructive" role="alert">
        {t("promptWindow.loadError")}
      </div>
    );
  return <PromptWindowContent prompts={prompts} promptsLoading={isLoading} />;
}
