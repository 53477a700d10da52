// The providers' marks, drawn dark on a transparent ground and carried in the
// page code as data images (the pages' policy admits data: images), inverted
// while the dark theme is on.
import { cn } from "../cn.ts";

const svg = (body: string) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" ${body}</svg>`)}`;

// Six interlinked rounded links turned by 60 degrees around the centre.
const openAiMark = svg(
  `viewBox="-12 -12 24 24"><g fill="none" stroke="#0d0d0d" stroke-width="1.7">` +
    [0, 60, 120, 180, 240, 300]
      .map((angle) => `<rect x="2" y="-10" width="6" height="12" rx="3" transform="rotate(${angle})"/>`)
      .join("") +
    `</g>`,
);

// One line that forks into two routes, each ending in an arrowhead.
const openRouterMark = svg(
  `viewBox="0 0 24 24"><g fill="none" stroke="#0d0d0d" stroke-width="2.2" stroke-linecap="round">` +
    `<path d="M1.5 12h3c3.6 0 4.6-6.5 9.6-6.5H18"/><path d="M4.5 12c3.6 0 4.6 6.5 9.6 6.5H18"/></g>` +
    `<g fill="#0d0d0d"><path d="M17 1.8l6 3.7-6 3.7z"/><path d="M17 14.8l6 3.7-6 3.7z"/></g>`,
);

const LOGOS: Record<string, { src: string; alt: string }> = {
  openai: { src: openAiMark, alt: "OpenAI Logo" },
  openrouter: { src: openRouterMark, alt: "OpenRouter Logo" },
};

// Nothing for a provider without a mark. Beside the provider's written name the
// mark is `decorative`: a screen reader then reads the name once, not "OpenAI Logo OpenAI".
export function ProviderLogo({ provider, className, decorative = false }: { provider: string; className?: string; decorative?: boolean }) {
  const logo = Object.hasOwn(LOGOS, provider) ? LOGOS[provider] : undefined;
  if (!logo) return null;
  return (
    <img
      src={logo.src}
      alt={decorative ? "" : logo.alt}
      aria-hidden={decorative || undefined}
      width={16}
      height={16}
      draggable={false}
      className={cn("size-4 shrink-0 dark:invert", className)}
    />
  );
}
