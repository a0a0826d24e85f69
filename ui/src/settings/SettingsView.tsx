import { ChevronRight, CircleAlert, Loader2, Plus, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  addRepo,
  errorText,
  listRepos,
  onReposChanged,
  openDirectoryPicker,
  removeRepo,
} from '../api/backend';
import type { Repo } from '../api/types';
import { cn } from '../lib/cn';
import { notifyFailure, notifyUndoable } from '../lib/notify';
import { useSubscription } from '../lib/useSubscription';
import { RepoPollNote } from '../shell/RepoPollNote';
import { RepoPolicyPanel } from './RepoPolicyPanel';
import { ReviewerAccessSection } from './ReviewerAccessSection';
import { ReviewsAtOnceSection } from './ReviewsAtOnceSection';
import { SpendingSection } from './SpendingSection';
import { SpendingLimitSection } from './SpendingLimitSection';
import { IgnoredPrsSection } from './IgnoredPrsSection';
import { NotificationsSection } from './NotificationsSection';
import { StartAtLoginSection } from './StartAtLoginSection';
import { StorageSection } from './StorageSection';
import { ThemeChoice } from './ThemeChoice';

const PENDING_MS = 5000;

export interface SettingsViewProps {
  toolbar?: React.ReactNode;
  /** Grows at each press of the sidebar's "Add Repos": the view then brings its "Add
   * Repository" button into view and focuses it. */
  addRepoAsked?: number;
}

