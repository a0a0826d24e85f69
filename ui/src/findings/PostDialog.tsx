// Shows exactly what a post to GitHub would say before anything is sent: each chosen finding
// as an editable comment (on its line, or in the review's text and why), the review's text,
// a warning when the pull request moved on since the review, and a second confirmation for
// findings posted before. Posting makes one review with event COMMENT.
import { useEffect, useState } from 'react';
import { Dialog } from 'radix-ui';
import { CircleAlert, Loader2, TriangleAlert } from 'lucide-react';
import { toast } from '../lib/toasts';
import { getPostContext, openUrl, postReviewComments } from '../api/backend';
import { errorText } from '../api/errorText';
import type { PostContext } from '../api/types';
import { notifyFailure } from '../lib/notify';
import type { Finding } from './findings';
import { findingLocation } from './findingText';
import { makeDrafts, toComments, type Draft } from './postDrafts';

export interface PostDialogProps {
  reviewId: number;
  /** The findings to post; null while the dialog is closed. */
  findings: Finding[] | null;
  /** The findings are the user's own comments on lines (the Changes view's): no text yet. */
  blank?: boolean;
  onClose: () => void;
  onPosted: () => void;
}

const field =
  'w-full rounded-md border bg-background px-2.5 py-1.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring';

export function PostDialog({
  reviewId,
  findings,
  blank = false,
  onClose,
  onPosted,
}: PostDialogProps) {
  const [context, setContext] = useState<PostContext | null>(null);
  const [drafts, setDrafts] = useState<Draft[]>([]);
  const [body, setBody] = useState('');
  const [again, setAgain] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [posting, setPosting] = useState(false);

  const open = findings !== null;
  // Each opening starts afresh.
  const [openedFor, setOpenedFor] = useState<Finding[] | null>(null);
  if (openedFor !== findings) {
    setOpenedFor(findings);
    setContext(null);
    setError(null);
    setBody('');
    setAgain(false);
  }
  useEffect(() => {
    if (!findings) return;
    let current = true;
    getPostContext(reviewId).then(
      (answer) => {
        if (!current) return;
        setContext(answer);
        setDrafts(makeDrafts(findings, answer, blank));
      },
      (failure) => current && setError(errorText(failure)),
    );
    return () => {
      current = false;
    };
  }, [reviewId, findings, blank]);

  const postedBefore = context
    ? drafts.filter((draft) => context.posted.some((p) => p.finding_key === draft.key))
    : [];
  const ready =
    context !== null &&
    !posting &&
    drafts.every((draft) => draft.body.trim() !== '') &&
    (postedBefore.length === 0 || again);

  const post = () => {
    if (!ready) return;
    setPosting(true);
    setError(null);
    postReviewComments(reviewId, body, toComments(drafts), again).then(
      (result) => {
        setPosting(false);
        onPosted();
        onClose();
        const where = [
          result.inline > 0 ? `${result.inline} on their lines` : '',
          result.in_body > 0 ? `${result.in_body} in the review's text` : '',
        ]
          .filter(Boolean)
          .join(', ');
        toast.success('Posted to GitHub', {
          description: where,
          action: result.html_url
            ? {
                label: 'Open',
                onClick: () =>
                  openUrl(result.html_url).catch((failure) =>
                    notifyFailure('Failed to open the review', failure),
                  ),
              }
            : undefined,
        });
      },
      (failure) => {
        setPosting(false);
        setError(errorText(failure));
      },
    );
  };

  const edit = (index: number, text: string) =>
    setDrafts((all) => all.map((draft, i) => (i === index ? { ...draft, body: text } : draft)));

  return (
    <Dialog.Root open={open} onOpenChange={(isOpen) => !isOpen && !posting && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <Dialog.Content className="fixed top-1/2 left-1/2 z-50 flex max-h-[calc(100vh-2rem)] w-[min(40rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 overflow-y-auto rounded-lg border bg-popover p-5 text-popover-foreground shadow-lg">
          <Dialog.Title className="text-base font-semibold">Post to GitHub</Dialog.Title>
          <Dialog.Description className="text-sm text-muted-foreground">
            One review with these comments goes to the pull request under your GitHub login.
          </Dialog.Description>
          {!context && !error && (
            <p className="flex items-center gap-2 text-sm text-muted-foreground">
              <Loader2 className="size-4 animate-spin" aria-hidden />
              Reading the pull request&apos;s changes…
            </p>
          )}
          {context?.head_moved && (
            <p role="note" className="flex items-start gap-2 text-sm">
              <TriangleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
              The pull request changed since this review; line numbers may be off
            </p>
          )}
          {context && (
            <ol className="flex flex-col gap-3" aria-label="Comments">
              {drafts.map((draft, index) => (
                <li key={draft.key} className="flex flex-col gap-1">
                  <span className="text-xs text-muted-foreground">
                    <span className="font-mono">{findingLocation(draft.finding) || 'No file'}</span>
                    {' · '}
                    {draft.inBody === null
                      ? 'a comment on this line'
                      : draft.inBody === 'no line'
                        ? "in the review's text: the finding names no line"
                        : "in the review's text: this line is not part of the diff"}
                  </span>
                  <textarea
                    aria-label={
                      blank
                        ? `Comment on ${findingLocation(draft.finding)}`
                        : `Comment on ${draft.finding.title}`
                    }
                    className={field}
                    rows={3}
                    value={draft.body}
                    onChange={(event) => edit(index, event.target.value)}
                  />
                </li>
              ))}
            </ol>
          )}
          {context && (
            <label className="flex flex-col gap-1 text-sm">
              The review&apos;s text (optional)
              <textarea
                className={field}
                rows={2}
                value={body}
                onChange={(event) => setBody(event.target.value)}
              />
            </label>
          )}
          {postedBefore.length > 0 && (
            <label className="flex items-start gap-2 text-sm">
              <input
                type="checkbox"
                className="mt-1"
                checked={again}
                onChange={(event) => setAgain(event.target.checked)}
              />
              <span>
                Already posted: {postedBefore.map((draft) => draft.finding.title).join(', ')}. Post
                them again.
              </span>
            </label>
          )}
          {error && (
            <p role="alert" className="flex items-start gap-2 text-sm text-destructive">
              <CircleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
              <span className="min-w-0 break-words">{error}</span>
            </p>
          )}
          <div className="mt-1 flex justify-end gap-2">
            <button
              type="button"
              onClick={onClose}
              disabled={posting}
              className="rounded-md border px-3 py-1.5 text-sm hover:bg-accent disabled:opacity-50"
            >
              Cancel
            </button>
            <button
              type="button"
              onClick={post}
              disabled={!ready}
              className="inline-flex items-center gap-1.5 rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground hover:opacity-90 disabled:opacity-50"
            >
              {posting && <Loader2 className="size-3.5 animate-spin" aria-hidden />}
              Post comments
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
