import { Eye, EyeOff } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { useApiKey } from "../../shared/hooks/useApiKey.ts";
import { PROVIDER_DISPLAY_NAMES } from "../../shared/models/provider-names.ts";
import type { ApiKeyProvider } from "../../shared/settings/api-keys.ts";
import { toast } from "../../shared/toast.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { Spinner } from "../../shared/ui/Spinner.tsx";
import { ApiKeyGuide } from "./ApiKeyGuide.tsx";

export interface ApiKeyPanelProps {
  provider: ApiKeyProvider;
  apiKey: ReturnType<typeof useApiKey>;
  draft: string;
  onDraftChange: (draft: string) => void;
  visible: boolean;
  onToggleVisible: () => void;
}

// One provider's tab: the key field with its Save and Delete, then the guide.
// The key is handed to the credential store only; it is never logged.
export function ApiKeyPanel({ provider, apiKey, draft, onDraftChange, visible, onToggleVisible }: ApiKeyPanelProps) {
  const { t } = useTranslation();
  const name = PROVIDER_DISPLAY_NAMES[provider];
  const fieldId = `${provider}-api-key`;
  const { isLoading, error, isSavingApiKey, isDeletingApiKey } = apiKey;
  // Nothing to save while the field holds the stored key (after a save too).
  const canSave = !isSavingApiKey && draft !== "" && draft !== (apiKey.apiKey ?? "");

  // The toast follows the change; the failure is shown there and goes no further.
  const follow = (change: Promise<void>, done: string, failed: string) => {
    toast.promise(change, { loading: t("settings.api.toast.saving", { provider: name }), success: done, error: failed });
    change.catch(() => undefined);
  };
  const save = () =>
    follow(
      apiKey.saveApiKey(draft),
      t("settings.api.toast.saved", { provider: name }),
      t("settings.api.toast.saveFailed", { provider: name }),
    );
  const remove = () =>
    follow(
      apiKey.deleteApiKey(),
      t("settings.api.toast.deleted", { provider: name }),
      t("settings.api.toast.deleteFailed", { provider: name }),
    );

  return (
    // A form, so that Enter in the key field saves as the Save button does.
    <form
      className="flex flex-col gap-4"
      onSubmit={(event) => {
        event.preventDefault();
        if (canSave) save();
      }}
    >
      {isLoading ? (
        <div className="flex items-center gap-2 text-sm text-muted-foreground">
          <Spinner />
          {t("common.loading")}
        </div>
      ) : null}
      {error ? (
        <div role="alert" className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive">
          {t("common.error")}
        </div>
      ) : null}
      <div className="flex flex-col gap-2">
        <label htmlFor={fieldId} className="text-sm font-medium">
          {`${t("settings.api.apiKey")} (${name})`}
        </label>
        <div className="relative">
          <input
            id={fieldId}
            type={visible ? "text" : "password"}
            value={draft}
            placeholder={t(`settings.api.placeholder.${provider}`)}
            disabled={isLoading}
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => onDraftChange(event.target.value)}
            className="h-9 w-full min-w-0 rounded-md border border-input bg-transparent py-1 pr-10 pl-3 font-mono text-sm shadow-xs outline-none placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/40 disabled:cursor-not-allowed disabled:opacity-50 dark:bg-input/20"
          />
          <button
            type="button"
            disabled={isLoading}
            onClick={onToggleVisible}
            className="absolute inset-y-0 right-0 flex w-9 items-center justify-center rounded-r-md text-muted-foreground outline-none hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/40 disabled:opacity-50"
          >
            {visible ? <EyeOff className="size-4" aria-hidden /> : <Eye className="size-4" aria-hidden />}
            <span className="sr-only">{visible ? t("settings.api.hideKey") : t("settings.api.showKey")}</span>
          </button>
        </div>
        {provider === "openrouter" ? <p className="text-xs text-muted-foreground">{t("settings.api.secureStorage")}</p> : null}
      </div>
      <div className="flex gap-2">
        <Button type="submit" size="sm" disabled={!canSave}>
          {isSavingApiKey ? t("settings.api.saving") : t("settings.api.saveKey")}
        </Button>
        {apiKey.apiKey !== null ? (
          <Button type="button" size="sm" variant="destructive" disabled={isDeletingApiKey} onClick={remove}>
            {isDeletingApiKey ? t("settings.api.deleting") : t("settings.api.deleteKey")}
          </Button>
        ) : null}
      </div>
      <ApiKeyGuide provider={provider} />
    </form>
  );
}
