import { describe, expect, it, vi, beforeEach } from 'vitest';
import { act, render, screen, waitFor, configure } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Tooltip } from 'radix-ui';
import { ReviewView, type ReviewViewProps } from './ReviewView';
import * as backend from '../api/backend';
import { makeReview } from '../test/fixtures';
import type {
  MessagePage,
  PullRequest,
  RetryEvent,
  Review,
  ReviewMessage,
  StreamEvent,
} from '../api/types';

// Generous waits: a loaded machine may be slow to render, never wrong.
configure({ asyncUtilTimeout: 5000 });

vi.mock('../api/backend', () => ({
  listReviewsForPr: vi.fn(),
  listPostedFindings: vi.fn(),
  getPostContext: vi.fn(),
  postReviewComments: vi.fn(),
  getReviewMessagesPage: vi.fn(),
  cancelReview: vi.fn(),
  openUrl: vi.fn(),
  onReviewStream: vi.fn(),
  onReviewDone: vi.fn(),
  onReviewRetry: vi.fn(),
  onConnectionChange: vi.fn(),
  sendFollowup: vi.fn(),
  getResolvedFindings: vi.fn(),
  setFindingResolved: vi.fn(),
}));
vi.mock('../markdown/Markdown', () => ({
  Markdown: ({ text }: { text: string }) => <div data-testid="markdown">{text}</div>,
}));

const api = vi.mocked(backend);
let streamHandlers: Array<(event: StreamEvent) => void> = [];
let doneHandlers: Array<(id: number, record: Review | null) => void> = [];
let connectionHandlers: Array<(state: backend.ConnectionState) => void> = [];
let retryHandlers: Array<(event: RetryEvent) => void> = [];

const pr: PullRequest = {
  id: 3,
  repo_id: 1,
  pr_number: 42,
  pr_title: 'Add widgets',
  pr_url: 'https://github.com/acme/widgets/pull/42',
  author_handle: 'octo',
  session_id: null,
  head_sha: 'abc',
  ignored: false,
  closed: false,
  github_repo: 'acme/widgets',
  latest_review_status: 'completed',
  latest_review_id: 11,
  skipped: null,
};
const review = (id: number, status: Review['status'], model: string | null = null): Review =>
  makeReview(id, { pr_id: 3, model, status, created_at: '2025-01-01 10:00:00' });
// Ids grow in the order messages are made, as the store's do.
let lastId = 0;
const message = (
  review_id: number,
  msg_type: ReviewMessage['msg_type'],
  content: string,
): ReviewMessage => ({
  id: ++lastId,
  review_id,
  msg_type,
  content,
  created_at: '2025-01-01 10:00:00',
});

// A page of a review's messages as the core reads it: the newest `limit`, or those before `before`.
function pageOf(messages: ReviewMessage[], before: number | null, limit: number): MessagePage {
  const older = before === null ? messages : messages.filter((m) => m.id < before);
  const page = older.slice(-limit);
  return { messages: page, has_older: older.length > page.length };
}
const page = (messages: ReviewMessage[]) => pageOf(messages, null, 1000);
// The store holds these messages, for every review or by review id.
const stored = (messages: ReviewMessage[] | ((reviewId: number) => ReviewMessage[])) =>
  api.getReviewMessagesPage.mockImplementation(async (reviewId, before, limit) =>
    pageOf(typeof messages === 'function' ? messages(reviewId) : messages, before, limit),
  );

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function show(overrides: Partial<ReviewViewProps> = {}) {
  const props: ReviewViewProps = {
    pr,
    reviewId: 11,
    onReReview: vi.fn(),
    onSelectReview: vi.fn(),
    onIgnorePr: vi.fn(),
    sidebarOpen: true,
    onToggleSidebar: vi.fn(),
    ...overrides,
  };
  const view = render(
    <Tooltip.Provider>
      <ReviewView {...props} />
    </Tooltip.Provider>,
  );
  return {
    props,
    rerender: (next: Partial<ReviewViewProps>) =>
      view.rerender(
        <Tooltip.Provider>
          <ReviewView {...props} {...next} />
        </Tooltip.Provider>,
      ),
  };
}

