// The scrolling column of the conversation.
import { memo, useEffect, useRef } from "react";
import { Loader2 } from "lucide-react";
import { FindingsPanel } from "../findings/FindingsPanel";
import { Markdown } from "../markdown/Markdown";
import type { ConversationItem } from "./conversation";
import { ReasoningBlock } from "./ReasoningBlock";
import { ToolRow } from "./ToolRow";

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
    case "reasoning": {
      const other = b as typeof a;
      return a.text === other.text && a.streaming === other.streaming && a.summary === other.summary;
    }
    case "tool": {
      const other = b as typeof a;
      return a.text === other.text && a.icon === other.icon && a.active === other.active;
    }
    case "user":
      return a.text === (b as typeof a).text;
    case "answer": {
      const other = b as typeof a;
      return (
        a.markdown === other.markdown &&
        a.interactive === other.interactive &&
        (a.findings === other.findings || JSON.stringify(a.findings) === JSON.stringify(other.findings))
      );
    }
  }
}

const Item = memo(ItemView, (before: ItemProps, after: ItemProps) => {
  return before.streaming === after.streaming && sameItem(before.item, after.item);
});

function ItemView({ item, streaming }: ItemProps) {
  switch (item.kind) {
    case "reasoning":
      return <ReasoningBlock text={item.text} streaming={item.streaming} />;
    case "tool":
      return <ToolRow text={item.text} icon={item.icon} active={item.active} />;
    case "user":
      return (
        <div
          data-testid="user-message"
          className="max-w-[95%] self-end rounded-lg bg-secondary px-4 py-3 text-sm whitespace-pre-wrap text-secondary-foreground"
        >
          {item.text}
        </div>
      );
    case "answer":
      return (
        <div data-testid="assistant-message" className="w-full max-w-[95%] self-start text-foreground">
          {item.markdown !== "" && <Markdown text={item.markdown} streaming={streaming} />}
          <FindingsPanel findings={item.findings} interactive={item.interactive} />
        </div>
      );
  }
}

export interface ConversationProps {
  items: ConversationItem[];
  starting: boolean;
  streaming: boolean;
}

export function Conversation({ items, starting, streaming }: ConversationProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const column = useRef<HTMLDivElement>(null);
  // Whether to keep the newest entry in view while the drawn content grows
  // (Markdown and code highlighting finish after the entry arrives). A new
  // entry switches it on; the user scrolling by hand switches it off.
  const following = useRef(true);

  const toBottom = () => {
    const element = scroller.current;
    element?.scrollTo?.({ top: element.scrollHeight, behavior: "smooth" });
  };

  // Follow the newest entry, wherever the user had scrolled.
  useEffect(() => {
    following.current = true;
    toBottom();
  }, [items]);

  useEffect(() => {
    const content = column.current;
    if (!content || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (following.current) toBottom();
    });
    observer.observe(content);
    return () => observer.disconnect();
  }, []);

  const stopFollowing = () => {
    following.current = false;
  };

  return (
    <div
      ref={scroller}
      onWheel={stopFollowing}
      onTouchMove={stopFollowing}
      className="min-h-0 flex-1 overflow-y-auto px-6 py-4"
      data-testid="conversation"
    >
      <div ref={column} className="mx-auto flex w-full max-w-3xl flex-col gap-4">
        {starting ? <StartingIndicator /> : items.map((item) => <Item key={item.key} item={item} streaming={streaming} />)}
      </div>
    </div>
  );
}
