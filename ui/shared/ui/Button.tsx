import type { ComponentProps } from "react";
import { cn } from "../cn.ts";

export type ButtonVariant = "default" | "outline" | "secondary" | "destructive" | "ghost";
export type ButtonSize = "default" | "sm" | "icon";

const base =
  "inline-flex shrink-0 select-none items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium " +
  "transition-[color,background-color,border-color,box-shadow] outline-none cursor-default " +
  "focus-visible:ring-[3px] focus-visible:ring-ring/40 disabled:pointer-events-none disabled:opacity-50 " +
  "[&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4";

const variants: Record<ButtonVariant, string> = {
  default: "bg-primary text-primary-foreground shadow-xs hover:bg-primary/88",
  outline:
    "border border-input bg-background shadow-xs hover:bg-accent hover:text-accent-foreground dark:bg-input/20 dark:hover:bg-input/40",
  secondary: "bg-secondary text-secondary-foreground hover:bg-secondary/75 dark:hover:bg-secondary/80",
  destructive: "bg-destructive text-destructive-foreground shadow-xs hover:bg-destructive/90 focus-visible:ring-destructive/40",
  ghost: "hover:bg-accent hover:text-accent-foreground",
};

const sizes: Record<ButtonSize, string> = {
  default: "h-9 px-4",
  sm: "h-8 gap-1.5 px-3 text-[13px]",
  icon: "size-9",
};

// The button look for elements that are not buttons (a link, a label).
export function buttonClasses({
  variant = "default",
  size = "default",
  className,
}: { variant?: ButtonVariant; size?: ButtonSize; className?: string } = {}): string {
  return cn(base, variants[variant], sizes[size], className);
}

export interface ButtonProps extends ComponentProps<"button"> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

export function Button({ variant, size, className, ...props }: ButtonProps) {
  return <button data-variant={variant ?? "default"} className={buttonClasses({ variant, size, className })} {...props} />;
}
