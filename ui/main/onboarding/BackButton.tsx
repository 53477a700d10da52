import { ChevronLeft } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../shared/ui/Button.tsx";

export function BackButton({ onClick, disabled }: { onClick: () => void; disabled?: boolean }) {
  const { t } = useTranslation();
  return (
    <Button variant="ghost" size="sm" className="fixed top-14 left-4 z-50" onClick={onClick} disabled={disabled}>
      <ChevronLeft aria-hidden />
      {t("common.back")}
    </Button>
  );
}
