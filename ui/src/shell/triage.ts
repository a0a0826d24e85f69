// Triage in the sidebar: how much of each pull request's latest review is still open, and the
// order of the list (newest, most severe, by repository), which the page remembers.
import { useSyncExternalStore } from 'react';
import { listTriage } from '../api/backend';
import type { PullRequest, TriageCounts } from '../api/types';
import { coreValue } from '../lib/coreValue';

/** The open findings of each pull request whose latest review has ended, by its id. */
const triage = coreValue(
  'triage',
  () => listTriage().then((list) => new Map(list.map((counts) => [counts.pr_id, counts]))),
  new Map<number, TriageCounts>(),
);
export const useTriage = triage.use;

/** "2 high · 1 med": the open findings by severity, the most severe first; "" when none. */
export function triageText(counts: TriageCounts | undefined): string {
  if (!counts) return '';
  return [
    [counts.high, 'high'],
    [counts.medium, 'med'],
    [counts.low, 'low'],
  ]
    .filter(([count]) => (count as number) > 0)
    .map(([count, word]) => `${count} ${word}`)
    .join(' · ');
}

/** The same in words for a screen reader: "Open findings: 2 high, 1 medium". */
export function triageLabel(counts: TriageCounts | undefined): string {
  if (!counts) return '';
  const parts = [
    [counts.high, 'high'],
    [counts.medium, 'medium'],
    [counts.low, 'low'],
  ].filter(([count]) => (count as number) > 0);
  if (parts.length === 0) return '';
  return `Open findings: ${parts.map(([count, word]) => `${count} ${word}`).join(', ')}`;
}

export type PrOrder = 'newest' | 'severity' | 'repository';

export const PR_ORDERS: Array<{ value: PrOrder; label: string }> = [
  { value: 'newest', label: 'Newest' },
  { value: 'severity', label: 'Most severe' },
  { value: 'repository', label: 'Repository' },
];

/**
 * The list in the chosen order; the sidebar then groups it by repository in the order each
 * group first occurs, so the groups follow too. "newest" keeps the core's order (newest
 * first); "severity" puts first the most open high findings, then medium, then low (a pull
 * request without an ended review counts none); "repository" orders by the repository's name,
 * "Unknown" last. Ties keep the newest first.
 */
export function sortPullRequests(
  pullRequests: readonly PullRequest[],
  order: PrOrder,
  counts: ReadonlyMap<number, TriageCounts>,
): PullRequest[] {
  const listed = [...pullRequests];
  if (order === 'severity') {
    const weight = (pr: PullRequest) => {
      const c = counts.get(pr.id);
      return c ? [c.high, c.medium, c.low] : [0, 0, 0];
    };
    listed.sort((a, b) => {
      const [wa, wb] = [weight(a), weight(b)];
      for (let i = 0; i < 3; i++) if (wa[i] !== wb[i]) return wb[i] - wa[i];
      return 0;
    });
  } else if (order === 'repository') {
    listed.sort((a, b) => {
      if (a.github_repo === b.github_repo) return 0;
      if (a.github_repo === null) return 1;
      if (b.github_repo === null) return -1;
      return a.github_repo.localeCompare(b.github_repo);
    });
  }
  return listed;
}

// The chosen order, kept in the page's storage.
const ORDER_KEY = 'ovelo-pr-order';
const orderListeners = new Set<() => void>();

function storedOrder(): PrOrder {
  try {
    const stored = window.localStorage.getItem(ORDER_KEY);
    if (PR_ORDERS.some((option) => option.value === stored)) return stored as PrOrder;
  } catch {
    // Storage refused (a private window): the default order.
  }
  return 'newest';
}

let currentOrder: PrOrder | null = null;

export function setPrOrder(order: PrOrder) {
  currentOrder = order;
  try {
    window.localStorage.setItem(ORDER_KEY, order);
  } catch {
    // Kept for this page only.
  }
  for (const listener of orderListeners) listener();
}

export function usePrOrder(): PrOrder {
  return useSyncExternalStore(
    (listener) => {
      orderListeners.add(listener);
      return () => {
        orderListeners.delete(listener);
      };
    },
    () => (currentOrder ??= storedOrder()),
  );
}
