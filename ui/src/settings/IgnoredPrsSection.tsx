// The pull requests the user ignored, of every watched repository, each with "Restore", which
// brings it back to the sidebar (and to the reviews) long after the Undo notification is gone.
import { Eye } from 'lucide-react';
import { useState } from 'react';
import { listAllIgnoredPrs, setPrIgnored } from '../api/backend';
import type { PullRequest } from '../api/types';
import { coreValue } from '../lib/coreValue';
import { notifyFailure } from '../lib/notify';

// Newest first within each repository, the repositories by name.
const ignored = coreValue<PullRequest[] | null>('ignored pull requests', listAllIgnoredPrs, null);

export function IgnoredPrsSection() {
  const prs = ignored.use();
  const [restoring, setRestoring] = useState<ReadonlySet<number>>(() => new Set());

  const restore = (pr: PullRequest) => {
    setRestoring((ids) => new Set(ids).add(pr.id));
    setPrIgnored(pr.id, false)
      .then(
        () => ignored.refresh(),
        (error) => notifyFailure('Failed to unignore PR', error),
      )
      .finally(() =>
        setRestoring((ids) => {
          const next = new Set(ids);
          next.delete(pr.id);
          return next;
        }),
      );
  };

  return (
    <section className="flex flex-col" aria-labelledby="ignored-prs-heading">
      <h2 id="ignored-prs-heading" className="text-lg font-semibold">
        Ignored pull requests
      </h2>
      <p className="text-sm text-muted-foreground">
        Ignored pull requests are neither listed nor reviewed. Restore one to bring it back.
      </p>
      {prs === null ? null : prs.length === 0 ? (
        <p className="mt-4 text-sm text-muted-foreground">No ignored pull requests.</p>
      ) : (
        <ul className="mt-4 flex flex-col divide-y divide-border rounded-lg border border-border">
          {prs.map((pr) => (
            <li key={pr.id} data-ignored-pr={pr.id} className="flex items-center gap-3 px-3 py-2">
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="truncate text-sm font-medium">
                  #{pr.pr_number} {pr.pr_title}
                </span>
                <span className="truncate text-xs text-muted-foreground">
                  {pr.github_repo}
                  {pr.closed ? ' · closed' : ''}
                </span>
              </span>
              <button
                type="button"
                aria-label={`Restore #${pr.pr_number} ${pr.pr_title}`}
                disabled={restoring.has(pr.id)}
                onClick={() => restore(pr)}
                className="inline-flex h-8 shrink-0 items-center gap-1.5 rounded-md border border-border bg-background px-3 text-sm font-medium outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50"
              >
                <Eye aria-hidden className="size-4" />
                Restore
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
