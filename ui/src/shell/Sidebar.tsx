import { GitPullRequest, Plus, RefreshCw, Settings } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { refreshRepo } from '../api/backend';
import type { PullRequest, Repo, SkipReason } from '../api/types';
import { Tip } from '../components/Tip';
import { cn } from '../lib/cn';
import { lazyWhenUsed } from '../lib/lazyWhenUsed';
import { notifyFailure } from '../lib/notify';
import { DailyLimitNotice } from './DailyLimitNotice';
import { groupPullRequests } from './logic';
import { RepoPollNote } from './RepoPollNote';
import { SortControl } from './SortControl';
import { StatusMark } from './StatusMark';
import { TriageBadge } from './TriageBadge';
import { useOverflow } from './useOverflow';
import type { SidebarOverlayProps } from './SidebarOverlay';
import type { SidebarLayout } from './useSidebarLayout';

export type View = 'reviews' | 'settings';

export interface SidebarProps {
  pullRequests: PullRequest[];
  repos: Repo[];
  selectedPrId: number | null;
  onSelectPr: (pr: PullRequest) => void;
  onOpenSettings: () => void;
  /** "Add Repos": Settings, at its "Add Repository" button. */
  onAddRepos?: () => void;
  currentView: View;
  layout: SidebarLayout;
  /** The words that narrow the list (title, number, author, repository); the list is already
   * narrowed by them. */
  filter: string;
  onFilterChange: (filter: string) => void;
}

/** The filter's field, which "/" focuses. */
export const FILTER_FIELD_ID = 'pr-filter';

// How long a group's refresh spins after the core took it: the poll runs in the background, and
// what it finds reaches the lists through the core's change events.
const REFRESH_SETTLE_MS = 3000;

// The overlay's code comes when it first opens.
const SidebarOverlay = lazyWhenUsed<SidebarOverlayProps>(
  () => import('./SidebarOverlay').then((module) => module.SidebarOverlay),
  (props) => props.open,
);

export function Sidebar(props: SidebarProps) {
  const { layout } = props;
  if (layout.isNarrow) {
    // Narrow window: an 18rem overlay that slides in from the left over a dimmed page.
    return (
      <SidebarOverlay open={layout.overlayOpen} onOpenChange={layout.setOverlayOpen}>
        <SidebarContent
          {...props}
          onSelectPr={(pr) => {
            layout.setOverlayOpen(false);
            props.onSelectPr(pr);
          }}
          onOpenSettings={() => {
            layout.setOverlayOpen(false);
            props.onOpenSettings();
          }}
          onAddRepos={() => {
            layout.setOverlayOpen(false);
            (props.onAddRepos ?? props.onOpenSettings)();
          }}
        />
      </SidebarOverlay>
    );
  }

  // Wide window: a floating panel inset by 0.5rem; a gap of the same width keeps the main
  // pane beside it. Both slide (200 ms, linear) when the sidebar collapses or expands.
  return (
    <>
      <div
        aria-hidden="true"
        className="h-full shrink-0 transition-[width] duration-200 ease-linear"
        style={{ width: layout.open ? '17rem' : '0rem' }}
      />
      <aside
        data-testid="sidebar"
        data-state={layout.open ? 'expanded' : 'collapsed'}
        inert={!layout.open}
        className="fixed top-[var(--banner-h,0px)] bottom-0 left-0 z-10 flex w-[17rem] p-2 transition-transform duration-200 ease-linear"
        style={{ transform: layout.open ? 'translateX(0)' : 'translateX(-100%)' }}
      >
        <div className="flex size-full flex-col overflow-hidden rounded-lg border border-sidebar-border bg-sidebar text-sidebar-foreground shadow-sm">
          <SidebarContent {...props} />
        </div>
      </aside>
    </>
  );
}

// Up and Down on an entry select the entry above or below it and keep the focus on it.
function moveBetweenEntries(event: React.KeyboardEvent<HTMLElement>) {
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
  const entry = (event.target as HTMLElement).closest('[data-pr-id]');
  if (!entry) return;
  const entries = [...event.currentTarget.querySelectorAll<HTMLElement>('[data-pr-id]')];
  const next =
    entries[entries.indexOf(entry as HTMLElement) + (event.key === 'ArrowDown' ? 1 : -1)];
  event.preventDefault();
  if (!next) return;
  next.click();
  next.focus();
}

