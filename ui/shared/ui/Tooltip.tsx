// Tooltips over Radix: shown on hover and keyboard focus, named to assistive
// technology as the trigger's description. A Tooltip outside a TooltipProvider
// brings its own, so one provider per page is a choice (shared delays), not a must.
import * as TooltipPrimitive from "@radix-ui/react-tooltip";
import { createContext, useContext, type ComponentProps } from "react";
import { cn } from "../cn.ts";

const ProvidedContext = createContext(false);

export function TooltipProvider({ delayDuration = 300, ...props }: ComponentProps<typeof TooltipPrimitive.Provider>) {
  return (
    <ProvidedContext value={true}>
      <TooltipPrimitive.Provider delayDuration={delayDuration} {...props} />
    </ProvidedContext>
  );
}

export function Tooltip(props: ComponentProps<typeof TooltipPrimitive.Root>) {
  const provided = useContext(ProvidedContext);
  const root = <TooltipPrimitive.Root {...props} />;
  return provided ? root : <TooltipProvider>{root}</TooltipProvider>;
}

export const TooltipTrigger = TooltipPrimitive.Trigger;

export function TooltipContent({ className, sideOffset = 6, children, ...props }: ComponentProps<typeof TooltipPrimitive.Content>) {
  return (
    <TooltipPrimitive.Portal>
      <TooltipPrimitive.Content
        sideOffset={sideOffset}
        className={cn(
          "z-50 w-fit max-w-xs rounded-md bg-foreground px-2.5 py-1.5 text-xs text-background text-balance shadow-md",
          "data-[state=delayed-open]:animate-fade-in data-[state=instant-open]:animate-fade-in data-[state=closed]:animate-fade-out",
          className,
        )}
        {...props}
      >
        {children}
      </TooltipPrimitive.Content>
    </TooltipPrimitive.Portal>
  );
}
