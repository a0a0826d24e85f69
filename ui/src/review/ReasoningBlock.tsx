// A collapsible block of the reviewer's reasoning. While it is the newest
// entry of a running review it is held open and reads "Thinking..."; when it
// stops streaming it shows how long it took and folds itself away once.
import { useEffect, useRef, useState } from 'react';
import { Brain, ChevronDown, ChevronUp } from 'lucide-react';
import { Markdown } from '../markdown/Markdown';
import { secondsText } from './duration';

export function reasoningStatus(streaming: boolean, seconds: number | null): string {
  if (streaming) return 'Thinking...';
  if (seconds === null) return 'Thought for a few seconds';
  if (seconds === 0) return 'Thinking...';
  return `Thought for ${secondsText(seconds)}`;
}

const AUTO_CLOSE_MS = 1000;

export interface ReasoningBlockProps {
  text: string;
  streaming: boolean;
}

export function ReasoningBlock({ text, streaming }: ReasoningBlockProps) {
  const [open, setOpen] = useState(streaming);
  const [seconds, setSeconds] = useState<number | null>(null);
  const startedAt = useRef<number | null>(null);
  const autoClosed = useRef(false);

  // Streaming starts with the block open, so that it is still open when streaming stops.
  const [wasStreaming, setWasStreaming] = useState(streaming);
  if (streaming !== wasStreaming) {
    setWasStreaming(streaming);
    if (streaming) setOpen(true);
  }

  useEffect(() => {
    if (streaming) {
      startedAt.current = performance.now();
      return;
    }
    if (startedAt.current === null) return;
    setSeconds(Math.ceil((performance.now() - startedAt.current) / 1000));
    startedAt.current = null;
    if (autoClosed.current) return;
    const timer = setTimeout(() => {
      autoClosed.current = true;
      setOpen(false);
    }, AUTO_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [streaming]);

  const shownOpen = streaming || open;
  const status = reasoningStatus(streaming, seconds);
  const Chevron = shownOpen ? ChevronUp : ChevronDown;

  return (
    <div className="flex flex-col" data-testid="reasoning">
      <button
        type="button"
        aria-expanded={shownOpen}
        onClick={() => setOpen(streaming || !open)}
        className="flex w-fit items-center gap-2 text-sm text-muted-foreground transition-colors hover:text-foreground"
      >
        <Brain className="size-4" aria-hidden />
        <span className={streaming ? 'ovelo-shimmer' : undefined}>{status}</span>
        <Chevron className="size-4" aria-hidden />
      </button>
      {shownOpen && (
        <div className="mt-4 border-l-2 border-border pl-4 text-sm text-muted-foreground">
          <Markdown text={text} streaming={streaming} />
        </div>
      )}
    </div>
  );
}