function SidebarContent({
  pullRequests,
  repos,
  selectedPrId,
  onSelectPr,
  onOpenSettings,
  onAddRepos,
  currentView,
  filter,
  onFilterChange,
}: SidebarProps) {
  const [refreshing, setRefreshing] = useState<Record<string, boolean>>({});
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const pending = timers.current;
    return () => {
      alive.current = false;
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const refreshGroup = (group: string) => {
    const repo = repos.find((r) => r.github_repo === group);
    if (!repo) return;
    setRefreshing((marks) => ({ ...marks, [group]: true }));
    const clear = () => {
      if (alive.current) setRefreshing((marks) => ({ ...marks, [group]: false }));
    };
    refreshRepo(repo.id).then(
      () => {
        const timer = setTimeout(() => {
          timers.current.delete(timer);
          clear();
        }, REFRESH_SETTLE_MS);
        timers.current.add(timer);
      },
      (error) => {
        clear();
        notifyFailure('Failed to refresh', error);
      },
    );
  };

  const groups = groupPullRequests(pullRequests);
  // Repositories whose polls fail show their reason under their name, also when none of their
  // pull requests is listed.
  const repoNamed = (name: string) => repos.find((repo) => repo.github_repo === name);
  const troubled = repos.filter(
    (repo) =>
      (repo.poll_error || repo.polls_resume_at) &&
      !groups.some((group) => group.name === repo.github_repo),
  );

  return (
    <>
      <div className="flex items-center gap-2 p-2">
        <div className="flex size-8 shrink-0 items-center justify-center rounded-[0.25rem] bg-sidebar-primary text-sidebar-primary-foreground">
          <GitPullRequest className="size-4" />
        </div>
        <div className="grid min-w-0 leading-tight">
          <span className="truncate text-sm font-medium">Ovelo</span>
          <span className="truncate text-xs text-muted-foreground">AI Code Review</span>
        </div>
      </div>

      <div className="px-2 pb-1">
        <input
          id={FILTER_FIELD_ID}
          type="search"
          aria-label="Filter pull requests"
          aria-keyshortcuts="/"
          placeholder="Filter  ( / )"
          value={filter}
          onChange={(event) => onFilterChange(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== 'Escape') return;
            onFilterChange('');
            event.currentTarget.blur();
          }}
          className="h-8 w-full rounded-md border border-sidebar-border bg-background px-2 text-[13px] outline-none placeholder:text-muted-foreground focus-visible:ring-2 focus-visible:ring-sidebar-ring"
        />
      </div>
      <SortControl />

      <nav
        aria-label="Pull requests"
        onKeyDown={moveBetweenEntries}
        className="min-h-0 flex-1 overflow-y-auto overflow-x-hidden px-2 py-1"
      >
        {troubled.map((repo) => (
          <section key={`repo-${repo.id}`} data-group={repo.github_repo} className="mb-2">
            <h2 className="flex h-8 items-center truncate px-2 text-xs font-medium text-muted-foreground">
              {repo.github_repo}
            </h2>
            <RepoPollNote repo={repo} className="px-2" />
          </section>
        ))}
        {groups.length === 0 && troubled.length === 0 ? (
          <p className="px-2 py-2 text-sm text-muted-foreground">
            {filter.trim() !== ''
              ? 'No pull request matches the filter.'
              : 'No review requests yet. Add repos in Settings to start monitoring.'}
          </p>
        ) : (
          groups.map((group) => (
            <section key={group.name} data-group={group.name} className="mb-2">
              <div className="group/label flex h-8 items-center px-2">
                <h2
                  className="min-w-0 flex-1 truncate text-xs font-medium text-muted-foreground"
                  title={group.name}
                >
                  {group.name}
                </h2>
                <Tip label="Refresh PRs" side="right">
                  <button
                    type="button"
                    aria-label="Refresh PRs"
                    className="rounded-md p-1 text-muted-foreground opacity-50 transition-opacity hover:bg-sidebar-accent hover:opacity-100 focus-visible:opacity-100"
                    onClick={() => refreshGroup(group.name)}
                  >
                    <RefreshCw
                      data-spinning={refreshing[group.name] ? 'true' : undefined}
                      className={cn('size-3.5', refreshing[group.name] && 'animate-spin')}
                    />
                  </button>
                </Tip>
              </div>
              {repoNamed(group.name) && (
                <RepoPollNote repo={repoNamed(group.name)!} className="px-2 pb-1" />
              )}
              <ul className="flex flex-col gap-0.5">
                {group.pullRequests.map((pr) => (
                  <li key={pr.id}>
                    <PrEntry
                      pr={pr}
                      selected={currentView === 'reviews' && pr.id === selectedPrId}
                      onSelect={() => onSelectPr(pr)}
                    />
                  </li>
                ))}
              </ul>
            </section>
          ))
        )}
      </nav>

      <DailyLimitNotice onOpenSettings={onOpenSettings} />
      <div className="flex flex-col gap-0.5 border-t border-sidebar-border p-2">
        <FooterItem
          icon={<Plus className="size-4" />}
          label="Add Repos"
          onClick={onAddRepos ?? onOpenSettings}
        />
        <FooterItem
          icon={<Settings className="size-4" />}
          label="Settings"
          active={currentView === 'settings'}
          onClick={onOpenSettings}
        />
      </div>
    </>
  );
}

