import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import { useLoadingColor } from "../../shared/hooks/useLoadingColor.ts";
import { LOADING_COLOR_MODES } from "../../shared/stores/loading-color-store.ts";
import { Tooltip, TooltipContent, TooltipTrigger } from "../../shared/ui/Tooltip.tsx";
import { ChoiceButtons } from "./ChoiceButtons.tsx";
import { HUE_PRESETS, swatchColor } from "./hue-presets.ts";
import { SettingRow } from "./SettingRow.tsx";

// A change keeps the rest of the stored config, so the chosen hue survives a switch to rainbow and back.
export function LoadingColorRow() {
  const { t } = useTranslation();
  const { config, setConfig } = useLoadingColor();
  return (
    <SettingRow label={t("settings.loadingColor.title")} hint={t("settings.loadingColor.description")}>
      <ChoiceButtons
        label={t("settings.loadingColor.title")}
        choices={LOADING_COLOR_MODES.map((value) => ({ value, label: t(`settings.loadingColor.modes.${value}`) }))}
        current={config.mode}
        pending={setConfig.isPending}
        showStatus={false}
        onChoose={(mode) => setConfig.mutate({ ...config, mode })}
      />
      {config.mode === "fixed" && (
        <div className="flex flex-wrap items-center gap-2.5 py-1" role="group" aria-label={t("settings.loadingColor.modes.fixed")}>
          {HUE_PRESETS.map(({ hue, key }) => {
            const selected = config.hue === hue;
            const name = t(`settings.loadingColor.hues.${key}`);
            return (
              <Tooltip key={hue}>
                <TooltipTrigger asChild>
                  <button
                    type="button"
                    aria-label={name}
                    aria-pressed={selected}
                    disabled={setConfig.isPending}
                    onClick={() => setConfig.mutate({ ...config, hue })}
                    style={{ backgroundColor: swatchColor(hue) }}
                    className={cn(
                      "size-7 rounded-full transition-shadow outline-none disabled:opacity-60",
                      "focus-visible:ring-[3px] focus-visible:ring-ring/40",
                      selected && "ring-2 ring-foreground ring-offset-2 ring-offset-card",
                    )}
                  />
                </TooltipTrigger>
                <TooltipContent>{name}</TooltipContent>
              </Tooltip>
            );
          })}
        </div>
      )}
    </SettingRow>
  );
}
