// A finding shown in the Changes view, under its line or at the top of its file: its
// severity, title and text, the resolved tick, copy and post.
import { Check, Copy, Send } from 'lucide-react';
import { Tip } from '../components/Tip';
import { cn } from '../lib/cn';
import { SeverityBadge } from '../findings/FindingsPanel';
import { findingKey, type Finding } from '../findings/findings';
import { findingLocation } from '../findings/findingText';

const SEVERITY_EDGE = {
  HIGH: 'border-l-destructive',
  MEDIUM: 'border-l-[#d08700] dark:border-l-[#f0b100]',
  LOW: 'border-l-border',
} as const;

const iconButton =
  'inline-flex size-6 items-center justify-center rounded-md text-muted-foreground outline-none hover:bg-accent hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring';

export interface FindingCardProps {
  finding: Finding;
  resolved: boolean;
  /** Ticking is possible once the review has ended. */
  onToggle: (() => void) | null;
  onCopy: () => void;
  /** Posting it alone; null where the pull request is not on GitHub. */
  onPost: (() => void) | null;
}

export function FindingCard({ finding, resolved, onToggle, onCopy, onPost }: FindingCardProps) {
  const name = `${finding.title}, ${finding.severity.toLowerCase()} severity${
    finding.file ? `, ${findingLocation(finding)}` : ''
  }`;
  return (
    <div
      data-testid="diff-finding"
      data-finding-key={findingKey(finding)}
      className={cn(
        'my-1 flex items-start gap-3 rounded-md border border-l-4 bg-card px-3 py-2 font-sans text-card-foreground',
        SEVERITY_EDGE[finding.severity],
        resolved && 'opacity-60',
      )}
    >
      <button
        type="button"
        role="checkbox"
        aria-checked={resolved}
        aria-label={name}
        disabled={onToggle === null}
        onClick={onToggle ?? undefined}
        className="mt-0.5 rounded-[4px] outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50"
      >
        <span
          aria-hidden
          className={cn(
            'flex size-4 items-center justify-center rounded-[4px] border border-input',
            resolved && 'border-primary bg-primary text-primary-foreground',
          )}
        >
          {resolved && <Check className="size-3" strokeWidth={3} />}
        </span>
      </button>
      <span className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className="flex flex-wrap items-center gap-2">
          <span className={cn('text-sm font-medium', resolved && 'line-through')}>
            {finding.title}
          </span>
          <SeverityBadge severity={finding.severity} />
          <span className="ml-auto flex items-center gap-0.5">
            <Tip label="Copy">
              <button type="button" aria-label="Copy" className={iconButton} onClick={onCopy}>
                <Copy className="size-3.5" aria-hidden />
              </button>
            </Tip>
            {onPost && (
              <Tip label="Post to GitHub">
                <button type="button" aria-label="Post" className={iconButton} onClick={onPost}>
                  <Send className="size-3.5" aria-hidden />
                </button>
              </Tip>
            )}
          </span>
        </span>
        {finding.description && (
          <span className="text-xs whitespace-pre-wrap text-muted-foreground">
            {finding.description}
          </span>
        )}
      </span>
    </div>
  );
}
