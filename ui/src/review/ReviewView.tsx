// The review of one pull request: a header with the review tabs and the
// pull request's actions, the conversation with the reviewer (stored, then
// live), and the composer for follow-ups and re-reviews.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import {
  cancelReview,
  getReviewMessagesPage,
  listPostedFindings,
  listReviewsForPr,
  onReviewDone,
  onReviewRetry,
  onReviewStream,
} from '../api/backend';
import type { PullRequest, Review, ReviewMessage } from '../api/types';
import type { ChangesTarget } from '../changes/ChangesView';
import { ChangesView } from '../changes/LazyChangesView';
import { ViewSwitch, type ReviewPane } from '../changes/ViewSwitch';
import { Composer } from '../composer/Composer';
import { parseFindingsLenient, type Finding } from '../findings/findings';
import { FindingsPlaceContext, type FindingsPlace } from '../findings/findingsPlace';
import { DEFAULT_MODEL, modelArgument } from '../composer/models';
import { notifyFailure } from '../lib/notify';
import { useConnection } from '../lib/useConnection';
import { buildConversation, isFinished } from './conversation';
import { Conversation } from './Conversation';
import { mergeStored, type ShownMessage } from './mergeMessages';
import { RetryNotice, type ShownRetry } from './RetryNotice';
import { ReviewEndNote, WorkingNote } from './ReviewEndNote';
import { ReviewHeader } from './ReviewHeader';
import { REVIEW_PANEL_ID, reviewTabId } from './ReviewTabs';
import { useShortcuts } from '../lib/useShortcuts';
import { useSubscription } from '../lib/useSubscription';
import './review.css';

export interface ReviewViewProps {
  pr: PullRequest;
  reviewId: number;
  onReReview: (model: string | null) => void;
  onSelectReview: (id: number) => void;
  onIgnorePr: () => void;
  sidebarOpen: boolean;
  onToggleSidebar: () => void;
}

// A streamed message, under its stored id (one the store failed to keep gets a number of the
// page's, above any stored id).
function liveEntry(
  reviewId: number,
  msgType: ReviewMessage['msg_type'],
  content: string,
  id: number | undefined,
): ReviewMessage {
  return {
    id: id ?? Date.now() + Math.random(),
    review_id: reviewId,
    msg_type: msgType,
    content,
    created_at: new Date().toISOString(),
  };
}

const isAtWork = (status: Review['status'] | null): status is 'queued' | 'in_progress' =>
  status === 'queued' || status === 'in_progress';

/** Messages read at once: the newest when a review is shown, then older ones as the user scrolls up. */
const MESSAGE_PAGE = 200;

/**
 * The messages of the review read so far, oldest first: the newest page, then older pages put in
 * front as the user scrolls up, then what streamed in. `base` is the order of the first of them
 * (older pages count below the first read's first message), `hasOlder` whether the store holds
 * older ones still.
 */
interface Loaded {
  messages: ShownMessage[];
  base: number;
  hasOlder: boolean;
}

const NOTHING_LOADED: Loaded = { messages: [], base: 0, hasOlder: false };

/** What was read with one more message after it. */
const withNewest =
  (message: ShownMessage) =>
  (loaded: Loaded): Loaded => ({ ...loaded, messages: [...loaded.messages, message] });

