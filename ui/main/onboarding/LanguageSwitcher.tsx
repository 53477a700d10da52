import { Globe } from "lucide-react";
import { cn } from "../../shared/cn.ts";
import { useLanguage } from "../../shared/i18n/useLanguage.ts";
import { Button } from "../../shared/ui/Button.tsx";

// The welcome screen's language buttons; each language under its own name.
export function LanguageSwitcher() {
  const { language, supportedLanguages, changeLanguage } = useLanguage();
  return (
    <div className="fixed top-3 right-3 z-50 flex items-center gap-1">
      <Globe className="mr-1 size-4 text-muted-foreground" aria-hidden />
      {Object.entries(supportedLanguages).map(([code, name]) => {
        const current = code === language;
        return (
          <Button
            key={code}
            size="sm"
            variant={current ? "default" : "ghost"}
            aria-pressed={current}
            lang={code}
            disabled={current || changeLanguage.isPending}
            className={cn("h-7 px-2.5", current && !changeLanguage.isPending && "disabled:opacity-100")}
            onClick={() => changeLanguage.mutate(code)}
          >
            {name}
          </Button>
        );
      })}
    </div>
  );
}
