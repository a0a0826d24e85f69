// A pull request's review state in the sidebar: a shape and a word as well as a colour, so that
// it reads without telling colours apart.
import { CircleCheck, CircleDashed, CircleStop, CircleX, Clock, Loader2 } from 'lucide-react';
import type { ReviewStatus } from '../api/types';
import { cn } from '../lib/cn';
import { statusLabel } from './logic';

const SHAPES: Record<ReviewStatus | 'none', { Icon: typeof Clock; className: string }> = {
  none: { Icon: CircleDashed, className: 'text-muted-foreground' },
  queued: { Icon: Clock, className: 'text-muted-foreground' },
  in_progress: { Icon: Loader2, className: 'animate-spin text-[#a16207] dark:text-[#f0b100]' },
  completed: { Icon: CircleCheck, className: 'text-[#15803d] dark:text-[#00c950]' },
  cancelled: { Icon: CircleStop, className: 'text-muted-foreground' },
  failed: { Icon: CircleX, className: 'text-destructive dark:text-[#ff6467]' },
};

export function StatusMark({ status }: { status: ReviewStatus | null }) {
  const { Icon, className } = SHAPES[status ?? 'none'];
  return (
    <span className="flex shrink-0 items-center gap-1 text-xs text-muted-foreground">
      <Icon
        data-status={status ?? 'queued'}
        aria-hidden
        className={cn('size-3.5 shrink-0', className)}
      />
      <span data-testid="status-word">{statusLabel(status)}</span>
    </span>
  );
}
