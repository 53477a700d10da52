import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../shared/query-client.ts";
import { ThemeProvider } from "../shared/settings/ThemeProvider.tsx";
import { TooltipProvider } from "../shared/ui/Tooltip.tsx";
import { PromptWindow } from "./PromptWindow.tsx";

// The window's one query cache, for the lifetime of the page.
const queryClient = createQueryClient();

export function PromptRoot() {
  return (
    <QueryClientProvider client={queryClient}>
      <ThemeProvider>
        <TooltipProvider delayDuration={300}>
          <PromptWindow />
        </TooltipProvider>
      </ThemeProvider>
    </QueryClientProvider>
  );
}