export function ReviewView({
  pr,
  reviewId,
  onReReview,
  onSelectReview,
  onIgnorePr,
  sidebarOpen,
  onToggleSidebar,
}: ReviewViewProps) {
  const [reviews, setReviews] = useState<Review[]>([]);
  const [loaded, setLoaded] = useState<Loaded>(NOTHING_LOADED);
  const messages = loaded.messages;
  // Counts the times messages was replaced rather than appended to.
  const [generation, setGeneration] = useState(0);
  const [streaming, setStreaming] = useState(false);
  const [selectedModel, setSelectedModel] = useState(DEFAULT_MODEL);
  const [retry, setRetry] = useState<ShownRetry | null>(null);

  // A new selection starts from an empty conversation until its stored messages arrive.
  const [shown, setShown] = useState({ prId: pr.id, reviewId });
  if (shown.prId !== pr.id || shown.reviewId !== reviewId) {
    setShown({ prId: pr.id, reviewId });
    setLoaded(NOTHING_LOADED);
    setRetry(null);
    setGeneration((count) => count + 1);
  }
  // The review on screen, for answers that arrive after the user moved on.
  const shownReview = useRef(reviewId);
  useLayoutEffect(() => {
    shownReview.current = reviewId;
  }, [reviewId]);

  // Each selection gets a number; a read answered after the selection moved on carries an old
  // number and is dropped. Only the newest page of the review is read; older pages follow as the
  // user scrolls up towards them. The read is made again when the event stream is back after a
  // loss: it may have missed messages and the end. What streamed in while the read was on its
  // way is kept.
  const { reconnects } = useConnection();
  const selection = useRef(0);
  // The selection an older page is being read for (0: none), so that one is read at a time.
  const olderRead = useRef(0);
  useEffect(() => {
    const current = ++selection.current;
    olderRead.current = 0;
    getReviewMessagesPage(reviewId, null, MESSAGE_PAGE)
      .then((page) => {
        if (selection.current !== current) return;
        setLoaded((shownNow) => ({
          messages: mergeStored(page.messages, shownNow.messages),
          base: 0,
          hasOlder: page.has_older,
        }));
        setGeneration((count) => count + 1);
      })
      .catch((error) => notifyFailure('Failed to load the review', error));
  }, [reviewId, reconnects]);

  const loadedNow = useRef(loaded);
  useLayoutEffect(() => {
    loadedNow.current = loaded;
  }, [loaded]);
  // The page before the oldest message read, put in front of it. Called by the conversation
  // when the user nears the top of what it has.
  const readOlder = useCallback(() => {
    const current = selection.current;
    const oldest = loadedNow.current.messages[0];
    if (!loadedNow.current.hasOlder || olderRead.current === current || !oldest) return;
    olderRead.current = current;
    getReviewMessagesPage(reviewId, oldest.id, MESSAGE_PAGE)
      .then((page) => {
        if (selection.current !== current) return;
        setLoaded((shownNow) =>
          // A read made again since replaced what this page goes before.
          shownNow.messages[0]?.id !== oldest.id
            ? shownNow
            : {
                messages: [...page.messages, ...shownNow.messages],
                base: shownNow.base - page.messages.length,
                hasOlder: page.has_older,
              },
        );
      })
      .catch((error) => notifyFailure('Failed to load older messages', error))
      .finally(() => {
        if (olderRead.current === current) olderRead.current = 0;
      });
  }, [reviewId]);

  // The pull request's reviews, read at each selection, when a review of it starts (a new tab:
  // the shell's lists then name a new latest review), and after a loss of the event stream.
  // Only the newest read is applied. A review that ends brings its record along, which takes its
  // place in the list without a read. A read made before a review ended can answer after its
  // "review-done" (a quick re-review that fails at once): the ended record stands in for the
  // read's still working one, since an end is final.
  const [reviewsWanted, setReviewsWanted] = useState(0);
  const knownReviews = useRef<ReadonlySet<number>>(new Set());
  const endings = useRef(new Map<number, Review>());
  const reviewsRead = useRef(0);
  // The selection whose review set the model picker: a read made again leaves the user's choice.
  const modelFor = useRef('');
  useEffect(() => {
    const current = ++reviewsRead.current;
    listReviewsForPr(pr.id)
      .then((read) => {
        if (reviewsRead.current !== current) return;
        const list = read.map((review) =>
          isAtWork(review.status) ? (endings.current.get(review.id) ?? review) : review,
        );
        knownReviews.current = new Set(list.map((review) => review.id));
        setReviews(list);
        const shownKey = `${pr.id}:${reviewId}`;
        if (modelFor.current === shownKey) return;
        modelFor.current = shownKey;
        setSelectedModel(list.find((review) => review.id === reviewId)?.model ?? DEFAULT_MODEL);
      })
      .catch((error) => notifyFailure('Failed to load the reviews', error));
  }, [pr.id, pr.latest_review_id, reviewId, reconnects, reviewsWanted]);

  // Reviews seen ending while this view is shown, whichever was selected. A status read answered
  // just before a review ended can arrive after its "review-done" (a quick re-review, a busy
  // machine): such a review must not be shown as working again, with nothing left to end it.
  const [ended, setEnded] = useState<ReadonlySet<number>>(() => new Set());
  const markEnded = useCallback(
    (doneId: number) => setEnded((seen) => (seen.has(doneId) ? seen : new Set(seen).add(doneId))),
    [],
  );
  useSubscription(
    () =>
      onReviewDone((doneId, record) => {
        markEnded(doneId);
        if (record) {
          endings.current.set(doneId, record);
          setReviews((list) =>
            list.some((review) => review.id === doneId)
              ? list.map((review) => (review.id === doneId ? record : review))
              : list,
          );
        } else if (knownReviews.current.has(doneId)) {
          setReviewsWanted((count) => count + 1);
        }
        if (doneId === shownReview.current) {
          setStreaming(false);
          setRetry(null);
        }
      }),
    [markEnded],
  );
  const currentReview = reviews.find((review) => review.id === reviewId);
  const queued = currentReview?.status === 'queued' && !ended.has(reviewId);

  // Whether the review is working follows each status read (and each selection among the reviews
  // read), except for a review seen ending since: that one stays ended.
  const [statusShown, setStatusShown] = useState(currentReview);
  if (currentReview !== statusShown) {
    setStatusShown(currentReview);
    if (currentReview)
      setStreaming(currentReview.status === 'in_progress' && !ended.has(currentReview.id));
  }

  // The pull request's latest review when it is not the one shown (the shell's lists name it):
  // while it is queued or at work the core starts no other review and takes no follow-up, so
  // neither is offered. A shown review newer than the lists' latest is the latest itself: a
  // re-review just started.
  const latestId = pr.latest_review_id;
  const otherReview =
    latestId !== null &&
    latestId > reviewId &&
    !ended.has(latestId) &&
    isAtWork(pr.latest_review_status)
      ? pr.latest_review_status
      : null;
  const reReviewBlocked = streaming || queued || otherReview !== null;

  useSubscription(
    () =>
      onReviewStream((event) => {
        if (event.review_id !== reviewId) return;
        performance.mark('ovelo:stream-received');
        setLoaded(withNewest(liveEntry(reviewId, event.msg_type, event.content, event.id)));
        setStreaming(true);
        setRetry(null);
      }),
    [reviewId],
  );
  useSubscription(
    () =>
      onReviewRetry((event) => {
        if (event.review_id === reviewId) setRetry({ event, at: Date.now() });
      }),
    [reviewId],
  );

  // Stop answers for the review it was pressed on: the view may show another one by then.
  const cancel = useCallback(() => {
    const stopped = reviewId;
    cancelReview(stopped)
      .then(() => {
        markEnded(stopped);
        if (shownReview.current === stopped) setStreaming(false);
      })
      .catch((error) => notifyFailure('Failed to cancel', error));
  }, [reviewId, markEnded]);

  // A follow-up asked is at work from the moment it is sent, as a review is: the view shows the
  // reviewer working and offers Stop until its end ("review-done") comes.
  const appendEntry = useCallback((entry: ReviewMessage) => {
    setLoaded(withNewest({ ...entry, local: true }));
    setStreaming(true);
  }, []);
  const followupFailed = useCallback((failedId: number) => {
    if (shownReview.current === failedId) setStreaming(false);
  }, []);

  // The pull request's findings posted to GitHub, read at each selection and after a post.
  const [posted, setPosted] = useState<ReadonlyMap<string, string>>(() => new Map());
  const [postedWanted, setPostedWanted] = useState(0);
  useEffect(() => {
    let current = true;
    listPostedFindings(pr.id).then(
      (list) => current && setPosted(new Map(list.map((p) => [p.finding_key, p.html_url]))),
      (error) => notifyFailure('Failed to load the posted findings', error),
    );
    return () => {
      current = false;
    };
  }, [pr.id, postedWanted]);
  // The conversation or the pull request's changes; a finding's place shows the changes there.
  const [pane, setPane] = useState<ReviewPane>('conversation');
  const [changesTarget, setChangesTarget] = useState<ChangesTarget | null>(null);
  const [askDraft, setAskDraft] = useState<{ text: string; seq: number } | null>(null);
  const showInChanges = useCallback((finding: Finding) => {
    setPane('changes');
    setChangesTarget((now) => ({ finding, seq: (now?.seq ?? 0) + 1 }));
  }, []);
  const askAbout = useCallback(
    (text: string) => setAskDraft((now) => ({ text, seq: (now?.seq ?? 0) + 1 })),
    [],
  );
  const place = useMemo<FindingsPlace>(
    () => ({
      reviewId,
      prId: pr.id,
      githubRepo: pr.github_repo,
      prNumber: pr.pr_number,
      posted,
      onPosted: () => setPostedWanted((count) => count + 1),
      showInChanges,
    }),
    [reviewId, pr.id, pr.github_repo, pr.pr_number, posted, showInChanges],
  );

  const reReview = useCallback(
    () => onReReview(modelArgument(selectedModel)),
    [onReReview, selectedModel],
  );

  // The review's keys: re-review, stop, into the conversation, and from finding to finding.
  const findingBoxes = () => [
    ...document.querySelectorAll<HTMLElement>(
      '[data-testid="conversation"] [data-testid="finding"] [role="checkbox"]',
    ),
  ];
  const moveFinding = (step: 1 | -1) => {
    const boxes = findingBoxes();
    if (boxes.length === 0) return false;
    const at = boxes.indexOf(document.activeElement as HTMLElement);
    const next = at < 0 ? (step > 0 ? 0 : boxes.length - 1) : at + step;
    boxes[Math.max(0, Math.min(boxes.length - 1, next))].focus();
  };
  useShortcuts({
    r: () => {
      if (reReviewBlocked) return false;
      reReview();
    },
    '.': () => {
      if (!streaming) return false;
      cancel();
    },
    Enter: (event) => {
      // On an entry of the list, or nowhere: into the conversation. On any other control
      // Enter keeps its own meaning.
      const target = event.target as HTMLElement;
      if (target !== document.body && !target.closest('[data-pr-id]')) return false;
      document.querySelector<HTMLElement>('[data-testid="conversation"]')?.focus();
    },
    c: () => setPane((now) => (now === 'changes' ? 'conversation' : 'changes')),
    // In the Changes view these keys are its own.
    ']': () => pane !== 'changes' && moveFinding(1),
    '[': () => pane !== 'changes' && moveFinding(-1),
    x: () => {
      if (pane === 'changes') return false;
      const focused = document.activeElement as HTMLElement | null;
      if (!focused || !findingBoxes().includes(focused)) return false;
      focused.click();
    },
  });

  // Timing marks for performance measurements: when the entries shown were committed to the page.
  useLayoutEffect(() => {
    if (messages.length > 0) performance.mark('ovelo:messages-committed');
  }, [messages]);

  const finished = isFinished(streaming, messages);
  const durationMs = currentReview?.duration_ms ?? null;
  const refusedCalls = currentReview?.refused_calls;
  const items = useMemo(
    () =>
      buildConversation(messages, finished, loaded.base, !loaded.hasOlder, {
        durationMs,
        refusedCalls,
      }),
    [messages, finished, loaded.base, loaded.hasOlder, durationMs, refusedCalls],
  );
  // The review's findings for the Changes view: those of every answer, in order.
  const reviewFindings = useMemo(
    () =>
      messages.flatMap((message) =>
        message.msg_type === 'text' ? parseFindingsLenient(message.content) : [],
      ),
    [messages],
  );
  // A question sent and not answered yet: the reviewer is shown at work below it.
  const awaitingAnswer = streaming && messages.length > 0 && messages.at(-1)?.msg_type === 'user';
  const tabbed = reviews.length > 1;
  // The panel is named by the tab of the review it shows, once the list read holds that review.
  const panelled = tabbed && currentReview !== undefined;

  return (
    <div className="flex h-full min-h-0 flex-col">
      <ReviewHeader
        pr={pr}
        reviews={reviews}
        reviewId={reviewId}
        reReviewBlocked={reReviewBlocked}
        sidebarOpen={sidebarOpen}
        onToggleSidebar={onToggleSidebar}
        onSelectReview={onSelectReview}
        onIgnorePr={onIgnorePr}
        onReReview={reReview}
      />

      <ViewSwitch pane={pane} onChange={setPane} />
      {pane === 'changes' && (
        <FindingsPlaceContext.Provider value={place}>
          <ChangesView
            reviewId={reviewId}
            findings={reviewFindings}
            finished={finished}
            target={changesTarget}
            onAsk={askAbout}
          />
        </FindingsPlaceContext.Provider>
      )}

      <div
        hidden={pane === 'changes'}
        id={REVIEW_PANEL_ID}
        role={panelled ? 'tabpanel' : undefined}
        aria-labelledby={panelled ? reviewTabId(reviewId) : undefined}
        className="flex min-h-0 flex-1 flex-col"
      >
        <FindingsPlaceContext.Provider value={place}>
          <Conversation
            items={items}
            generation={generation}
            older={-loaded.base}
            olderStored={loaded.hasOlder}
            onNeedOlder={readOlder}
            starting={streaming && messages.length === 0 && !retry}
            streaming={streaming}
            footer={
              retry && streaming ? (
                <RetryNotice retry={retry} />
              ) : awaitingAnswer ? (
                <WorkingNote />
              ) : !streaming && currentReview ? (
                <ReviewEndNote
                  review={currentReview}
                  saidAbove={messages.at(-1)?.content.trim() === currentReview.error?.trim()}
                  reReviewBlocked={reReviewBlocked}
                  onReReview={reReview}
                />
              ) : null
            }
          />
        </FindingsPlaceContext.Provider>
      </div>

      <div className="px-6 pt-1 pb-4">
        <Composer
          reviewId={reviewId}
          githubRepo={pr.github_repo}
          prNumber={pr.pr_number}
          isStreaming={streaming}
          isQueued={queued}
          otherReview={otherReview}
          selectedModel={selectedModel}
          onModelChange={setSelectedModel}
          onUserMessage={appendEntry}
          onFollowupFailed={followupFailed}
          onCancel={cancel}
          draft={askDraft}
        />
      </div>
    </div>
  );
}