export function SettingsView({ toolbar, addRepoAsked = 0 }: SettingsViewProps) {
  const addButton = useRef<HTMLButtonElement>(null);
  const content = useRef<HTMLDivElement>(null);
  // The sections above the button fill in as their settings arrive: the button is kept in view
  // while they grow, until the user scrolls or presses a key.
  useEffect(() => {
    const button = addButton.current;
    if (addRepoAsked === 0 || !button) return;
    const bring = () => button.scrollIntoView?.({ block: 'center' });
    bring();
    button.focus({ preventScroll: true });
    const area = content.current;
    if (!area || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(bring);
    observer.observe(area);
    const stop = () => observer.disconnect();
    const scroller = area.parentElement;
    scroller?.addEventListener('wheel', stop, { once: true, passive: true });
    scroller?.addEventListener('keydown', stop, { once: true });
    scroller?.addEventListener('pointerdown', stop, { once: true });
    return () => {
      stop();
      scroller?.removeEventListener('wheel', stop);
      scroller?.removeEventListener('keydown', stop);
      scroller?.removeEventListener('pointerdown', stop);
    };
  }, [addRepoAsked]);
  const [repos, setRepos] = useState<Repo[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState<Set<number>>(() => new Set());
  const alive = useRef(true);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  // Replaces the repositories.
  const loads = useRef(0);
  const loadRepos = useCallback(async () => {
    // Loads overlap (an addition, a removal, the timer): only the newest one's answer is shown,
    // so that an older answer cannot bring back a row removed since.
    const load = ++loads.current;
    const current = () => alive.current && load === loads.current;
    try {
      const list = await listRepos();
      if (!current()) return;
      setRepos(list);
    } catch (e) {
      notifyFailure('Failed to load repos', e, { id: 'load-repos' });
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    const pendingTimers = timers.current;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- loadRepos sets state only after awaiting the backend
    void loadRepos();
    return () => {
      alive.current = false;
      for (const timer of pendingTimers) clearTimeout(timer);
      pendingTimers.clear();
    };
  }, [loadRepos]);

  // A repository's poll failing or recovering changes what its row says.
  useSubscription(() => onReposChanged(() => void loadRepos()), [loadRepos]);

  const onAdd = async () => {
    setError(null);
    // The picker that can stay open (browser mode's dialog) adds the path itself and keeps it
    // on screen, with what is wrong, when the core refuses it; the desktop's own picker closes
    // first, and the refusal shows below the list.
    let added: Repo | null = null;
    const tryAdd = async (path: string): Promise<string | null> => {
      try {
        added = await addRepo(path);
        return null;
      } catch (e) {
        return errorText(e);
      }
    };
    let path: string | null;
    try {
      path = await openDirectoryPicker(tryAdd);
    } catch (e) {
      if (alive.current) setError(errorText(e));
      return;
    }
    if (path === null) return;
    if (added === null) {
      const wrong = await tryAdd(path);
      if (wrong !== null) {
        if (alive.current) setError(wrong);
        return;
      }
    }
    const repo = added as Repo | null;
    if (!alive.current || repo === null) return;
    // The first poll of the new repository runs in the background; show a spinner in place
    // of its remove button meanwhile.
    setPending((ids) => new Set(ids).add(repo.id));
    void loadRepos();
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      void loadRepos();
      setPending((ids) => {
        const next = new Set(ids);
        next.delete(repo.id);
        return next;
      });
    }, PENDING_MS);
    timers.current.add(timer);
  };

  // Removing only makes the repository inactive; adding its folder again makes the same
  // repository active again, with its pull requests, reviews and policy.
  const onRemove = (repo: Repo) => {
    removeRepo(repo.id).then(
      () => {
        notifyUndoable(
          `Removed ${repo.github_repo}`,
          () => addRepo(repo.local_path),
          () => void loadRepos(),
        );
        return loadRepos();
      },
      (e) => notifyFailure('Failed to remove repo', e),
    );
  };

  return (
    <div className="h-full overflow-y-auto">
      {toolbar}
      <div ref={content} className="flex max-w-[36rem] flex-col gap-8 p-6">
        <section className="flex flex-col">
          <h2 className="text-lg font-semibold">Appearance</h2>
          <p className="text-sm text-muted-foreground">Choose how the app looks.</p>
          <ThemeChoice />
        </section>

        <hr className="border-0 border-t border-border" />

        <ReviewerAccessSection />

        <hr className="border-0 border-t border-border" />

        <ReviewsAtOnceSection />

        <hr className="border-0 border-t border-border" />

        <StartAtLoginSection />

        <hr className="border-0 border-t border-border" />

        <NotificationsSection />

        <hr className="border-0 border-t border-border" />

        <SpendingSection />

        <hr className="border-0 border-t border-border" />

        <SpendingLimitSection />

        <hr className="border-0 border-t border-border" />

        <StorageSection />

        <hr className="border-0 border-t border-border" />

        <section className="flex flex-col">
          <h2 className="text-lg font-semibold">Repositories</h2>
          <p className="text-sm text-muted-foreground">
            Add local Git repositories to monitor for review requests.
          </p>
          <div className="mt-4 flex flex-col gap-4">
            {repos.length === 0 ? (
              <p className="text-sm text-muted-foreground">No repositories added yet.</p>
            ) : (
              repos.map((repo) => (
                <RepoRow
                  key={repo.id}
                  repo={repo}
                  pending={pending.has(repo.id)}
                  onRemove={() => onRemove(repo)}
                />
              ))
            )}
          </div>
          {error !== null ? (
            <div
              role="alert"
              className="mt-3 flex items-start gap-2 rounded-lg border bg-card px-4 py-3 text-sm text-destructive"
            >
              <CircleAlert className="mt-0.5 size-4 shrink-0" />
              <span className="min-w-0 break-words">{error}</span>
            </div>
          ) : null}
          <button
            ref={addButton}
            type="button"
            onClick={() => void onAdd()}
            className="mt-4 inline-flex h-9 w-fit items-center gap-2 rounded-md bg-primary px-4 text-sm font-medium text-primary-foreground shadow-sm outline-none hover:opacity-90 focus-visible:ring-2 focus-visible:ring-ring"
          >
            <Plus className="size-4" />
            Add Repository
          </button>
        </section>

        <hr className="border-0 border-t border-border" />

        <IgnoredPrsSection />
      </div>
    </div>
  );
}

function RepoRow({
  repo,
  pending,
  onRemove,
}: {
  repo: Repo;
  pending: boolean;
  onRemove: () => void;
}) {
  const [policyOpen, setPolicyOpen] = useState(false);
  return (
    <div data-repo={repo.github_repo} className="rounded-lg border border-border">
      <div className="flex items-center gap-3 p-3">
        <div className="min-w-0 flex-1">
          <div className="truncate font-medium">{repo.github_repo}</div>
          <div className="truncate text-sm text-muted-foreground" title={repo.local_path}>
            {repo.local_path}
          </div>
          <RepoPollNote repo={repo} className="mt-1" />
        </div>
        {pending ? (
          <Loader2
            aria-label="Adding repository"
            className="size-4 shrink-0 animate-spin text-muted-foreground"
          />
        ) : (
          <button
            type="button"
            aria-label="Remove repository"
            title="Remove repository"
            onClick={onRemove}
            className="shrink-0 rounded-md p-1.5 text-muted-foreground outline-none hover:text-destructive focus-visible:ring-2 focus-visible:ring-ring"
          >
            <Trash2 className="size-4" />
          </button>
        )}
      </div>
      <div className="border-t border-border px-3 py-2">
        <button
          type="button"
          aria-expanded={policyOpen}
          onClick={() => setPolicyOpen((open) => !open)}
          className="flex items-center gap-1 rounded-md text-sm font-medium text-muted-foreground outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring"
        >
          <ChevronRight className={cn('size-4 transition-transform', policyOpen && 'rotate-90')} />
          Review policy
        </button>
        {policyOpen ? (
          <div className="mt-2">
            <RepoPolicyPanel repoId={repo.id} />
          </div>
        ) : null}
      </div>
    </div>
  );
}
