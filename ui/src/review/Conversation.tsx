// The scrolling column of the conversation.
import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { FindingsPanel } from '../findings/FindingsPanel';
import { smoothScroll } from '../lib/motion';
import { Markdown } from '../markdown/Markdown';
import type { ConversationItem } from './conversation';
import { firstDrawn, hasOlder, initialStart, keptAtFirst, olderStart } from './conversationWindow';
import { ReasoningBlock } from './ReasoningBlock';
import { StepsBlock } from './StepsBlock';
import { ToolRow } from './ToolRow';
import { useAnswerAnnouncement } from './useAnswerAnnouncement';

function StartingIndicator() {
  return (
    <div className="flex items-center gap-2 text-sm text-muted-foreground">
      <Loader2 className="size-4 animate-spin" aria-hidden />
      Claude is starting...
    </div>
  );
}

interface ItemProps {
  item: ConversationItem;
  streaming: boolean;
}

// The items are rebuilt from the entries on every change; an item whose content did not change
// keeps what it drew, so appending one entry to a long conversation redraws only that entry.
function sameItem(a: ConversationItem, b: ConversationItem): boolean {
  if (a === b) return true;
  if (a.kind !== b.kind || a.key !== b.key) return false;
  switch (a.kind) {
    case 'reasoning': {
      const other = b as typeof a;
      return (
        a.text === other.text && a.streaming === other.streaming && a.summary === other.summary
      );
    }
    case 'tool': {
      const other = b as typeof a;
      return (
        a.text === other.text &&
        a.icon === other.icon &&
        a.active === other.active &&
        a.output === other.output &&
        a.refused === other.refused
      );
    }
    case 'steps': {
      const other = b as typeof a;
      return (
        a.durationMs === other.durationMs && JSON.stringify(a.steps) === JSON.stringify(other.steps)
      );
    }
    case 'user':
      return a.text === (b as typeof a).text;
    case 'answer': {
      const other = b as typeof a;
      return (
        a.markdown === other.markdown &&
        a.interactive === other.interactive &&
        a.noFindings === other.noFindings &&
        (a.findings === other.findings ||
          JSON.stringify(a.findings) === JSON.stringify(other.findings))
      );
    }
  }
}

const Item = memo(ItemView, (before: ItemProps, after: ItemProps) => {
  return before.streaming === after.streaming && sameItem(before.item, after.item);
});

function ItemView({ item, streaming }: ItemProps) {
  switch (item.kind) {
    case 'reasoning':
      return <ReasoningBlock text={item.text} streaming={item.streaming} />;
    case 'tool':
      return (
        <ToolRow
          text={item.text}
          icon={item.icon}
          active={item.active}
          input={item.input}
          output={item.output}
          refused={item.refused}
        />
      );
    case 'steps':
      return <StepsBlock steps={item.steps} durationMs={item.durationMs} />;
    case 'user':
      return (
        <div
          data-testid="user-message"
          className="max-w-[95%] self-end rounded-lg bg-secondary px-4 py-3 text-sm whitespace-pre-wrap text-secondary-foreground"
        >
          {item.text}
        </div>
      );
    case 'answer':
      return (
        <div
          data-testid="assistant-message"
          className="w-full max-w-[95%] self-start text-foreground"
        >
          {item.markdown !== '' && <Markdown text={item.markdown} streaming={streaming} />}
          <FindingsPanel findings={item.findings} interactive={item.interactive} />
          {item.noFindings && (
            <p
              data-testid="no-findings"
              className="mt-4 rounded-md border border-foreground/10 px-4 py-3 text-sm text-muted-foreground"
            >
              No findings
            </p>
          )}
        </div>
      );
  }
}

export interface ConversationProps {
  items: ConversationItem[];
  /** Changes whenever the list is replaced rather than appended to: a new list starts from its newest items. */
  generation: number;
  /** Entries put in front of the list since it was replaced: grows when older ones are read. */
  older?: number;
  /** Whether older entries than the list's are still to be read; `onNeedOlder` asks for them. */
  olderStored?: boolean;
  onNeedOlder?: () => void;
  starting: boolean;
  streaming: boolean;
  /** Drawn after the newest item: a note on the run (a retry it waits for, why it stopped). */
  footer?: React.ReactNode;
}

// Keys that scroll the conversation when it has the focus.
const SCROLL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);

