import type { ReactNode } from "react";

// A link of a rendered answer. An address the renderer dropped as unsafe
// (javascript:, data:, …) leaves only the text: a link that goes nowhere
// must not look like one.
export function MarkdownLink({ href, children }: { href?: string; children?: ReactNode }) {
  if (!href) return <span data-testid="dropped-link">{children}</span>;
  return (
    <a href={href} target="_blank" rel="noreferrer noopener">
      {children}
    </a>
  );
}
