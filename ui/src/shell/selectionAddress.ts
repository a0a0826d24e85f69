// The selection in the page's address ("#pr=12&review=34", "#settings"), so that a reload, or an
// address kept, shows the same pull request and review again.

export interface AddressedSelection {
  view: 'reviews' | 'settings';
  prId: number | null;
  reviewId: number | null;
}

function id(value: string | null): number | null {
  if (value === null || !/^\d{1,15}$/.test(value)) return null;
  return Number(value);
}

export function readSelection(hash: string): AddressedSelection {
  const text = hash.startsWith('#') ? hash.slice(1) : hash;
  if (text === 'settings') return { view: 'settings', prId: null, reviewId: null };
  const params = new URLSearchParams(text);
  const prId = id(params.get('pr'));
  return { view: 'reviews', prId, reviewId: prId === null ? null : id(params.get('review')) };
}

export function selectionHash(selection: AddressedSelection): string {
  if (selection.view === 'settings') return '#settings';
  if (selection.prId === null) return '';
  return selection.reviewId === null
    ? `#pr=${selection.prId}`
    : `#pr=${selection.prId}&review=${selection.reviewId}`;
}

/** Puts the selection in the address without a new entry in the history. */
export function showSelection(selection: AddressedSelection): void {
  const hash = selectionHash(selection);
  if (hash === window.location.hash || (hash === '' && window.location.hash === '')) return;
  const { pathname, search } = window.location;
  window.history.replaceState(window.history.state, '', `${pathname}${search}${hash}`);
}
