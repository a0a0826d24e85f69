// Syntax colours for a file's lines, from the highlighter the conversation's code blocks use
// (the same light and dark schemes). The colours are made in idle time after the lines are
// drawn (colourQueue.ts): until then, and for a language the highlighter does not know, the
// lines show plain.
import { startTransition, useEffect, useMemo, useState } from 'react';
import { colourLater, keptColours, type LineTokens } from './colourQueue';

export type { LineTokens };

/** Files with more lines than this are shown plain: colouring them would take too long. */
const MOST_LINES = 5000;

/**
 * The tokens of the first lines of `texts` (one row per line) made so far, or null. Nothing is
 * coloured while `wanted` is false (the file is far from view).
 */
export function useHighlight(
  texts: readonly string[],
  language: string,
  wanted: boolean,
): LineTokens | null {
  const colourable = texts.length > 0 && texts.length <= MOST_LINES;
  const source = useMemo(() => (colourable ? texts.join('\n') : ''), [texts, colourable]);
  const [result, setResult] = useState<{ texts: readonly string[]; tokens: LineTokens } | null>(
    null,
  );
  const known = wanted && source !== '' ? keptColours(language, source) : null;
  useEffect(() => {
    if (!wanted || !colourable || known) return;
    // Main thread, in idle time. Redrawing the lines in colour may wait for what the user does.
    const stop = colourLater(texts, language, (tokens) =>
      startTransition(() => setResult({ texts, tokens })),
    );
    return () => {
      stop();
      // A file far from view lets its colours go; the queue keeps those of whole files.
      setResult(null);
    };
  }, [texts, language, wanted, colourable, known]);
  if (!wanted || !colourable) return null;
  return known ?? (result !== null && result.texts === texts ? result.tokens : null);
}
