// The tabs of a pull request's reviews, one per run. They are one tab stop: the arrow keys, Home
// and End move the focus among them and select the review focused, whose conversation the panel
// below shows.
import type { Review } from '../api/types';
import { cn } from '../lib/cn';
import { useRovingFocus } from '../lib/rovingFocus';

/** The id of the panel the tabs control: the review's conversation. */
export const REVIEW_PANEL_ID = 'review-panel';

/** The id of a review's tab, which names the panel while that review is shown. */
export function reviewTabId(reviewId: number): string {
  return `review-tab-${reviewId}`;
}

export interface ReviewTabsProps {
  reviews: readonly Review[];
  selectedId: number;
  onSelect: (id: number) => void;
}

export function ReviewTabs({ reviews, selectedId, onSelect }: ReviewTabsProps) {
  // With no tab selected (the list not yet read again), the first one holds the tab stop.
  const selectedIndex = Math.max(
    0,
    reviews.findIndex((review) => review.id === selectedId),
  );
  const { member, onKeyDown } = useRovingFocus(
    reviews.length,
    selectedIndex,
    (index) => onSelect(reviews[index].id),
    'horizontal',
  );

  return (
    <div className="flex flex-wrap gap-1" role="tablist" aria-label="Reviews" onKeyDown={onKeyDown}>
      {reviews.map((review, index) => {
        const selected = review.id === selectedId;
        return (
          <button
            key={review.id}
            ref={member(index)}
            type="button"
            role="tab"
            id={reviewTabId(review.id)}
            aria-selected={selected}
            aria-controls={REVIEW_PANEL_ID}
            tabIndex={index === selectedIndex ? 0 : -1}
            onClick={() => onSelect(review.id)}
            className={cn(
              'h-6 rounded-md px-2 text-xs outline-none focus-visible:ring-2 focus-visible:ring-ring',
              selected
                ? 'bg-primary text-primary-foreground'
                : 'border text-muted-foreground hover:bg-accent hover:text-foreground',
            )}
          >
            Review {index + 1}
          </button>
        );
      })}
    </div>
  );
}
