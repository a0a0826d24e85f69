// What the shown review cost and did, quietly under its heading; the tool calls the reviewer
// was refused open below it on request.
import type { Review } from '../api/types';
import { figureLine, refusedLine } from './figures';

export function ReviewFigures({ review }: { review: Review }) {
  const line = figureLine(review);
  const refused = review.refused_calls ?? [];
  const refusedCount = review.refused_tool_calls ?? refused.length;
  if (!line && refusedCount === 0) return null;
  return (
    <div
      data-testid="review-figures"
      className="flex flex-wrap items-baseline gap-x-2 text-xs text-muted-foreground"
    >
      {line && <span>{line}</span>}
      {refusedCount > 0 && (
        <details className="group">
          <summary className="cursor-pointer list-none underline decoration-dotted underline-offset-2 hover:text-foreground">
            {line && <span aria-hidden>· </span>}
            {refusedLine(refusedCount)}
          </summary>
          {refused.length > 0 && (
            <ul className="mt-1 flex flex-col gap-0.5 font-mono text-[11px]">
              {refused.map((call, index) => (
                <li key={index} className="break-all">
                  {call}
                </li>
              ))}
            </ul>
          )}
        </details>
      )}
    </div>
  );
}
