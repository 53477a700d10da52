import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { formatGrouped } from "./format.ts";

export interface StatCardProps {
  title: ReactNode;
  value: number | string;
  subtitle?: ReactNode;
  icon: LucideIcon;
}

export function StatCard({ title, value, subtitle, icon: Icon }: StatCardProps) {
  return (
    <div className="flex flex-col gap-1 rounded-lg border bg-card p-4 text-card-foreground">
      <div className="flex items-center gap-2 text-sm font-medium text-muted-foreground">
        <Icon className="size-4" aria-hidden />
        {title}
      </div>
      <div className="text-2xl font-semibold" data-testid="stat-value">
        {typeof value === "number" ? formatGrouped(value) : value}
      </div>
      {subtitle && <div className="text-xs text-muted-foreground">{subtitle}</div>}
    </div>
  );
}
