// The panel under the conversation: follow-up questions, the model for the
// next re-review, and the stop button while the reviewer works.
import {
  memo,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type KeyboardEvent,
} from 'react';
import { CornerDownLeft, Folder, GitBranch, Square } from 'lucide-react';
import { sendFollowup } from '../api/backend';
import type { ReviewMessage } from '../api/types';
import { cn } from '../lib/cn';
import { notifyFailure } from '../lib/notify';
import { ModelPicker } from './ModelPicker';

export interface ComposerProps {
  reviewId: number;
  githubRepo: string | null;
  prNumber: number;
  isStreaming: boolean;
  isQueued: boolean;
  /** Another review of the pull request, queued or at work: the core takes no follow-up until
   * it ends. */
  otherReview: 'queued' | 'in_progress' | null;
  selectedModel: string;
  onModelChange: (model: string) => void;
  onUserMessage: (entry: ReviewMessage) => void;
  /** The core did not take the follow-up sent for this review. */
  onFollowupFailed?: (reviewId: number) => void;
  onCancel: () => void;
  /** Text to put into the field (lines asked about in the Changes view); a new `seq` each time. */
  draft?: { text: string; seq: number } | null;
}

const MIN_HEIGHT = 64; // 4rem
const MAX_HEIGHT = 192; // 12rem

function placeholderFor(
  isStreaming: boolean,
  isQueued: boolean,
  otherReview: ComposerProps['otherReview'],
): string {
  if (isStreaming || (!isQueued && otherReview === 'in_progress')) return 'Claude is working...';
  if (isQueued || otherReview === 'queued') return 'Review is queued...';
  return 'Ask a follow-up question...';
}

function carriesFile(data: DataTransfer | null): boolean {
  if (!data) return false;
  if (data.files && data.files.length > 0) return true;
  return Array.from(data.items ?? []).some((item) => item.kind === 'file');
}

// Files dragged onto the window are taken and dropped on the floor, so the
// page never navigates to them and nothing of them is sent.
function useSwallowFileDrops() {
  useEffect(() => {
    const swallow = (event: DragEvent) => {
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'none';
    };
    window.addEventListener('dragover', swallow);
    window.addEventListener('drop', swallow);
    return () => {
      window.removeEventListener('dragover', swallow);
      window.removeEventListener('drop', swallow);
    };
  }, []);
}

function ComposerView({
  reviewId,
  githubRepo,
  prNumber,
  isStreaming,
  isQueued,
  otherReview,
  selectedModel,
  onModelChange,
  onUserMessage,
  onFollowupFailed,
  onCancel,
  draft = null,
}: ComposerProps) {
  const [text, setText] = useState('');
  const field = useRef<HTMLTextAreaElement>(null);

  // A draft handed in goes after what is typed already, and the field takes the focus.
  const [draftSeen, setDraftSeen] = useState(draft?.seq ?? 0);
  if (draft && draft.seq !== draftSeen) {
    setDraftSeen(draft.seq);
    setText((typed) => (typed.trim() === '' ? draft.text : `${typed.trimEnd()}\n\n${draft.text}`));
  }
  useEffect(() => {
    const element = field.current;
    if (!draft || !element) return;
    element.focus();
    element.setSelectionRange(element.value.length, element.value.length);
  }, [draft]);
  useSwallowFileDrops();

  // The field grows with its content between 4rem and 12rem, then scrolls.
  useLayoutEffect(() => {
    const element = field.current;
    if (!element) return;
    element.style.height = 'auto';
    element.style.height = `${Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, element.scrollHeight))}px`;
  }, [text]);

  const waiting = isQueued || otherReview !== null;
  const fieldDisabled = isStreaming || waiting;
  // A running review can always be stopped, even one that was still queued
  // when it was selected.
  const buttonDisabled = waiting && !isStreaming;

  const submit = () => {
    const question = text.trim();
    setText('');
    if (question === '' || isStreaming) return;
    onUserMessage({
      id: Date.now(),
      review_id: reviewId,
      msg_type: 'user',
      content: question,
      created_at: new Date().toISOString(),
    });
    sendFollowup(reviewId, question).catch((error) => {
      onFollowupFailed?.(reviewId);
      notifyFailure('Failed to send followup', error);
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey) return;
    // Enter that confirms an input method's composition is not a submit.
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    if (!buttonDisabled) submit();
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    if (carriesFile(event.clipboardData)) event.preventDefault();
  };

  return (
    <div className="mx-auto w-full max-w-3xl rounded-xl border bg-card shadow-md">
      <textarea
        ref={field}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
        disabled={fieldDisabled}
        placeholder={placeholderFor(isStreaming, isQueued, otherReview)}
        aria-label="Follow-up question"
        rows={1}
        className="block max-h-48 min-h-16 w-full resize-none overflow-y-auto bg-transparent px-4 pt-3 pb-1 text-sm outline-none placeholder:text-muted-foreground disabled:cursor-not-allowed disabled:opacity-60"
      />
      <div className="flex items-center gap-2 px-3 pb-2">
        <div className="flex min-w-0 flex-1 items-center gap-3 text-xs text-muted-foreground">
          <span className="flex min-w-0 items-center gap-1">
            <Folder className="size-3.5 shrink-0" aria-hidden />
            <span className="truncate">{githubRepo ?? 'repo'}</span>
          </span>
          <span className="flex shrink-0 items-center gap-1">
            <GitBranch className="size-3.5" aria-hidden />
            pr-{prNumber}
          </span>
        </div>
        <ModelPicker value={selectedModel} onChange={onModelChange} />
        <button
          type="button"
          aria-label={isStreaming ? 'Stop' : 'Submit'}
          title={isStreaming ? 'Stop' : 'Submit'}
          disabled={buttonDisabled}
          onClick={isStreaming ? onCancel : submit}
          className={cn(
            'inline-flex size-8 shrink-0 items-center justify-center rounded-md bg-primary text-primary-foreground hover:opacity-90',
            'disabled:cursor-not-allowed disabled:opacity-50',
          )}
        >
          {isStreaming ? (
            <Square className="size-3.5 fill-current" aria-hidden />
          ) : (
            <CornerDownLeft className="size-4" aria-hidden />
          )}
        </button>
      </div>
    </div>
  );
}

// Drawn again only when its own inputs change, not at every message that streams into the review.
export const Composer = memo(ComposerView);
