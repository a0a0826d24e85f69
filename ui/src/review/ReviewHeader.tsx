// The head of the review view: the pull request's title, the review tabs, what the review cost
// and where it ran, and the pull request's actions. Drawn again only when one of these changes,
// not at every message that streams in below it.
import { memo } from 'react';
import { ExternalLink, EyeOff, PanelLeft, RotateCw } from 'lucide-react';
import { openUrl } from '../api/backend';
import type { PullRequest, Review } from '../api/types';
import { Tip } from '../components/Tip';
import { cn } from '../lib/cn';
import { notifyFailure } from '../lib/notify';
import { ExportReviewButton } from './ExportReviewButton';
import { ReviewFigures } from './ReviewFigures';
import { ReviewTabs } from './ReviewTabs';

const outlined =
  'inline-flex h-8 items-center justify-center gap-1.5 rounded-md border bg-background text-sm shadow-xs hover:bg-accent disabled:pointer-events-none disabled:opacity-50';

export interface ReviewHeaderProps {
  pr: PullRequest;
  reviews: Review[];
  reviewId: number;
  /** A review of the pull request is queued or at work, or a follow-up streams. */
  reReviewBlocked: boolean;
  sidebarOpen: boolean;
  onToggleSidebar: () => void;
  onSelectReview: (id: number) => void;
  onIgnorePr: () => void;
  onReReview: () => void;
}

function ReviewHeaderView({
  pr,
  reviews,
  reviewId,
  reReviewBlocked,
  sidebarOpen,
  onToggleSidebar,
  onSelectReview,
  onIgnorePr,
  onReReview,
}: ReviewHeaderProps) {
  const tabbed = reviews.length > 1;
  const currentReview = reviews.find((review) => review.id === reviewId);
  return (
    <header
      className={cn(
        'flex flex-wrap items-start gap-x-3 gap-y-2 border-b py-2.5 pr-4',
        sidebarOpen ? 'pl-0' : 'pl-3',
      )}
    >
      <Tip label="Toggle Sidebar" side="bottom">
        <button
          type="button"
          aria-label="Toggle Sidebar"
          onClick={onToggleSidebar}
          className="mt-0.5 inline-flex size-7 shrink-0 items-center justify-center rounded-md hover:bg-accent"
        >
          <PanelLeft className="size-4" aria-hidden />
        </button>
      </Tip>
      <div className="flex min-w-[12rem] flex-1 flex-col gap-1.5">
        <h1 className="line-clamp-2 pt-1 text-base font-semibold break-words" title={pr.pr_title}>
          {pr.pr_title} <span className="font-normal text-muted-foreground">#{pr.pr_number}</span>
        </h1>
        {tabbed && <ReviewTabs reviews={reviews} selectedId={reviewId} onSelect={onSelectReview} />}
        {currentReview && <ReviewFigures review={currentReview} />}
        {currentReview?.checkout === 'clone' && (
          <p role="note" className="text-xs text-muted-foreground">
            This review ran in your clone as it is checked out: the pull request&apos;s own checkout
            could not be made.
          </p>
        )}
      </div>
      <div className="ml-auto flex shrink-0 items-center gap-2">
        <Tip label="Open PR on GitHub" side="bottom">
          <button
            type="button"
            aria-label="Open PR on GitHub"
            className={cn(outlined, 'w-8')}
            onClick={() =>
              openUrl(pr.pr_url).catch((error) => notifyFailure('Failed to open the PR', error))
            }
          >
            <ExternalLink className="size-4" aria-hidden />
          </button>
        </Tip>
        <ExportReviewButton reviewId={reviewId} className={cn(outlined, 'w-8')} />
        <Tip label="Ignore this PR" side="bottom">
          <button
            type="button"
            aria-label="Ignore this PR"
            className={cn(outlined, 'w-8')}
            onClick={onIgnorePr}
          >
            <EyeOff className="size-4" aria-hidden />
          </button>
        </Tip>
        <button
          type="button"
          disabled={reReviewBlocked}
          className={cn(outlined, 'px-3')}
          onClick={onReReview}
        >
          <RotateCw className="size-4" aria-hidden />
          Re-review
        </button>
      </div>
    </header>
  );
}

export const ReviewHeader = memo(ReviewHeaderView);
