import { useQuery } from "@tanstack/react-query";
import { checkAccessibilityPermission } from "../settings/permissions.ts";

export const ACCESSIBILITY_QUERY_KEY = ["permissions", "accessibility"] as const;
const checkEveryMs = 1000;

// Asked again every second while a view that uses it is shown.
export function useAccessibilityPermission() {
  const query = useQuery({
    queryKey: ACCESSIBILITY_QUERY_KEY,
    queryFn: checkAccessibilityPermission,
    refetchInterval: checkEveryMs,
  });
  return { hasAccessibilityPermission: query.data, isLoading: query.isLoading };
}
