// Shortening text for display without splitting a character: a character is a
// grapheme cluster (an emoji with its modifiers, a letter with its accents)
// where the platform segments text, else at least a whole code point.

const platformGraphemes: Intl.Segmenter | null =
  typeof Intl !== "undefined" && typeof Intl.Segmenter === "function" ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;

// The first `max` characters of the text, the whole text when it has no more.
// `graphemes` null counts code points (what a platform without a segmenter gets).
export function leadingCharacters(text: string, max: number, graphemes: Intl.Segmenter | null = platformGraphemes): string {
  // A text no longer in code units than the limit has no more characters either.
  if (text.length <= max) return text;
  let end = 0;
  let count = 0;
  const pieces: Iterable<string | Intl.SegmentData> = graphemes ? graphemes.segment(text) : text;
  for (const piece of pieces) {
    if (count === max) return text.slice(0, end);
    end += typeof piece === "string" ? piece.length : piece.segment.length;
    count++;
  }
  return text;
}

// The text when it has at most `max` characters, else its first `max` characters and "...".
export function truncateText(text: string, max: number, graphemes: Intl.Segmenter | null = platformGraphemes): string {
  const head = leadingCharacters(text, max, graphemes);
  return head === text ? text : `${head}...`;
}

// A name put into a sentence, kept apart from the text around it: a
// bidirectional override in the name (or a name in a right-to-left script)
// turns nothing of the sentence.
export function isolated(name: string): string {
  return `\u2068${name}\u2069`;
}
