import { ChevronDown, ExternalLink, KeyRound } from "lucide-react";
import { useId, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import type { ApiKeyProvider } from "../../shared/settings/api-keys.ts";

interface GuideStep {
  id: "signup" | "createKey" | "paste";
  link?: { href: string; keyIcon?: boolean };
}

// Where each provider's steps lead; the texts come from the locale documents.
const STEPS: Record<ApiKeyProvider, GuideStep[]> = {
  openai: [
    { id: "signup", link: { href: "https://platform.openai.com/signup" } },
    { id: "createKey", link: { href: "https://platform.openai.com/api-keys", keyIcon: true } },
    { id: "paste" },
  ],
  openrouter: [
    { id: "signup", link: { href: "https://openrouter.ai/" } },
    { id: "createKey", link: { href: "https://openrouter.ai/keys", keyIcon: true } },
    { id: "paste" },
  ],
};

// A link that targets a new window: the shell hands it to the default browser.
function GuideLink({ href, keyIcon, children }: { href: string; keyIcon?: boolean; children: ReactNode }) {
  return (
    <a
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      className="inline-flex items-center gap-1 text-sm font-medium text-primary underline-offset-4 hover:underline"
    >
      {keyIcon ? <KeyRound className="size-3.5" aria-hidden /> : null}
      {children}
      <ExternalLink className="size-3.5" aria-hidden />
    </a>
  );
}

// How to get a provider's key, three numbered steps behind a header that opens and closes them.
export function ApiKeyGuide({ provider, defaultOpen = false }: { provider: ApiKeyProvider; defaultOpen?: boolean }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(defaultOpen);
  const panelId = useId();
  return (
    <div className="flex flex-col gap-2">
      <button
        type="button"
        aria-expanded={open}
        aria-controls={panelId}
        onClick={() => setOpen((value) => !value)}
        className="flex w-full items-center gap-2 rounded-md px-1 py-1.5 text-left text-sm font-medium outline-none hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/40"
      >
        <KeyRound className="size-4 shrink-0 text-muted-foreground" aria-hidden />
        <span className="min-w-0 flex-1">{t(`apiKeyGuide.${provider}.title`)}</span>
        <ChevronDown className={cn("size-4 shrink-0 text-muted-foreground transition-transform", open && "rotate-180")} aria-hidden />
      </button>
      {open ? (
        <div id={panelId} className="flex flex-col gap-4 rounded-lg border p-4">
          <p className="text-sm text-muted-foreground">{t("apiKeyGuide.followSteps")}</p>
          <ol className="flex flex-col gap-4">
            {STEPS[provider].map((step, index) => {
              const key = `apiKeyGuide.steps.${provider}.${step.id}`;
              return (
                <li key={step.id} className="flex gap-3">
                  <span className="flex size-6 shrink-0 items-center justify-center rounded-full bg-primary text-xs font-semibold text-primary-foreground">
                    {index + 1}
                  </span>
                  <div className="flex min-w-0 flex-col gap-1">
                    <span className="text-sm font-medium">{t(`${key}.title`)}</span>
                    <p className="text-sm text-muted-foreground">{t(`${key}.description`)}</p>
                    {step.link ? (
                      <GuideLink href={step.link.href} keyIcon={step.link.keyIcon}>
                        {t(`${key}.link`)}
                      </GuideLink>
                    ) : null}
                  </div>
                </li>
              );
            })}
          </ol>
          <p className="border-t pt-3 text-sm text-muted-foreground">
            <strong className="font-semibold text-foreground">{t("apiKeyGuide.tip")}</strong> {t(`apiKeyGuide.${provider}.tip`)}
          </p>
        </div>
      ) : null}
    </div>
  );
}
