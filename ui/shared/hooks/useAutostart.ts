import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { disable, enable, isEnabled } from "../autostart.ts";

export const AUTOSTART_QUERY_KEY = ["autostart"] as const;

// The launch-at-login service keeps the registration; every read asks it.
export function useAutostart() {
  const client = useQueryClient();
  const query = useQuery({ queryKey: AUTOSTART_QUERY_KEY, queryFn: isEnabled });
  const reread = () => client.invalidateQueries({ queryKey: AUTOSTART_QUERY_KEY });
  const enabling = useMutation({ mutationFn: enable, onSuccess: reread });
  const disabling = useMutation({ mutationFn: disable, onSuccess: reread });
  return {
    isEnabled: query.data ?? false,
    isLoading: query.isLoading,
    enable: () => enabling.mutate(),
    isEnabling: enabling.isPending,
    disable: () => disabling.mutate(),
    isDisabling: disabling.isPending,
  };
}
