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
    // Clear of the drag strip when a jump puts the card at the top.
    <Card id={id} className={cn("scroll-mt-16", destructive && "border-destructive/40")}>
      <CardHeader className="border-b">
        <CardTitle className={cn(destructive && "text-destructive")}>{title}</CardTitle>
        <CardDescription>{description}</CardDescription>
      </CardHeader>
      <CardContent>{children}</CardContent>
    </Card>
  );
}
