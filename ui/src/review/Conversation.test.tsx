import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { Conversation } from './Conversation';
import type { ConversationItem } from './conversation';
import { EVERYTHING, firstDrawn, initialStart, olderStart } from './conversationWindow';

const question = (order: number): ConversationItem => ({
  kind: 'user',
  key: `entry-${order}`,
  order,
  text: `Question ${order}`,
});
const questions = (count: number) => Array.from({ length: count }, (_, order) => question(order));
const drawnTexts = () => screen.queryAllByTestId('user-message').map((node) => node.textContent);
const range = (from: number, to: number) =>
  Array.from({ length: to - from }, (_, i) => `Question ${from + i}`);

// jsdom lays nothing out: this gives the scrolling area a height of VIEW and stacks its items
// ITEM apart, so that scrolling and the scroll position behave as in a browser.
const ITEM = 100;
const VIEW = 150;
function layOut() {
  const scroller = screen.getByTestId('conversation');
  const column = scroller.firstElementChild as HTMLElement;
  let top = 0;
  const height = () => column.children.length * ITEM;
  const clamp = (value: number) => Math.max(0, Math.min(value, height() - VIEW));
  Object.defineProperties(scroller, {
    clientHeight: { get: () => VIEW },
    scrollHeight: { get: height },
    scrollTop: { get: () => top, set: (value: number) => (top = clamp(value)) },
  });
  scroller.scrollTo = ((options: ScrollToOptions) =>
    (top = clamp(options.top ?? top))) as typeof scroller.scrollTo;
  const box = (y: number, h: number) => ({
    top: y,
    bottom: y + h,
    height: h,
    left: 0,
    right: 0,
    width: 0,
    x: 0,
    y,
    toJSON: () => ({}),
  });
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    if (this === scroller) return box(0, VIEW) as DOMRect;
    const index = Array.prototype.indexOf.call(column.children, this);
    return box(index < 0 ? 0 : index * ITEM - top, index < 0 ? 0 : ITEM) as DOMRect;
  });
  return {
    scroller,
    /** The user scrolls by hand to `y`. */
    scrollTo: (y: number) => {
      fireEvent.wheel(scroller);
      top = clamp(y);
      fireEvent.scroll(scroller);
    },
  };
}

afterEach(() => vi.restoreAllMocks());

describe('conversation window', () => {
  it('draws the newest items of a long list, and older ones in order as the user scrolls up, keeping the view still', () => {
    render(
      <Conversation items={questions(30)} generation={1} starting={false} streaming={false} />,
    );
    expect(drawnTexts()).toEqual(['Question 28', 'Question 29']);

    const view = layOut();
    view.scrollTo(20);
    // Five older items above: the item the user was reading is moved down by their height.
    expect(drawnTexts()).toEqual(range(23, 30));
    expect(view.scroller.scrollTop).toBe(20 + 5 * ITEM);

    // Reading well below the top draws nothing more.
    view.scrollTo(400);
    expect(drawnTexts()).toHaveLength(7);

    for (let i = 0; i < 10 && drawnTexts().length < 30; i++) view.scrollTo(0);
    expect(drawnTexts()).toEqual(range(0, 30));
  });

  it('appends new items at the bottom and starts a replaced list from its newest items', async () => {
    const { rerender } = render(
      <Conversation items={questions(30)} generation={1} starting={false} streaming={false} />,
    );
    const view = layOut();
    view.scrollTo(0);
    const drawnBefore = drawnTexts().length;
    expect(drawnBefore).toBeGreaterThan(2);

    rerender(
      <Conversation items={questions(31)} generation={1} starting={false} streaming={false} />,
    );
    expect(drawnTexts()).toEqual(range(30 - drawnBefore, 31));
    // A new item brings the view back to the bottom, in the next frame.
    await act(() => new Promise(requestAnimationFrame));
    expect(view.scroller.scrollTop).toBe(view.scroller.scrollHeight - VIEW);

    const other = questions(40).slice(10);
    rerender(<Conversation items={other} generation={2} starting={false} streaming={false} />);
    // Its newest two, and one chunk more since two do not fill a screen above the bottom.
    expect(drawnTexts()).toEqual(range(33, 40));
  });

  it('starts a list that arrives one item at a time from its first item', () => {
    const { rerender } = render(
      <Conversation items={[]} generation={1} starting={false} streaming={false} />,
    );
    for (let count = 1; count <= 5; count++) {
      act(() =>
        rerender(
          <Conversation
            items={questions(count)}
            generation={1}
            starting={false}
            streaming={false}
          />,
        ),
      );
    }
    expect(drawnTexts()).toEqual(range(0, 5));
  });
});

describe('a conversation read in pages', () => {
  const list = (from: number, to: number) =>
    Array.from({ length: to - from }, (_, i) => question(from + i));

  it('asks for older entries when the user reaches its top, and keeps the view still when they come', () => {
    const onNeedOlder = vi.fn();
    const shown = (items: ConversationItem[], older: number, olderStored: boolean) => (
      <Conversation
        items={items}
        generation={1}
        older={older}
        olderStored={olderStored}
        onNeedOlder={onNeedOlder}
        starting={false}
        streaming={false}
      />
    );
    const { rerender } = render(shown(list(0, 10), 0, true));
    const view = layOut();
    for (let i = 0; i < 10 && drawnTexts().length < 10; i++) view.scrollTo(0);
    expect(drawnTexts()).toEqual(range(0, 10));
    expect(onNeedOlder).not.toHaveBeenCalled();
    view.scrollTo(0);
    expect(onNeedOlder).toHaveBeenCalled();

    // Ten older entries come in front: they are drawn a chunk at a time above the one the user
    // reads, which stays where it was, and the view does not run to the bottom.
    view.scrollTo(30);
    rerender(shown(list(-10, 10), 10, false));
    expect(drawnTexts()).toEqual(range(-5, 10));
    expect(view.scroller.scrollTop).toBe(30 + 5 * ITEM);
  });
});

describe('window positions', () => {
  // Orders skip the entries that draw nothing; -1 is the summary of a finished review.
  const items = [-1, 3, 7, 11, 15, 19].map((order) => ({ order }));

  it.each([
    ['a start between two orders', 8, 3],
    ['a start before every item', EVERYTHING, 0],
    ['a start after every item', 20, 6],
  ])('finds the first item drawn from %s', (_name, start, index) => {
    expect(firstDrawn(items, start)).toBe(index);
  });

  it('moves the start back by whole chunks until everything is drawn', () => {
    expect(initialStart(items, 2)).toBe(15);
    expect(initialStart(items, 6)).toBe(EVERYTHING);
    expect(initialStart([], 2)).toBe(EVERYTHING);
    expect(olderStart(items, 15, 2)).toBe(7);
    expect(olderStart(items, 7, 2)).toBe(EVERYTHING);
  });
});
