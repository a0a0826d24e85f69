// What the conversation says after its last answer: the reviewer at work on a question, why a
// review stopped ("Stopped by you"), or why it failed, with a way to review again.
import { Loader2, RotateCw } from 'lucide-react';
import type { Review } from '../api/types';

export function WorkingNote() {
  return (
    <div
      role="status"
      data-testid="working-note"
      className="flex items-center gap-2 text-sm text-muted-foreground"
    >
      <Loader2 className="size-4 animate-spin" aria-hidden />
      Claude is working on your question...
    </div>
  );
}

export interface ReviewEndNoteProps {
  review: Review;
  /** The reason is the last thing the conversation shows already (the reviewer's own words). */
  saidAbove?: boolean;
  reReviewBlocked: boolean;
  onReReview: () => void;
}

export function ReviewEndNote({
  review,
  saidAbove = false,
  reReviewBlocked,
  onReReview,
}: ReviewEndNoteProps) {
  if (review.status === 'cancelled') {
    return (
      <p
        role="note"
        data-testid="review-stopped"
        className="rounded-md border border-border bg-muted/40 px-3 py-2 text-sm text-muted-foreground"
      >
        {review.error || 'Stopped'}
      </p>
    );
  }
  if (review.status !== 'failed') return null;
  return (
    <div
      role="note"
      data-testid="review-failure"
      className="flex flex-wrap items-center gap-3 rounded-md border border-destructive/40 px-3 py-2 text-sm"
    >
      <span className="min-w-0 flex-1 text-destructive">
        {review.error && !saidAbove ? review.error : 'The review failed'}
      </span>
      <button
        type="button"
        disabled={reReviewBlocked}
        onClick={onReReview}
        className="inline-flex h-8 items-center gap-1.5 rounded-md border bg-background px-3 text-sm shadow-xs hover:bg-accent disabled:pointer-events-none disabled:opacity-50"
      >
        <RotateCw className="size-4" aria-hidden />
        Review again
      </button>
    </div>
  );
}
