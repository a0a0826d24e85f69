// Placeholder until the review conversation view lands: shows which review is selected.
import { PanelLeft } from 'lucide-react';
import type { PullRequest } from '../api/types';

export interface ReviewViewProps {
  pr: PullRequest;
  reviewId: number;
  onReReview: (model: string | null) => void;
  onSelectReview: (id: number) => void;
  onIgnorePr: () => void;
  sidebarOpen: boolean;
  onToggleSidebar: () => void;
}

export function ReviewView({ pr, reviewId, onIgnorePr, onReReview, onToggleSidebar }: ReviewViewProps) {
  return (
    <div className="flex h-full flex-col">
      <header className="flex items-center gap-2 border-b px-4 py-2">
        <button
          type="button"
          aria-label="Toggle Sidebar"
          className="rounded-md p-1.5 hover:bg-accent"
          onClick={onToggleSidebar}
        >
          <PanelLeft className="size-4" />
        </button>
        <span className="truncate text-sm font-medium">
          #{pr.pr_number} {pr.pr_title}
        </span>
        <div className="ml-auto flex gap-2">
          <button type="button" className="rounded-md border px-2 py-1 text-xs" onClick={() => onReReview(null)}>
            Re-review
          </button>
          <button type="button" aria-label="Ignore this PR" className="rounded-md border px-2 py-1 text-xs" onClick={onIgnorePr}>
            Ignore
          </button>
        </div>
      </header>
      <div className="p-4 text-sm text-muted-foreground">Review {reviewId}</div>
    </div>
  );
}
