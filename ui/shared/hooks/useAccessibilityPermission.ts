import { useQuery } from "@tanstack/react-query";
import { type as osType } from "../os.ts";
import { checkAccessibilityPermission } from "../settings/permissions.ts";

export const ACCESSIBILITY_QUERY_KEY = ["permissions", "accessibility"] as const;
export const CHECK_EVERY_MS = 1000;

// Only macOS takes the permission back; elsewhere the service grants it for good.
const grantsForGood = () => osType() !== "macos";

// Asked again every second while a view that uses it is shown, until it is
// granted where a grant cannot be withdrawn.
export function useAccessibilityPermission() {
  const query = useQuery({
    queryKey: ACCESSIBILITY_QUERY_KEY,
    queryFn: checkAccessibilityPermission,
    refetchInterval: (current) => (current.state.data === true && grantsForGood() ? false : CHECK_EVERY_MS),
  });
  return { hasAccessibilityPermission: query.data, isLoading: query.isLoading };
}
