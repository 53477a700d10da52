import { useTranslation } from "react-i18next";
import { STATISTICS_PERIODS, type StatisticsPeriod } from "../../shared/hooks/statistics.ts";
import { Tabs, TabsList, TabsTrigger } from "../../shared/ui/Tabs.tsx";

// Four tabs in one row; in a column narrower than 40rem (the page is its container)
// two rows of two across the column, as one row would run off it in German.
export function PeriodSelect({ value, onChange }: { value: StatisticsPeriod; onChange: (period: StatisticsPeriod) => void }) {
  const { t } = useTranslation();
  return (
    <Tabs value={value} onValueChange={(next) => onChange(next as StatisticsPeriod)} className="@max-[40rem]:w-full">
      <TabsList className="@max-[40rem]:grid @max-[40rem]:w-full @max-[40rem]:grid-cols-2">
        {STATISTICS_PERIODS.map((period) => (
          <TabsTrigger key={period} value={period}>
            {t(`statistics.period.${period}`)}
          </TabsTrigger>
        ))}
      </TabsList>
    </Tabs>
  );
}
