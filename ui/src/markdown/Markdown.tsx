// Markdown display. The renderer (streamdown with its code, math and diagram
// plugins) is loaded on first use so that it stays out of the first paint;
// until it is there the text shows as plain text.
import { lazy, Suspense } from 'react';
import { cn } from '../lib/cn';

const MarkdownRenderer = lazy(() => import('./MarkdownRenderer'));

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
