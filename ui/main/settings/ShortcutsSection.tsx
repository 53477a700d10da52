import { useTranslation } from "react-i18next";
import { useGlobalShortcuts } from "../../shared/hooks/useGlobalShortcuts.ts";
import { ShortcutRecorder } from "../../shared/shortcuts/ShortcutRecorder.tsx";
import { SettingsSection } from "./SettingsSection.tsx";
import { useShortcutTriggers } from "./useDesktopInvocation.ts";

type Update = ReturnType<typeof useGlobalShortcuts>["updateShortcut"];

// One global shortcut: its recorder, what it does, and the state of its last change.
function ShortcutBlock({
  id,
  label,
  description,
  value,
  inForce,
  command,
  loading,
  update,
}: {
  id: string;
  label: string;
  description: string;
  value: string | null;
  // The trigger the desktop runs it on, where that is not `value`; null
  // while the desktop's shortcut service holds none of ours.
  inForce: string | null | undefined;
  // The command that does what the shortcut does, for a key the desktop holds.
  command: string;
  loading: boolean;
  update: Update;
}) {
  const { t } = useTranslation();
  const desktopSays =
    inForce === null
      ? t("settings.shortcuts.desktopNotHeld", { command })
      : inForce === ""
        ? t("settings.shortcuts.desktopNoTrigger")
        : t("settings.shortcuts.desktopTrigger", { trigger: inForce });
  return (
    <div role="group" aria-labelledby={`${id}-label`} className="flex flex-col gap-2">
      <label id={`${id}-label`} htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      <ShortcutRecorder
        id={id}
        value={value}
        placeholder={loading ? t("common.loading") : t("settings.shortcuts.clickToSet")}
        // A blank text clears the shortcut, as the clear button does.
        onChange={(accelerator) => update.mutate(accelerator === null || accelerator.trim() === "" ? null : accelerator)}
      />
      <p className="text-sm text-muted-foreground">{description}</p>
      {inForce !== undefined ? (
        <p role="status" className="text-xs text-muted-foreground">
          {desktopSays}
        </p>
      ) : null}
      {update.isPending ? <p className="text-xs text-muted-foreground">{t("common.loading")}</p> : null}
      {update.isError ? (
        <p role="alert" className="text-xs text-destructive">
          {t("settings.shortcuts.updateFailed")}
        </p>
      ) : null}
    </div>
  );
}

// The card "Universal Prompt Window": the two shortcuts that open the prompt
// window from anywhere. Each is registered with the core before it is stored;
// a refused one leaves the stored combination in place, and the core keeps it working.
export function ShortcutsSection() {
  const { t } = useTranslation();
  const shortcuts = useGlobalShortcuts();
  const triggers = useShortcutTriggers();
  const inForce = (value: string | null) => (value === null ? undefined : triggers[value]);
  return (
    <SettingsSection id="global-shortcuts" title={t("settings.sections.shortcuts")} description={t("settings.shortcuts.description")}>
      <div className="flex flex-col gap-6">
        <ShortcutBlock
          id="global-shortcut"
          label={t("settings.shortcuts.primaryLabel")}
          description={t("settings.shortcuts.primaryDescription")}
          value={shortcuts.shortcut}
          inForce={inForce(shortcuts.shortcut)}
          command="morvantix --trigger"
          loading={shortcuts.isLoading}
          update={shortcuts.updateShortcut}
        />
        <ShortcutBlock
          id="global-clipboard-shortcut"
          label={t("settings.shortcuts.clipboardLabel")}
          description={t("settings.shortcuts.clipboardDescription")}
          value={shortcuts.clipboardShortcut}
          inForce={inForce(shortcuts.clipboardShortcut)}
          command="morvantix --trigger clipboard"
          loading={shortcuts.isLoadingClipboardShortcut}
          update={shortcuts.updateClipboardShortcut}
        />
      </div>
    </SettingsSection>
  );
}
