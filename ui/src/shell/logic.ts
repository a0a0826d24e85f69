// Pure rules of the shell: grouping of the sidebar, the choice after an ignore and the page's
// title.

import type { PullRequest, ReviewStatus } from '../api/types';

export const UNKNOWN_GROUP = 'Unknown';

export interface PrGroup {
  name: string;
  pullRequests: PullRequest[];
}

/** Groups by repository in the order in which each group's first pull request occurs; the
 * pull requests keep the list's order (newest first). A null repository is "Unknown". */
export function groupPullRequests(pullRequests: readonly PullRequest[]): PrGroup[] {
  const groups = new Map<string, PrGroup>();
  for (const pr of pullRequests) {
    const name = pr.github_repo ?? UNKNOWN_GROUP;
    let group = groups.get(name);
    if (!group) {
      group = { name, pullRequests: [] };
      groups.set(name, group);
    }
    group.pullRequests.push(pr);
  }
  return [...groups.values()];
}

/** The pull requests a filter lets through: every word of it found in the title, the author,
 * the repository or the number ("12" or "#12"), in any case. */
export function filterPullRequests(
  pullRequests: readonly PullRequest[],
  filter: string,
): PullRequest[] {
  const words = filter.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return [...pullRequests];
  return pullRequests.filter((pr) => {
    const haystack = [pr.pr_title, pr.author_handle ?? '', pr.github_repo ?? '', `#${pr.pr_number}`]
      .join('\n')
      .toLowerCase();
    return words.every((word) => haystack.includes(word));
  });
}

/** The pull request `step` entries away from `prId` in the sidebar's order (groups in turn);
 * the first (or last) when none is selected; null at either end. */
export function stepPullRequest(
  pullRequests: readonly PullRequest[],
  prId: number | null,
  step: 1 | -1,
): PullRequest | null {
  const order = groupPullRequests(pullRequests).flatMap((group) => group.pullRequests);
  const index = order.findIndex((pr) => pr.id === prId);
  if (index < 0) return (step > 0 ? order[0] : order[order.length - 1]) ?? null;
  return order[index + step] ?? null;
}

/** The pull request to select after `prId` was ignored: the entry after it in the flat list,
 * or the one before it when it was the last; null when nothing is left to select. */
export function neighbourAfterIgnore(
  pullRequests: readonly PullRequest[],
  prId: number,
): PullRequest | null {
  const index = pullRequests.findIndex((pr) => pr.id === prId);
  if (index < 0) return null;
  return pullRequests[index + 1] ?? pullRequests[index - 1] ?? null;
}

/** Classes of the status dot; a pull request without a review counts as queued. */
export function statusDotClass(status: ReviewStatus | null): string {
  switch (status ?? 'queued') {
    case 'in_progress':
      return 'bg-[#f0b100] animate-pulse';
    case 'completed':
      return 'bg-[#00c950]';
    case 'cancelled':
      return 'bg-[#ff8904]';
    case 'failed':
      return 'bg-[#fb2c36]';
    default:
      return 'bg-muted-foreground';
  }
}

/** What the status mark says in words; a pull request without a review is "Not reviewed". */
export function statusLabel(status: ReviewStatus | null): string {
  switch (status) {
    case null:
      return 'Not reviewed';
    case 'in_progress':
      return 'Reviewing';
    case 'completed':
      return 'Reviewed';
    case 'cancelled':
      return 'Stopped';
    case 'failed':
      return 'Failed';
    default:
      return 'Queued';
  }
}

export const APP_TITLE = 'Ovelo';

/** The page's title: the pull request shown, if any, then the application's name. */
export function pageTitle(shown: PullRequest | null): string {
  return shown ? `${shown.pr_title} · #${shown.pr_number} · ${APP_TITLE}` : APP_TITLE;
}
