// Which part of a long conversation is drawn. Drawing every answer of a review of thousands of
// messages (Markdown, highlighted code) takes seconds, so a freshly shown list draws only its
// newest items and older ones are added in chunks as the user scrolls up towards them.
//
// The drawn part is "every item from `start` on", where `start` is an entry position (an item's
// `order`). Appended items are therefore always drawn, and the same entries stay drawn when the
// conversation switches between its live and finished presentations.

import type { ConversationItem } from './conversation';

/**
 * Items drawn at once when a list is first shown. The conversation then adds older ones until a
 * screen's height of them lies above the view, so short items still fill it; few long answers
 * keep the first drawing quick and the smooth scroll to the bottom short.
 */
export const FIRST_DRAWN = 2;
/** Items added above the drawn ones each time the user nears the top. */
export const OLDER_CHUNK = 5;

/** A start before every item: everything is drawn. */
export const EVERYTHING = Number.NEGATIVE_INFINITY;

type Ordered = Pick<ConversationItem, 'order'>;

/** Position in `items` (ordered by `order`) of the first item drawn from `start` on. */
export function firstDrawn(items: readonly Ordered[], start: number): number {
  let low = 0;
  let high = items.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (items[middle].order < start) low = middle + 1;
    else high = middle;
  }
  return low;
}

/** The start for a list shown afresh: its newest `count` items. An empty list draws whatever comes. */
export function initialStart(items: readonly Ordered[], count = FIRST_DRAWN): number {
  return items.length > count ? items[items.length - count].order : EVERYTHING;
}

/** The start that adds up to `count` older items above those drawn from `start` on. */
export function olderStart(items: readonly Ordered[], start: number, count = OLDER_CHUNK): number {
  const first = firstDrawn(items, start) - count;
  return first > 0 ? items[first].order : EVERYTHING;
}

/** Whether items older than those drawn from `start` on are left out. */
export function hasOlder(items: readonly Ordered[], start: number): boolean {
  return items.length > 0 && items[0].order < start;
}

/**
 * `start` kept at the first item when older entries are still to be read: a page of them put in
 * front is then drawn chunk by chunk like the rest, not all at once.
 */
export function keptAtFirst(
  items: readonly Ordered[],
  start: number,
  olderStored: boolean,
): number {
  return start === EVERYTHING && olderStored && items.length > 0 ? items[0].order : start;
}