function PrEntry({
  pr,
  selected,
  onSelect,
}: {
  pr: PullRequest;
  selected: boolean;
  onSelect: () => void;
}) {
  const {
    box: titleBox,
    text: titleText,
    overflows,
  } = useOverflow<HTMLSpanElement, HTMLSpanElement>();
  return (
    <button
      type="button"
      data-pr-id={pr.id}
      aria-current={selected ? 'true' : undefined}
      onClick={onSelect}
      className={cn(
        'flex w-full flex-col gap-0.5 rounded-md px-2 py-1.5 text-left outline-none hover:bg-sidebar-accent focus-visible:ring-2 focus-visible:ring-sidebar-ring',
        overflows && 'marquee-host',
        selected && 'bg-accent hover:bg-accent',
      )}
    >
      <span className="flex items-center gap-1.5">
        <StatusMark status={pr.latest_review_status} />
        <span className="sr-only">, </span>
        <span className="ml-auto text-xs text-muted-foreground">#{pr.pr_number}</span>
        {pr.skipped ? (
          <span
            data-skipped={pr.skipped}
            className="rounded-sm border border-border px-1 text-xs leading-4 text-muted-foreground"
          >
            {SKIP_MARKS[pr.skipped]}
          </span>
        ) : null}
      </span>
      <span
        ref={titleBox}
        data-overflows={overflows ? 'true' : undefined}
        title={overflows ? pr.pr_title : undefined}
        className="block w-full overflow-hidden text-sm font-medium"
      >
        <span ref={titleText} className="marquee-text">
          {pr.pr_title}
        </span>
      </span>
      {pr.author_handle ? (
        <span className="truncate text-xs opacity-80">@{pr.author_handle}</span>
      ) : null}
      <TriageBadge prId={pr.id} />
    </button>
  );
}

// The quiet mark of a pull request whose current head Ovelo left to the user.
const SKIP_MARKS: Record<SkipReason, string> = {
  manual: 'not reviewed',
  draft: 'draft',
  bot: 'bot',
  title: 'skipped',
};

function FooterItem({
  icon,
  label,
  active = false,
  onClick,
}: {
  icon: React.ReactNode;
  label: string;
  active?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-current={active ? 'page' : undefined}
      onClick={onClick}
      className={cn(
        'flex h-8 w-full items-center gap-2 rounded-md px-2 text-sm outline-none hover:bg-sidebar-accent focus-visible:ring-2 focus-visible:ring-sidebar-ring',
        active && 'bg-accent font-medium hover:bg-accent',
      )}
    >
      {icon}
      <span>{label}</span>
    </button>
  );
}
