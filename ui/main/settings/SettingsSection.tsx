import type { ReactNode } from "react";
import { cn } from "../../shared/cn.ts";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../shared/ui/Card.tsx";

// One card of the settings page: a header with title and description, then the body.
export function SettingsSection({
  id,
  title,
  description,
  destructive = false,
  children,
}: {
  id?: string;
  title: ReactNode;
  description: ReactNode;
  destructive?: boolean;
  children: ReactNode;
}) {
  return (
    <Card id={id} className={cn(destructive && "border-destructive/40")}>
      <CardHeader className="border-b">
        <CardTitle className={cn(destructive && "text-destructive")}>{title}</CardTitle>
        <CardDescription>{description}</CardDescription>
      </CardHeader>
      <CardContent>{children}</CardContent>
    </Card>
  );
}