export function Conversation({
  items,
  generation,
  older = 0,
  olderStored = false,
  onNeedOlder,
  starting,
  streaming,
  footer,
}: ConversationProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const column = useRef<HTMLDivElement>(null);
  // Whether to keep the newest entry in view while the drawn content grows
  // (Markdown and code highlighting finish after the entry arrives). A new
  // entry switches it on; the user scrolling by hand switches it off.
  const following = useRef(true);
  // While the user reads further up: the topmost item in view and its distance from the top of
  // the scrolling area. Whatever changes above it (older items drawn, an answer's code
  // highlighted), the view is moved back so that this item stays where it was. This is done
  // here rather than left to the browser's own scroll anchoring, which not every engine has.
  const anchor = useRef<{ element: Element; top: number } | null>(null);

  // Only the items from `start` on are drawn (see conversationWindow.ts); a new list starts afresh.
  const [drawn, setDrawn] = useState(() => ({
    generation,
    start: keptAtFirst(items, initialStart(items), olderStored),
  }));
  let start = drawn.start;
  if (drawn.generation !== generation) {
    start = keptAtFirst(items, initialStart(items), olderStored);
    setDrawn({ generation, start });
  }
  const latest = useRef({ items, generation, start, olderStored, onNeedOlder });
  useLayoutEffect(() => {
    latest.current = { items, generation, start, olderStored, onNeedOlder };
  });

  // A list shown afresh is put at its bottom at once ("auto": the scrolling area sets no scroll
  // behaviour of its own); the entries that stream in after it glide into view.
  const jump = useRef(true);
  const toBottom = () => {
    const element = scroller.current;
    element?.scrollTo?.({
      top: element.scrollHeight,
      behavior: jump.current ? 'auto' : smoothScroll(),
    });
  };

  const captureAnchor = () => {
    const box = scroller.current;
    const list = column.current;
    if (!box || !list) return;
    const top = box.getBoundingClientRect().top;
    // The children are stacked in order, so the first one reaching below the top edge is found
    // by bisection.
    const children = list.children;
    let low = 0;
    let high = children.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (children[middle].getBoundingClientRect().bottom <= top) low = middle + 1;
      else high = middle;
    }
    const element = children[Math.min(low, children.length - 1)];
    anchor.current = element ? { element, top: element.getBoundingClientRect().top - top } : null;
  };

  const keepAnchor = () => {
    const box = scroller.current;
    const kept = anchor.current;
    if (!box || !kept || !kept.element.isConnected) return;
    const moved =
      kept.element.getBoundingClientRect().top - box.getBoundingClientRect().top - kept.top;
    if (Math.abs(moved) >= 0.5) box.scrollTop += moved;
  };

  // Draws older items while less than a screen of drawn content lies above the view (at the
  // bottom while following, since the view is on its way there); once every item is drawn, asks
  // for older entries if there are any.
  const showOlderIfNear = () => {
    const box = scroller.current;
    const { items, generation, start, olderStored, onNeedOlder } = latest.current;
    if (!box) return;
    const above = following.current ? box.scrollHeight - box.clientHeight : box.scrollTop;
    if (above >= box.clientHeight) return;
    if (!hasOlder(items, start)) {
      if (olderStored) onNeedOlder?.();
      return;
    }
    const older = keptAtFirst(items, olderStart(items, start), olderStored);
    latest.current = { ...latest.current, start: older };
    setDrawn((current) =>
      current.generation === generation ? { generation, start: older } : current,
    );
  };

  // After every change. A list shown afresh is put at its bottom before it is painted. Entries
  // added to it bring the view back to the newest one, wherever the user had scrolled, in the
  // next frame: its layout, which the browser makes for that frame anyway, is then made once for
  // all the entries added before it, not once for each in the middle of drawing it. Otherwise
  // (the user reads further up, older entries were put in front) the item the user reads is kept
  // in place. Then older items are drawn if the view nears them.
  const seen = useRef<{ items: ConversationItem[] | null; generation: number; older: number }>({
    items: null,
    generation: Number.NaN,
    older,
  });
  const frame = useRef(0);
  useLayoutEffect(() => {
    const before = seen.current;
    seen.current = { items, generation, older };
    const fresh = before.generation !== generation;
    if (fresh || (before.items !== items && before.older === older)) {
      following.current = true;
      jump.current = fresh;
    }
    if (fresh || !following.current) {
      if (following.current) toBottom();
      else keepAnchor();
      showOlderIfNear();
      return;
    }
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      if (following.current) toBottom();
      showOlderIfNear();
    });
  });
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  // The content grows as answers finish drawing; the scrolling area itself shrinks when the
  // header above it gains a line (the review's figures, its tabs). Either moves the bottom.
  useEffect(() => {
    const content = column.current;
    const box = scroller.current;
    if (!content || !box || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (following.current) toBottom();
      else keepAnchor();
      showOlderIfNear();
    });
    observer.observe(content);
    observer.observe(box);
    return () => observer.disconnect();
  }, []);

  const stopFollowing = () => {
    if (!following.current) return;
    following.current = false;
    captureAnchor();
  };

  const onScroll = () => {
    if (following.current) return;
    captureAnchor();
    showOlderIfNear();
  };

  const shown = starting ? [] : items.slice(firstDrawn(items, start));
  const announcement = useAnswerAnnouncement(items, streaming, generation);

  // The scrolling area takes the focus, so that the keyboard scrolls it in every engine.
  return (
    <div
      ref={scroller}
      role="region"
      aria-label="Conversation"
      tabIndex={0}
      onScroll={onScroll}
      // In the capture phase: a diagram keeps the wheel from the phases after it.
      onWheelCapture={stopFollowing}
      onTouchMove={stopFollowing}
      onKeyDown={(event) => SCROLL_KEYS.has(event.key) && stopFollowing()}
      // A press on the scroll bar lands on the scrolling area itself.
      onPointerDown={(event) => event.target === event.currentTarget && stopFollowing()}
      className="min-h-0 flex-1 overflow-y-auto px-6 py-4 outline-none [overflow-anchor:none] focus-visible:ring-2 focus-visible:ring-ring/50 focus-visible:ring-inset"
      data-testid="conversation"
    >
      <div ref={column} className="mx-auto flex w-full max-w-3xl flex-col gap-4">
        {starting ? (
          <StartingIndicator />
        ) : (
          shown.map((item) => (
            // A fault in drawing one entry (an answer's Markdown, its findings) replaces only
            // that entry.
            <ErrorBoundary key={item.key} message="Something went wrong showing this review">
              <Item item={item} streaming={streaming} />
            </ErrorBoundary>
          ))
        )}
        {footer}
      </div>
      <div aria-live="polite" aria-atomic="true" className="sr-only" data-testid="announcer">
        {announcement && <p key={announcement.id}>{announcement.text}</p>}
      </div>
    </div>
  );
}
