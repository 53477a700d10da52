import { useTranslation } from "react-i18next";
import { STATISTICS_PERIODS, type StatisticsPeriod } from "../../shared/hooks/statistics.ts";
import { Tabs, TabsList, TabsTrigger } from "../../shared/ui/Tabs.tsx";

export function PeriodSelect({ value, onChange }: { value: StatisticsPeriod; onChange: (period: StatisticsPeriod) => void }) {
  const { t } = useTranslation();
  return (
    <Tabs value={value} onValueChange={(next) => onChange(next as StatisticsPeriod)}>
      <TabsList>
        {STATISTICS_PERIODS.map((period) => (
          <TabsTrigger key={period} value={period}>
            {t(`statistics.period.${period}`)}
          </TabsTrigger>
        ))}
      </TabsList>
    </Tabs>
  );
}
