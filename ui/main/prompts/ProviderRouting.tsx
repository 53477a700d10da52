import { X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import { ROUTING_SORTS, type RoutingSort } from "../../shared/db/prompts-repository.ts";
import { useModelEndpoints } from "../../shared/models/useModelEndpoints.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { Spinner } from "../../shared/ui/Spinner.tsx";
import { fieldClasses } from "./FormField.tsx";

export interface ProviderRoutingProps {
  model: string;
  sort: RoutingSort;
  onSortChange: (sort: RoutingSort) => void;
  pin: string | null | undefined;
  onPinChange: (pin: string | null) => void;
}

// OpenRouter's routing options of a prompt: the sort preference and a pinned
// upstream provider, chosen from the model's endpoints or typed by hand.
export function ProviderRouting({ model, sort, onSortChange, pin, onPinChange }: ProviderRoutingProps) {
  const { t } = useTranslation();
  const endpoints = useModelEndpoints(model, true);
  const listed = endpoints.data ?? [];
  const pinned = typeof pin === "string" && pin !== "" ? pin : null;
  const pinnedName = pinned === null ? null : (listed.find((endpoint) => endpoint.tag === pinned)?.provider_name ?? pinned);
  const loading = endpoints.isLoading;

  return (
    <section className="flex flex-col gap-4 rounded-lg border p-4" aria-labelledby="routing-title">
      <div className="flex flex-col gap-1">
        <h3 id="routing-title" className="text-sm font-medium">
          {t("promptForm.routing.title")}
        </h3>
        <p className="text-sm text-muted-foreground">{t("promptForm.routing.description")}</p>
      </div>
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium">{t("promptForm.routing.sortLabel")}</span>
        <div className="grid grid-cols-4 gap-2" role="group" aria-label={t("promptForm.routing.sortLabel")}>
          {ROUTING_SORTS.map((value) => (
            <Button
              key={value}
              type="button"
              size="sm"
              variant={sort === value ? "secondary" : "outline"}
              aria-pressed={sort === value}
              onClick={() => onSortChange(value)}
            >
              {t(`promptForm.routing.sort.${value}`)}
            </Button>
          ))}
        </div>
      </div>
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium">{t("promptForm.routing.pinLabel")}</span>
        {pinnedName !== null && (
          <span className="inline-flex w-fit items-center gap-1 rounded-md bg-secondary px-2 py-0.5 text-xs text-secondary-foreground">
            {pinnedName}
            <button type="button" aria-label={t("common.delete")} onClick={() => onPinChange(null)} className="rounded-sm hover:text-foreground">
              <X className="size-3" aria-hidden />
            </button>
          </span>
        )}
        {loading && (
          <span className="flex items-center gap-2 text-sm text-muted-foreground">
            <Spinner />
            {t("promptForm.routing.loadingProviders")}
          </span>
        )}
        {!loading && listed.length > 0 && (
          <div className="max-h-48 overflow-y-auto rounded-md border">
            {listed.map((endpoint) => (
              <button
                key={endpoint.tag}
                type="button"
                aria-pressed={endpoint.tag === pinned}
                onClick={() => onPinChange(endpoint.tag === pinned ? null : endpoint.tag)}
                className={cn(
                  "flex w-full items-center justify-between px-3 py-1.5 text-left text-sm hover:bg-accent",
                  endpoint.tag === pinned && "bg-accent font-medium",
                )}
              >
                <span>{endpoint.provider_name}</span>
                {endpoint.quantization && <span className="text-xs text-muted-foreground">{endpoint.quantization}</span>}
              </button>
            ))}
          </div>
        )}
        {!loading && listed.length === 0 && (
          <input
            type="text"
            className={fieldClasses}
            value={pin ?? ""}
            placeholder={t("promptForm.routing.manualPlaceholder")}
            aria-label={t("promptForm.routing.pinLabel")}
            onChange={(event) => onPinChange(event.target.value === "" ? null : event.target.value)}
          />
        )}
        <p className="text-sm text-muted-foreground">{t("promptForm.routing.pinDescription")}</p>
      </div>
    </section>
  );
}
