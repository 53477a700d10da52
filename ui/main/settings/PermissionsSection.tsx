import { CircleCheck, ShieldAlert } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useAccessibilityPermission } from "../../shared/hooks/useAccessibilityPermission.ts";
import { requestAccessibilityPermission } from "../../shared/settings/permissions.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { Spinner } from "../../shared/ui/Spinner.tsx";
import { useKeysState } from "./useDesktopInvocation.ts";

// Where the desktop's remote control carries the copy and paste keys: what
// it is for, or what the user does while there is none.
function KeyboardControlRow() {
  const { t } = useTranslation();
  const keys = useKeysState();
  if (keys === undefined || keys === "direct") return null;
  const text = keys === "desktop-grant" ? "grant" : keys;
  return (
    <div className="flex items-start gap-3">
      {keys === "desktop-grant" ? (
        <CircleCheck className="mt-0.5 size-5 shrink-0 text-success" aria-hidden />
      ) : (
        <ShieldAlert className="mt-0.5 size-5 shrink-0 text-muted-foreground" aria-hidden />
      )}
      <div className="flex flex-col gap-0.5">
        <span className="text-sm font-medium">{t("settings.permissions.remoteKeyboard.title")}</span>
        <p className="text-sm text-muted-foreground">{t(`settings.permissions.remoteKeyboard.${text}`)}</p>
      </div>
    </div>
  );
}

export function PermissionsSection() {
  return (
    <div className="flex flex-col gap-6">
      <AccessibilityRow />
      <KeyboardControlRow />
    </div>
  );
}

function AccessibilityRow() {
  const { t } = useTranslation();
  const { hasAccessibilityPermission, isLoading } = useAccessibilityPermission();
  if (isLoading)
    return (
      <div className="flex items-center gap-2 text-sm text-muted-foreground" role="status">
        <Spinner />
        {t("settings.permissions.checking")}
      </div>
    );
  const granted = hasAccessibilityPermission === true;
  return (
    <div className="flex items-center justify-between gap-6">
      <div className="flex items-start gap-3">
        {granted ? (
          <CircleCheck className="mt-0.5 size-5 shrink-0 text-success" aria-hidden />
        ) : (
          <ShieldAlert className="mt-0.5 size-5 shrink-0 text-muted-foreground" aria-hidden />
        )}
        <div className="flex flex-col gap-0.5">
          <span className="text-sm font-medium">{t("settings.permissions.accessibility.title")}</span>
          <p className="text-sm text-muted-foreground">
            {t(granted ? "settings.permissions.accessibility.granted" : "settings.permissions.accessibility.required")}
          </p>
        </div>
      </div>
      {!granted && (
        <Button
          variant="outline"
          size="sm"
          // The next check, at most a second later, shows the outcome.
          onClick={() => requestAccessibilityPermission().catch((error: unknown) => console.warn("Permission request failed:", error))}
        >
          {t("settings.permissions.accessibility.grant")}
        </Button>
      )}
    </div>
  );
}
