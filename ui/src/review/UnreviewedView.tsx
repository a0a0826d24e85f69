// A pull request that has no review yet: its title, why Ovelo left it to the user (a draft, a
// bot's, the repository reviewed on request), and a "Review" button (also the key r).
import { PanelLeft, Play } from 'lucide-react';
import type { PullRequest, SkipReason } from '../api/types';
import { Tip } from '../components/Tip';
import { cn } from '../lib/cn';
import { useShortcuts } from '../lib/useShortcuts';

const REASONS: Record<SkipReason, string> = {
  manual: 'Its repository is reviewed on request.',
  draft: 'It is a draft: drafts are reviewed on request.',
  bot: 'It was opened by a bot: such pull requests are reviewed on request.',
  title: 'Its title asks for no review.',
};

export interface UnreviewedViewProps {
  pr: PullRequest;
  /** A review was asked for and is being created. */
  starting: boolean;
  onReview: () => void;
  sidebarOpen: boolean;
  onToggleSidebar: () => void;
}

export function UnreviewedView({
  pr,
  starting,
  onReview,
  sidebarOpen,
  onToggleSidebar,
}: UnreviewedViewProps) {
  useShortcuts({
    r: () => {
      if (starting) return false;
      onReview();
    },
  });
  return (
    <div className="flex h-full min-h-0 flex-col">
      <header
        className={cn('flex items-start gap-3 border-b py-2.5 pr-4', sidebarOpen ? 'pl-0' : 'pl-3')}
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
        <h1 className="min-w-0 flex-1 truncate pt-1 text-base font-semibold" title={pr.pr_title}>
          {pr.pr_title} <span className="font-normal text-muted-foreground">#{pr.pr_number}</span>
        </h1>
      </header>
      <div className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center text-sm">
        <p className="font-medium">Not reviewed yet</p>
        {pr.skipped && <p className="text-muted-foreground">{REASONS[pr.skipped]}</p>}
        <button
          type="button"
          aria-keyshortcuts="r"
          disabled={starting}
          onClick={onReview}
          className="inline-flex h-9 items-center gap-2 rounded-md bg-primary px-4 text-sm font-medium text-primary-foreground hover:opacity-90 disabled:opacity-50"
        >
          <Play className="size-4" aria-hidden />
          Review
        </button>
        <p className="text-xs text-muted-foreground">or press r</p>
      </div>
    </div>
  );
}