const emit = (event: StreamEvent) => act(() => streamHandlers.forEach((handler) => handler(event)));
// "review-done", with the review's record as it ended.
const done = (id: number, record: Review = review(id, 'completed')) =>
  act(() => doneHandlers.forEach((handler) => handler(id, record)));

beforeEach(() => {
  vi.resetAllMocks();
  streamHandlers = [];
  doneHandlers = [];
  api.onReviewStream.mockImplementation(async (handler) => {
    streamHandlers.push(handler);
    return () => (streamHandlers = streamHandlers.filter((h) => h !== handler));
  });
  api.onReviewDone.mockImplementation(async (handler) => {
    doneHandlers.push(handler);
    return () => (doneHandlers = doneHandlers.filter((h) => h !== handler));
  });
  retryHandlers = [];
  api.onReviewRetry.mockImplementation(async (handler) => {
    retryHandlers.push(handler);
    return () => (retryHandlers = retryHandlers.filter((h) => h !== handler));
  });
  connectionHandlers = [];
  api.onConnectionChange.mockImplementation(async (handler) => {
    connectionHandlers.push(handler);
    return () => (connectionHandlers = connectionHandlers.filter((h) => h !== handler));
  });
  api.getResolvedFindings.mockResolvedValue([]);
  api.listPostedFindings.mockResolvedValue([]);
  api.cancelReview.mockResolvedValue(null);
});

