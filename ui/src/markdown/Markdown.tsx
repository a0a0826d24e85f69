// Markdown display. The renderer (streamdown with its code, math and diagram
// plugins) is loaded on first use so that it stays out of the first paint;
// until it is there the text shows as plain text.
import { lazy, Suspense } from 'react';
import { cn } from '../lib/cn';

let loading: Promise<typeof import('./MarkdownRenderer')> | null = null;
function loadRenderer() {
  loading ??= import('./MarkdownRenderer').catch((error: unknown) => {
    loading = null; // the next answer drawn asks again
    throw error;
  });
  return loading;
}

const MarkdownRenderer = lazy(loadRenderer);

/** Fetches the renderer right after the first paint, so that an answer drawn later does not
 * depend on the connection (in browser mode it can be lost for a while). */
export function preloadMarkdown(): void {
  setTimeout(() => void loadRenderer().catch(() => {}), 0);
}

export interface MarkdownProps {
  text: string;
  /** True while the text is still growing: unterminated syntax is drawn as if closed. */
  streaming?: boolean;
  className?: string;
}

export function Markdown({ text, streaming = false, className }: MarkdownProps) {
  return (
    <Suspense
      fallback={<div className={cn('whitespace-pre-wrap break-words', className)}>{text}</div>}
    >
      <MarkdownRenderer text={text} streaming={streaming} className={className} />
    </Suspense>
  );
}
