// Syntax colours for a file's lines, from the highlighter the conversation's code blocks use
// (the same light and dark schemes). The colours come after the first paint: until then, and
// for a language the highlighter does not know, the lines show plain.
import { useEffect, useState } from 'react';
import { code, type HighlightOptions, type HighlightResult } from '@streamdown/code';
import { CODE_THEMES } from '../markdown/codeThemes';

export type LineTokens = HighlightResult['tokens'];

/** Files with more lines than this are shown plain: colouring them would hold the page up. */
const MOST_LINES = 5000;

/** The tokens of each line of `texts` (one row per line), or null while there are none. */
export function useHighlight(texts: readonly string[], language: string): LineTokens | null {
  const [result, setResult] = useState<{ source: string; tokens: LineTokens } | null>(null);
  const source = texts.length > MOST_LINES ? '' : texts.join('\n');
  useEffect(() => {
    if (source === '') return;
    let current = true;
    const done = (answer: HighlightResult) => {
      if (current) setResult({ source, tokens: answer.tokens });
    };
    const ready = code.highlight(
      { code: source, language: language as HighlightOptions['language'], themes: CODE_THEMES },
      done,
    );
    if (ready) done(ready);
    return () => {
      current = false;
    };
  }, [source, language]);
  return result !== null && result.source === source ? result.tokens : null;
}