describe('review view', () => {
  it('reads the review again when the event stream is back, so a missed end is not lost', async () => {
    stored([message(11, 'thinking', 'Reading the diff')]);
    api.listReviewsForPr.mockResolvedValue([review(11, 'in_progress')]);
    show();
    expect(await screen.findByRole('button', { name: 'Stop' })).toBeInTheDocument();
    await waitFor(() => expect(connectionHandlers).toHaveLength(1));

    // While the stream was away the review wrote its answer and ended.
    const connection = (state: backend.ConnectionState) =>
      act(() => connectionHandlers.forEach((handler) => handler(state)));
    connection('reconnecting');
    stored([message(11, 'thinking', 'Reading the diff'), message(11, 'text', 'Missed answer')]);
    api.listReviewsForPr.mockResolvedValue([review(11, 'completed')]);
    connection('connected');

    expect(await screen.findByText('Missed answer')).toBeInTheDocument();
    expect(await screen.findByRole('button', { name: 'Submit' })).toBeEnabled();
    expect(screen.getByRole('button', { name: /Re-review/ })).toBeEnabled();
  });

  it('drops answers to reads made for an earlier selection', async () => {
    const oldMessages = deferred<MessagePage>();
    const oldReviews = deferred<Review[]>();
    api.getReviewMessagesPage
      .mockReturnValueOnce(oldMessages.promise)
      .mockResolvedValueOnce(page([message(12, 'text', 'Second review')]));
    api.listReviewsForPr
      .mockReturnValueOnce(oldReviews.promise)
      .mockResolvedValueOnce([review(11, 'completed'), review(12, 'completed', 'haiku')]);
    const { rerender } = show();
    rerender({ reviewId: 12 });
    await screen.findByText('Second review');
    await act(async () => {
      oldMessages.resolve(page([message(11, 'text', 'First review')]));
      oldReviews.resolve([review(11, 'completed', 'opus')]);
    });
    expect(screen.queryByText('First review')).toBeNull();
    expect(screen.getByRole('button', { name: /^Model: / })).toHaveTextContent('haiku');
    expect(screen.getByRole('tab', { name: 'Review 2' })).toHaveAttribute('aria-selected', 'true');
    // The conversation below is the selected tab's panel.
    expect(screen.getByRole('tabpanel', { name: 'Review 2' })).toContainElement(
      screen.getByRole('region', { name: 'Conversation' }),
    );
  });

  it('says when a review ran in the clone instead of its own checkout', async () => {
    stored([message(11, 'text', 'Done')]);
    api.listReviewsForPr.mockResolvedValue([
      { ...review(11, 'completed'), checkout: 'clone' },
      { ...review(12, 'completed'), checkout: 'worktree' },
    ]);
    const { rerender } = show();
    expect(await screen.findByRole('note')).toHaveTextContent('This review ran in your clone');
    rerender({ reviewId: 12 });
    await waitFor(() => expect(screen.queryByRole('note')).toBeNull());
  });

  it('streams a running review live, then shows the finished presentation', async () => {
    stored([]);
    api.listReviewsForPr.mockResolvedValue([review(11, 'in_progress')]);
    show();
    await screen.findByText('Claude is starting...');
    expect(screen.getByRole('button', { name: /Re-review/ })).toBeDisabled();
    await waitFor(() => expect(streamHandlers.length).toBeGreaterThan(0));

    emit({ review_id: 11, msg_type: 'thinking', content: 'Reading the diff' });
    expect(screen.getByText('Thinking...')).toBeInTheDocument();
    emit({ review_id: 99, msg_type: 'text', content: "Another review's answer" });
    emit({
      review_id: 11,
      msg_type: 'tool_use',
      content: '{"input":{"file_path":"src/a.c"},"tool":"Read"}',
    });
    const answer = 'Looks good.\n\n```findings\nLOW\nNit\nsrc/a.c:1\nSpacing.\n```';
    emit({ review_id: 11, msg_type: 'text', content: answer });

    expect(screen.getByText(/^Thought for \d+ seconds?$/)).toBeInTheDocument();
    expect(screen.getByTestId('tool-row')).toHaveTextContent('Read src/a.c');
    expect(screen.getByTestId('assistant-message')).toHaveTextContent('```findings');
    expect(screen.queryByText("Another review's answer")).toBeNull();
    expect(screen.getByRole('checkbox', { name: /^Nit,/ })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Stop' })).toBeInTheDocument();

    done(11);
    // The work folds under one line, which opens to the steps.
    expect(screen.getByText('Worked in 2 steps')).toBeInTheDocument();
    expect(screen.queryByTestId('tool-row')).toBeNull();
    expect(screen.getByTestId('assistant-message')).toHaveTextContent(
      /^Looks good\.Copy allPost to GitHubNit/,
    );
    expect(screen.getByRole('checkbox', { name: /^Nit,/ })).toBeEnabled();
    expect(screen.getByRole('button', { name: /Re-review/ })).toBeEnabled();
  });

  it('turns Stop back into Submit as soon as the cancel succeeds', async () => {
    stored([message(11, 'thinking', 'Hmm')]);
    api.listReviewsForPr.mockResolvedValue([review(11, 'in_progress')]);
    show();
    await userEvent.click(await screen.findByRole('button', { name: 'Stop' }));
    expect(api.cancelReview).toHaveBeenCalledWith(11);
    expect(await screen.findByRole('button', { name: 'Submit' })).toBeEnabled();
  });

  it.each([
    ['sonnet', 'sonnet'],
    [null, null],
  ])('re-reviews a review of model %s with %s', async (model, argument) => {
    stored([message(11, 'text', 'Done')]);
    api.listReviewsForPr.mockResolvedValue([review(11, 'completed', model)]);
    const { props } = show();
    await waitFor(() =>
      expect(screen.getByRole('button', { name: /^Model: / })).toHaveTextContent(
        model ?? 'default',
      ),
    );
    await userEvent.click(screen.getByRole('button', { name: /Re-review/ }));
    expect(props.onReReview).toHaveBeenCalledWith(argument);
  });

  it('shows a follow-up question at once and appends its streamed answer after it', async () => {
    stored([message(11, 'text', 'First answer')]);
    api.listReviewsForPr.mockResolvedValue([review(11, 'completed')]);
    api.sendFollowup.mockResolvedValue(null);
    show();
    await screen.findByText('First answer');
    await userEvent.type(screen.getByRole('textbox'), 'Why?{Enter}');
    expect(screen.getByTestId('user-message')).toHaveTextContent('Why?');
    await waitFor(() => expect(streamHandlers.length).toBeGreaterThan(0));
    emit({ review_id: 11, msg_type: 'text', content: 'Because.' });
    const texts = screen.getAllByTestId(/markdown|user-message/).map((node) => node.textContent);
    expect(texts).toEqual(['First answer', 'Why?', 'Because.']);
  });

  it.each(['in_progress', 'queued'] as const)(
    'does not show a review as %s again when that status arrives after its end',
    async (status) => {
      const secondReviews = deferred<Review[]>();
      stored((id) => [message(id, 'text', `Answer of review ${id}`)]);
      api.listReviewsForPr
        .mockResolvedValue([review(11, 'completed'), review(12, status)])
        .mockResolvedValueOnce([review(11, 'completed')])
        .mockReturnValueOnce(secondReviews.promise);
      const { rerender } = show();
      await screen.findByText('Answer of review 11');
      await waitFor(() => expect(doneHandlers.length).toBeGreaterThan(0));
      // A quick re-review ends before the view has even switched to it, and the status read made
      // while it ran answers last.
      done(12);
      rerender({ reviewId: 12 });
      await screen.findByText('Answer of review 12');
      await act(async () => secondReviews.resolve([review(11, 'completed'), review(12, status)]));
      expect(screen.getByRole('button', { name: /Re-review/ })).toBeEnabled();
      expect(screen.getByRole('textbox')).toBeEnabled();
      expect(screen.queryByRole('button', { name: 'Stop' })).toBeNull();
      // The end's record stands in for the late status: nothing is read again for it.
      await act(async () => {});
      expect(api.listReviewsForPr).toHaveBeenCalledTimes(2);
      expect(screen.queryByRole('button', { name: 'Stop' })).toBeNull();
    },
  );

  // While the pull request's latest review is queued or at work the core refuses a re-review and
  // a follow-up: neither is offered, by button, key or field, until that review is seen ending.
  it.each([
    { shown: 11, latest: 11, status: 'queued', placeholder: 'Review is queued...' },
    { shown: 11, latest: 12, status: 'queued', placeholder: 'Review is queued...' },
    { shown: 11, latest: 12, status: 'in_progress', placeholder: 'Claude is working...' },
  ] as const)(
    'offers no re-review nor follow-up on review $shown while review $latest is $status',
    async ({ shown, latest, status, placeholder }) => {
      stored([message(11, 'text', 'First answer')]);
      const list = [shown === latest ? review(11, status) : review(11, 'completed')];
      if (latest !== shown) list.push(review(latest, status));
      api.listReviewsForPr.mockResolvedValue(list);
      const { props } = show({
        pr: { ...pr, latest_review_id: latest, latest_review_status: status },
        reviewId: shown,
      });
      const reReview = screen.getByRole('button', { name: /Re-review/ });
      const field = screen.getByRole('textbox');
      await waitFor(() => expect(field).toHaveAttribute('placeholder', placeholder));
      expect(reReview).toBeDisabled();
      expect(field).toBeDisabled();
      expect(screen.getByRole('button', { name: 'Submit' })).toBeDisabled();
      await userEvent.keyboard('r');
      expect(props.onReReview).not.toHaveBeenCalled();

      await waitFor(() => expect(doneHandlers.length).toBeGreaterThan(0));
      done(latest, review(latest, 'cancelled'));
      expect(reReview).toBeEnabled();
      expect(field).toBeEnabled();
      await userEvent.keyboard('r');
      expect(props.onReReview).toHaveBeenCalledTimes(1);
    },
  );

  it('takes a queued review out of the queue as soon as it is seen ending', async () => {
    stored([]);
    api.listReviewsForPr.mockResolvedValue([review(11, 'queued')]);
    show();
    await waitFor(() => expect(screen.getByRole('textbox')).toBeDisabled());
    expect(screen.getByRole('textbox')).toHaveAttribute('placeholder', 'Review is queued...');
    await waitFor(() => expect(doneHandlers.length).toBeGreaterThan(0));
    done(11, review(11, 'cancelled'));
    expect(screen.getByRole('textbox')).toBeEnabled();
    expect(screen.getByRole('textbox')).toHaveAttribute(
      'placeholder',
      'Ask a follow-up question...',
    );
  });

  it('draws a long stored review from its newest answers, and each newly selected review afresh', async () => {
    const answers = (id: number) =>
      Array.from({ length: id === 11 ? 30 : 40 }, (_, i) =>
        message(id, 'text', `Review ${id} answer ${i}`),
      );
    stored(answers);
    api.listReviewsForPr.mockResolvedValue([review(11, 'completed'), review(12, 'completed')]);
    const { rerender } = show();
    await screen.findByText('Review 11 answer 29');
    expect(screen.getAllByTestId('markdown').map((node) => node.textContent)).toEqual([
      'Review 11 answer 28',
      'Review 11 answer 29',
    ]);
    rerender({ reviewId: 12 });
    await screen.findByText('Review 12 answer 39');
    expect(screen.getAllByTestId('markdown').map((node) => node.textContent)).toEqual([
      'Review 12 answer 38',
      'Review 12 answer 39',
    ]);
  });

  it('keeps the messages that streamed in while the stored ones were on their way', async () => {
    const read = deferred<MessagePage>();
    api.getReviewMessagesPage.mockReturnValue(read.promise);
    api.listReviewsForPr.mockResolvedValue([review(11, 'in_progress')]);
    show();
    await waitFor(() => expect(streamHandlers.length).toBeGreaterThan(0));
    // One already in the store when it was read, one after.
    emit({ review_id: 11, id: 2, msg_type: 'text', content: 'Second' });
    emit({ review_id: 11, id: 3, msg_type: 'text', content: 'Third' });
    await act(async () =>
      read.resolve(
        page([
          { ...message(11, 'text', 'First'), id: 1 },
          { ...message(11, 'text', 'Second'), id: 2 },
        ]),
      ),
    );
    // The newest two answers are drawn first: the streamed one is among them, once.
    expect(screen.getAllByTestId('markdown').map((node) => node.textContent)).toEqual([
      'Second',
      'Third',
    ]);
  });

  it('applies the answer to Stop to the review it was pressed on only', async () => {
    const cancelled = deferred<null>();
    api.cancelReview.mockReturnValue(cancelled.promise);
    stored((id) => [message(id, 'thinking', `Hmm ${id}`)]);
    api.listReviewsForPr.mockResolvedValue([review(11, 'in_progress'), review(12, 'in_progress')]);
    const { rerender } = show();
    await userEvent.click(await screen.findByRole('button', { name: 'Stop' }));
    rerender({ reviewId: 12 });
    await waitFor(() => expect(api.listReviewsForPr).toHaveBeenCalledTimes(2));
    expect(await screen.findByRole('button', { name: 'Stop' })).toBeInTheDocument();
    await act(async () => cancelled.resolve(null));
    expect(screen.getByRole('button', { name: 'Stop' })).toBeInTheDocument();
    // Back on the stopped one, it is no longer working.
    rerender({ reviewId: 11 });
    expect(await screen.findByRole('button', { name: 'Submit' })).toBeInTheDocument();
  });

  it('adds the tab of a review that starts for this pull request while it is shown', async () => {
    stored([message(11, 'text', 'Done')]);
    api.listReviewsForPr.mockResolvedValue([review(11, 'completed')]);
    const { rerender } = show();
    await screen.findByText('Done');
    await waitFor(() => expect(streamHandlers.length).toBeGreaterThan(0));
    expect(screen.queryByRole('tab')).toBeNull();
    // Messages of reviews this view does not know read nothing: the shell's lists say when one
    // is this pull request's new latest review.
    const reads = api.listReviewsForPr.mock.calls.length;
    emit({ review_id: 99, id: 41, msg_type: 'text', content: 'elsewhere' });
    emit({ review_id: 12, id: 40, msg_type: 'thinking', content: 'New head' });
    expect(api.listReviewsForPr).toHaveBeenCalledTimes(reads);
    api.listReviewsForPr.mockResolvedValue([review(11, 'completed'), review(12, 'in_progress')]);
    rerender({ pr: { ...pr, latest_review_id: 12 } });
    expect(await screen.findByRole('tab', { name: 'Review 2' })).toBeInTheDocument();
  });

  it('shows what the review cost, the calls it was refused, and why it failed', async () => {
    stored([message(11, 'thinking', 'Reading')]);
    api.listReviewsForPr.mockResolvedValue([
      {
        ...review(11, 'failed', 'sonnet'),
        duration_ms: 130_000,
        input_tokens: 41_000,
        output_tokens: 200,
        cost_usd: 0.42,
        refused_tool_calls: 2,
        refused_calls: ['Bash: rm -rf build', 'Write: /etc/hosts'],
        error: 'The reviewer stopped: API Error: 400 bad request',
      },
    ]);
    show();
    const figures = await screen.findByTestId('review-figures');
    expect(figures).toHaveTextContent(/^sonnet · \d\d:00 · 2 min 10 s · 41\.2k tokens · \$0\.42/);
    await userEvent.click(screen.getByText('2 tool calls refused'));
    expect(screen.getByText('Bash: rm -rf build')).toBeVisible();
    expect(screen.getByTestId('review-failure')).toHaveTextContent(
      'The reviewer stopped: API Error: 400 bad request',
    );
  });

  it('learns how a review ended from the record its end brings, without reading the reviews', async () => {
    stored((id) => [message(id, 'text', `Answer of review ${id}`)]);
    api.listReviewsForPr.mockResolvedValueOnce([review(11, 'in_progress')]);
    const { rerender } = show();
    expect(await screen.findByRole('button', { name: 'Stop' })).toBeInTheDocument();
    await waitFor(() => expect(doneHandlers.length).toBeGreaterThan(0));
    done(11, { ...review(11, 'completed', 'sonnet'), duration_ms: 65_000, cost_usd: 0.12 });
    expect(screen.getByTestId('review-figures')).toHaveTextContent(
      /^sonnet · .* 1 min 5 s .*\$0\.12/,
    );
    expect(screen.getByRole('button', { name: 'Submit' })).toBeEnabled();
    expect(api.listReviewsForPr).toHaveBeenCalledTimes(1);

    // A re-review that fails at once: its end comes before the read made when it was selected,
    // which answers with the review still at work.
    const early = deferred<Review[]>();
    api.listReviewsForPr.mockReturnValueOnce(early.promise);
    rerender({ reviewId: 12 });
    done(12, { ...review(12, 'failed'), error: 'The reviewer stopped: it was silent' });
    await act(async () => early.resolve([review(11, 'completed'), review(12, 'in_progress')]));

    expect(await screen.findByTestId('review-failure')).toHaveTextContent(
      'The reviewer stopped: it was silent',
    );
    expect(screen.getByRole('button', { name: /Re-review/ })).toBeEnabled();
    expect(api.listReviewsForPr).toHaveBeenCalledTimes(2);
  });

  it('shows the retry the reviewer waits for until it goes on', async () => {
    stored([]);
    api.listReviewsForPr.mockResolvedValue([review(11, 'in_progress')]);
    show();
    await screen.findByText('Claude is starting...');
    await waitFor(() => expect(retryHandlers.length).toBeGreaterThan(0));
    const retry = (review_id: number) =>
      act(() =>
        retryHandlers.forEach((handler) =>
          handler({
            review_id,
            attempt: 3,
            max_retries: 10,
            retry_delay_ms: 35_000,
            error_status: 529,
            error: 'overloaded',
          }),
        ),
      );
    retry(99);
    expect(screen.queryByTestId('retry-notice')).toBeNull();
    retry(11);
    expect(screen.getByTestId('retry-notice')).toHaveTextContent(
      /^The API is overloaded; retry 3 of 10 in 3[45] s$/,
    );
    emit({ review_id: 11, id: 5, msg_type: 'text', content: 'Answer' });
    expect(screen.queryByTestId('retry-notice')).toBeNull();
  });
});
