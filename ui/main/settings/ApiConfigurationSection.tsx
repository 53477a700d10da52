import { Check } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useApiKey } from "../../shared/hooks/useApiKey.ts";
import { PROVIDER_DISPLAY_NAMES } from "../../shared/models/provider-names.ts";
import { API_KEY_PROVIDERS, type ApiKeyProvider } from "../../shared/settings/api-keys.ts";
import { ProviderLogo } from "../../shared/ui/ProviderLogo.tsx";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "../../shared/ui/Tabs.tsx";
import { ApiKeyPanel } from "./ApiKeyPanel.tsx";
import { SettingsSection } from "./SettingsSection.tsx";
import { StreamingRow } from "./StreamingRow.tsx";

type PerProvider<T> = Record<ApiKeyProvider, T>;

// A draft that takes the stored key each time it loads or changes; what is
// typed after that stays until the next change.
function useKeyDraft(stored: string | null): [string, (draft: string) => void] {
  const [draft, setDraft] = useState(stored ?? "");
  useEffect(() => setDraft(stored ?? ""), [stored]);
  return [draft, setDraft];
}

// The providers' keys, one tab each, and the streaming switch.
export function ApiConfigurationSection() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<ApiKeyProvider>("openai");
  const keys: PerProvider<ReturnType<typeof useApiKey>> = {
    openai: useApiKey({ provider: "openai" }),
    openrouter: useApiKey({ provider: "openrouter" }),
  };
  const drafts: PerProvider<[string, (draft: string) => void]> = {
    openai: useKeyDraft(keys.openai.apiKey),
    openrouter: useKeyDraft(keys.openrouter.apiKey),
  };
  const [visible, setVisible] = useState<PerProvider<boolean>>({ openai: false, openrouter: false });

  return (
    <SettingsSection id="api-configuration" title={t("settings.sections.apiConfiguration")} description={t("settings.api.description")}>
      <div className="flex flex-col gap-6">
        <Tabs value={tab} onValueChange={(value) => setTab(value as ApiKeyProvider)}>
          <TabsList className="w-full">
            {API_KEY_PROVIDERS.map((provider) => (
              <TabsTrigger key={provider} value={provider} data-configured={keys[provider].apiKey ? true : undefined}>
                <ProviderLogo provider={provider} decorative />
                {PROVIDER_DISPLAY_NAMES[provider]}
                {keys[provider].apiKey ? <Check className="size-3.5 text-green-600 dark:text-green-500" aria-hidden /> : null}
              </TabsTrigger>
            ))}
          </TabsList>
          {API_KEY_PROVIDERS.map((provider) => (
            <TabsContent key={provider} value={provider} className="pt-2">
              <ApiKeyPanel
                provider={provider}
                apiKey={keys[provider]}
                draft={drafts[provider][0]}
                onDraftChange={drafts[provider][1]}
                visible={visible[provider]}
                onToggleVisible={() => setVisible((flags) => ({ ...flags, [provider]: !flags[provider] }))}
              />
            </TabsContent>
          ))}
        </Tabs>
        <div className="border-t pt-6">
          <StreamingRow />
        </div>
      </div>
    </SettingsSection>
  );
}
