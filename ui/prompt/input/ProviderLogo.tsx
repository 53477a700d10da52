// The providers' marks for the model list's group headings: simple drawn
// glyphs of our own, inverted in the dark theme.
export function ProviderLogo({ provider }: { provider: string }) {
  if (provider !== "openai" && provider !== "openrouter") return null;
  const alt = provider === "openai" ? "OpenAI Logo" : "OpenRouter Logo";
  return (
    <svg role="img" aria-label={alt} width="16" height="16" viewBox="0 0 16 16" className="text-black dark:invert">
      <title>{alt}</title>
      {provider === "openai" ? (
        <g fill="none" stroke="currentColor" strokeWidth="1.4">
          <circle cx="8" cy="8" r="5.5" />
          <path d="M8 2.5v11M3.2 5.2l9.6 5.6M3.2 10.8l9.6-5.6" />
        </g>
      ) : (
        <g fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round">
          <path d="M2 8h4l4-4h4M6 8l4 4h4" />
        </g>
      )}
    </svg>
  );
}
