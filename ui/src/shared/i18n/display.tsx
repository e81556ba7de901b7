import type { ReactNode } from "react";

// French sets a space before a colon ("galeries locales : ..."). Where a line breaks
// there the colon would start the next line alone, so the word before it and the
// colon are kept in one span that does not wrap; the characters stay as they are.
const WORD_AND_COLON = /(\S+ :)/;

export function keepColons(text: string): ReactNode {
  const parts = text.split(WORD_AND_COLON);
  if (parts.length === 1) return text;
  return parts.map((part, i) =>
    i % 2 === 1 ? (
      <span key={i} className="whitespace-nowrap">
        {part}
      </span>
    ) : (
      part
    ),
  );
}
