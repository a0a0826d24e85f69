import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PullRequest } from './api/types';
import { makePr, makeRepo } from './test/fixtures';

vi.mock('./api/backend', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./api/backend')>()),
  listPullRequests: vi.fn(),
  listRepos: vi.fn(),
  listIgnoredPrs: vi.fn(async () => []),
  setTitlebarColor: vi.fn(async () => null),
  getSettings: vi.fn(async () => ({
    reviewer_access: 'read-only',
    reviews_at_once: 2,
    start_at_login: false,
  })),
  setPrIgnored: vi.fn(),
  triggerReview: vi.fn(),
  onNavigateToPr: vi.fn(),
  onReviewError: vi.fn(),
  onPrNotListed: vi.fn(),
  onPullRequestsChanged: vi.fn(),
  onReposChanged: vi.fn(),
  onRepoPollFailed: vi.fn(),
  onConnectionChange: vi.fn(),
  whenListening: vi.fn(),
  listTriage: vi.fn(async () => []),
  getSpendingLimit: vi.fn(),
}));

// The review view is exercised on its own; here it shows which review the shell selected and
// offers the shell's callbacks.
vi.mock('./review/ReviewView', () => ({
  ReviewView: (props: {
    pr: PullRequest;
    reviewId: number;
    onSelectReview: (id: number) => void;
    onIgnorePr: () => void;
    onReReview: (model: string | null) => void;
  }) => {
    if (props.pr.pr_title === 'Draws badly') throw new Error('cannot draw this review');
    return (
      <div data-testid="review">
        <span>
          review {props.reviewId} of PR {props.pr.id}
        </span>
        <button onClick={() => props.onSelectReview(1)}>first tab</button>
        <button onClick={props.onIgnorePr}>ignore</button>
        <button onClick={() => props.onReReview('sonnet')}>re-review</button>
      </div>
    );
  },
}));

import * as backend from './api/backend';
import { App } from './App';

const api = vi.mocked(backend);
let navigate: (prId: number) => void;
let reviewError: (message: string) => void;
let prNotListed: (message: string) => void;
let connection: (state: backend.ConnectionState) => void;
let changeHandlers: Array<() => void> = [];
let repoChanged: () => void;
let pollFailed: (event: { repo_id: number; github_repo: string; message: string }) => void;
// The core says that what the sidebar shows changed.
const changed = () => act(async () => changeHandlers.forEach((handler) => handler()));

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  api.listRepos.mockResolvedValue([makeRepo(1, 'acme/widgets')]);
  api.onNavigateToPr.mockImplementation(async (h) => {
    navigate = h;
    return () => {};
  });
  api.onReviewError.mockImplementation(async (h) => {
    reviewError = h;
    return () => {};
  });
  api.onPrNotListed.mockImplementation(async (h) => {
    prNotListed = h;
    return () => {};
  });
  changeHandlers = [];
  api.onPullRequestsChanged.mockImplementation(async (h) => {
    changeHandlers.push(h);
    return () => (changeHandlers = changeHandlers.filter((other) => other !== h));
  });
  api.onReposChanged.mockImplementation(async (h) => {
    repoChanged = h;
    return () => {};
  });
  api.onRepoPollFailed.mockImplementation(async (h) => {
    pollFailed = h;
    return () => {};
  });
  window.history.replaceState(null, '', '/');
  api.whenListening.mockResolvedValue(undefined);
  // Every part of the page that follows the connection hears it.
  let connectionHandlers: Array<(state: backend.ConnectionState) => void> = [];
  connection = (state) => connectionHandlers.forEach((handler) => handler(state));
  api.onConnectionChange.mockImplementation(async (h) => {
    connectionHandlers.push(h);
    return () => (connectionHandlers = connectionHandlers.filter((other) => other !== h));
  });
  api.getSpendingLimit.mockResolvedValue(withinLimit);
});

const withinLimit = {
  daily_limit_usd: 5,
  review_limit_usd: null,
  spent_today_usd: 1.25,
  reached: false,
  waiting: 0,
  message: null,
};

afterEach(() => {
  vi.useRealTimers();
});

async function renderApp() {
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(<App />);
  await act(async () => {});
  return user;
}

const entry = (prId: number) => document.querySelector(`[data-pr-id="${prId}"]`);
const toastOf = (text: string) => screen.getByText(text).closest('[data-sonner-toast]');

describe('App shell', () => {
  it('reads the lists once it hears events, then only when the core says they changed', async () => {
    let listening: () => void = () => {};
    api.whenListening.mockReturnValue(new Promise((done) => (listening = () => done())));
    api.listPullRequests.mockResolvedValue([makePr(1)]);
    await renderApp();
    expect(api.listPullRequests).not.toHaveBeenCalled();
    await act(async () => listening());
    expect(api.listPullRequests).toHaveBeenCalledTimes(1);
    expect(entry(1)).not.toBeNull();

    // Idle: however long, nothing is asked.
    await act(() => vi.advanceTimersByTimeAsync(10 * 60_000));
    expect(api.listPullRequests).toHaveBeenCalledTimes(1);
    expect(api.listRepos).toHaveBeenCalledTimes(1);

    // A burst of changes: one read.
    api.listPullRequests.mockResolvedValue([makePr(2), makePr(1)]);
    await act(async () => changeHandlers.forEach((handler) => [1, 2, 3].forEach(() => handler())));
    expect(api.listPullRequests).toHaveBeenCalledTimes(2);
    expect(entry(2)).not.toBeNull();

    // Changes while a read is on its way: one more read after it, which shows the last state.
    let answer: (prs: PullRequest[]) => void = () => {};
    api.listPullRequests.mockReturnValueOnce(new Promise((done) => (answer = done)));
    await changed();
    await changed();
    await changed();
    expect(api.listPullRequests).toHaveBeenCalledTimes(3);
    api.listPullRequests.mockResolvedValue([makePr(3), makePr(2), makePr(1)]);
    await act(async () => answer([makePr(2), makePr(1)]));
    expect(api.listPullRequests).toHaveBeenCalledTimes(4);
    expect(entry(3)).not.toBeNull();
  });

  it('keeps both lists when one of the two loads fails', async () => {
    api.listPullRequests.mockResolvedValue([makePr(1)]);
    await renderApp();
    expect(entry(1)).not.toBeNull();

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    api.listPullRequests.mockResolvedValue([makePr(2), makePr(1)]);
    api.listRepos.mockRejectedValue('database is locked');
    await changed();
    expect(entry(2)).toBeNull();
    expect(error).toHaveBeenCalledWith('Failed to load PRs:', 'database is locked');

    api.listRepos.mockResolvedValue([makeRepo(1, 'acme/widgets')]);
    await changed();
    expect(entry(2)).not.toBeNull();
  });

  it('selects the neighbour after an ignore, and nothing after ignoring the only one', async () => {
    const list = [makePr(3), makePr(2, { github_repo: 'acme/other' }), makePr(1)];
    api.listPullRequests.mockResolvedValue(list);
    api.setPrIgnored.mockResolvedValue(null);
    const user = await renderApp();

    await user.click(entry(2)!);
    expect(screen.getByText('review 200 of PR 2')).toBeInTheDocument();
    api.listPullRequests.mockResolvedValue([makePr(3), makePr(1)]);
    await user.click(screen.getByText('ignore'));
    expect(api.setPrIgnored).toHaveBeenCalledWith(2, true);
    expect(screen.getByText('review 100 of PR 1')).toBeInTheDocument();
    await changed();

    // The last entry: the one before it.
    api.listPullRequests.mockResolvedValue([makePr(3)]);
    await user.click(screen.getByText('ignore'));
    expect(screen.getByText('review 300 of PR 3')).toBeInTheDocument();
    await changed();

    api.listPullRequests.mockResolvedValue([]);
    await user.click(screen.getByText('ignore'));
    expect(screen.queryByTestId('review')).toBeNull();
    expect(screen.getByText('Select a PR from the sidebar to view its review')).toBeInTheDocument();
  });

  it('a click after visiting settings shows the latest review again', async () => {
    api.listPullRequests.mockResolvedValue([makePr(1)]);
    const user = await renderApp();
    await user.click(entry(1)!);
    await user.click(screen.getByText('first tab'));
    expect(screen.getByText('review 1 of PR 1')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    expect(entry(1)).not.toHaveAttribute('aria-current');
    await user.click(entry(1)!);
    expect(screen.getByText('review 100 of PR 1')).toBeInTheDocument();
  });

  it('a re-review selects the new review', async () => {
    api.listPullRequests.mockResolvedValue([makePr(1)]);
    api.triggerReview.mockResolvedValue(555);
    const user = await renderApp();
    await user.click(entry(1)!);
    await user.click(screen.getByText('re-review'));
    expect(api.triggerReview).toHaveBeenCalledWith(1, 'sonnet');
    expect(screen.getByText('review 555 of PR 1')).toBeInTheDocument();
  });

  it('navigate-to-pr selects a listed PR, or waits for a load to bring it', async () => {
    api.listPullRequests.mockResolvedValue([makePr(1)]);
    await renderApp();
    await act(async () => navigate(1));
    expect(screen.getByText('review 100 of PR 1')).toBeInTheDocument();

    // The pull request comes with the change that the core announces.
    await act(async () => navigate(9));
    expect(screen.queryByTestId('review')).toBeNull();
    api.listPullRequests.mockResolvedValue([makePr(9), makePr(1)]);
    await changed();
    expect(screen.getByText('review 900 of PR 9')).toBeInTheDocument();
    expect(entry(9)).toHaveAttribute('aria-current', 'true');
  });

  it('says so when a pull request asked for from outside is not in the list', async () => {
    api.listPullRequests.mockResolvedValue([makePr(1)]);
    await renderApp();
    await act(async () => navigate(1));
    await act(async () => prNotListed('That pull request is not waiting for your review'));
    const text = await screen.findByText('That pull request is not waiting for your review');
    expect(text.closest('[data-sonner-toast]')).toHaveAttribute('data-type', 'info');
    // What was on screen stays.
    expect(screen.getByText('review 100 of PR 1')).toBeInTheDocument();
  });

  it("marks a repository whose polls fail with gh's words until a poll succeeds, and tells its first failure once", async () => {
    api.listPullRequests.mockResolvedValue([makePr(1)]);
    await renderApp();
    expect(screen.queryByTestId('repo-poll-note')).toBeNull();

    const message = 'HTTP 404: Not Found (https://api.github.com/repos/acme/widgets)';
    api.listRepos.mockResolvedValue([{ ...makeRepo(1, 'acme/widgets'), poll_error: message }]);
    await act(async () => {
      pollFailed({ repo_id: 1, github_repo: 'acme/widgets', message });
      repoChanged();
    });
    const toast = await screen.findByText('Cannot list the pull requests of acme/widgets');
    expect(toast.closest('[data-sonner-toast]')).toHaveTextContent(message);
    const note = screen.getByTestId('repo-poll-note');
    expect(note).toHaveTextContent(`Cannot list pull requests: ${message}`);
    expect(note.closest('[data-group]')).toHaveAttribute('data-group', 'acme/widgets');

    api.listRepos.mockResolvedValue([{ ...makeRepo(1, 'acme/widgets'), poll_error: null }]);
    await act(async () => repoChanged());
    expect(screen.queryByTestId('repo-poll-note')).toBeNull();
  });

  it('offers Review (and r) for a pull request without a review', async () => {
    api.listPullRequests.mockResolvedValue([
      makePr(1, { latest_review_id: null, latest_review_status: null, skipped: 'draft' }),
    ]);
    api.triggerReview.mockResolvedValue(77);
    const user = await renderApp();
    await user.click(entry(1) as HTMLElement);
    expect(screen.getByText('Not reviewed yet')).toBeInTheDocument();
    expect(screen.getByText(/It is a draft/)).toBeInTheDocument();
    await user.keyboard('r');
    expect(api.triggerReview).toHaveBeenCalledWith(1, null);
    expect(await screen.findByText('review 77 of PR 1')).toBeInTheDocument();
  });

  it('keeps the selection in the address and shows it again from there', async () => {
    api.listPullRequests.mockResolvedValue([makePr(2), makePr(1)]);
    const user = await renderApp();
    await user.click(entry(1) as HTMLElement);
    expect(window.location.hash).toBe('#pr=1&review=100');
    cleanup();

    // A reload: the same pull request and review.
    await renderApp();
    expect(screen.getByText('review 100 of PR 1')).toBeInTheDocument();
    expect(entry(1)).toHaveAttribute('aria-current', 'true');
  });

  it('shows a review error as a notification', async () => {
    api.listPullRequests.mockResolvedValue([]);
    await renderApp();
    await act(async () => reviewError('Review failed: claude exited'));
    const text = await screen.findByText('Review failed: claude exited');
    expect(text.closest('[data-sonner-toast]')).toHaveAttribute('data-type', 'error');
    const toaster = text.closest('[data-sonner-toaster]');
    expect(toaster).toHaveAttribute('data-x-position', 'right');
    expect(toaster).toHaveAttribute('data-y-position', 'bottom');
  });

  it('asks before a review once the daily limit is reached; Cancel starts none', async () => {
    api.listPullRequests.mockResolvedValue([makePr(1)]);
    api.triggerReview.mockResolvedValue(900);
    const user = await renderApp();
    await user.click(entry(1) as HTMLElement);
    const message =
      'Daily limit reached — $5.00 of $5.00; reviews resume tomorrow or when you raise it';
    api.getSpendingLimit.mockResolvedValue({
      ...withinLimit,
      spent_today_usd: 5,
      reached: true,
      message,
    });

    await user.click(screen.getByText('re-review'));
    const dialog = await screen.findByRole('alertdialog', { name: 'Review past the daily limit?' });
    expect(dialog).toHaveTextContent(message);
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(api.triggerReview).not.toHaveBeenCalled();

    await user.click(screen.getByText('re-review'));
    await user.click(await screen.findByRole('button', { name: 'Review anyway' }));
    expect(api.triggerReview).toHaveBeenCalledWith(1, 'sonnet');
    expect(await screen.findByText('review 900 of PR 1')).toBeInTheDocument();

    // Within the limit nothing is asked.
    api.getSpendingLimit.mockResolvedValue(withinLimit);
    await user.click(screen.getByText('re-review'));
    await act(async () => {});
    expect(api.triggerReview).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('shows a banner while the event stream is lost and reloads the lists when it is back', async () => {
    api.listPullRequests.mockResolvedValue([makePr(1)]);
    await renderApp();
    expect(screen.queryByRole('status')).toBeNull();

    await act(async () => connection('reconnecting'));
    expect(screen.getByRole('status')).toHaveTextContent('Connection lost. Reconnecting…');

    // Back: the lists are read at once, for the changes whose events were missed.
    api.listPullRequests.mockResolvedValue([makePr(2), makePr(1)]);
    await act(async () => connection('connected'));
    expect(screen.queryByRole('status')).toBeNull();
    expect(entry(2)).not.toBeNull();

    await act(async () => connection('reconnecting'));
    await act(async () => connection('restarted'));
    expect(screen.getByRole('status')).toHaveTextContent(
      'Ovelo was restarted. Open the new address it printed.',
    );
  });

  it.each([
    {
      what: 'a re-review',
      act: (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByText('re-review')),
      fail: () =>
        api.triggerReview.mockRejectedValue(
          'A review of this pull request is already queued or running',
        ),
      title: 'Failed to trigger review',
      text: 'A review of this pull request is already queued or running',
    },
    {
      what: 'an ignore',
      act: (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByText('ignore')),
      fail: () => api.setPrIgnored.mockRejectedValue('database is locked'),
      title: 'Failed to ignore PR',
      text: 'database is locked',
    },
    {
      what: 'a load of the lists',
      act: () => changed(),
      fail: () => api.listRepos.mockRejectedValue('disk I/O error'),
      title: 'Failed to load PRs',
      text: 'disk I/O error',
    },
  ])('shows the core’s error text when $what fails', async ({ act: run, fail, title, text }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    api.listPullRequests.mockResolvedValue([makePr(1)]);
    const user = await renderApp();
    await user.click(entry(1)!);
    fail();
    await run(user);
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(toastOf(text)).toHaveAttribute('data-type', 'error');
    expect(toastOf(text)).toHaveTextContent(title);
  });

  it('failing loads show one lasting notification, gone once a load succeeds, and none while the connection is lost', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    api.listPullRequests.mockResolvedValue([]);
    await renderApp();
    // The first load took down the notification an earlier test left: gone at the next frame.
    await act(() => vi.advanceTimersByTimeAsync(100));
    api.listRepos.mockRejectedValue('disk I/O error');
    for (let load = 1; load <= 4; load++) {
      await changed();
      // Long after a toast would have gone on its own.
      await act(() => vi.advanceTimersByTimeAsync(10000));
      expect(await screen.findAllByText('disk I/O error')).toHaveLength(1);
    }
    api.listRepos.mockResolvedValue([]);
    await changed();
    // The notification leaves with its animation.
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.queryByText('disk I/O error')).toBeNull();

    await act(async () => connection('reconnecting'));
    api.listRepos.mockRejectedValue('Failed to fetch');
    await changed();
    expect(screen.queryByText('Failed to fetch')).toBeNull();
  });

  it('an ignore can be undone from its notification, which selects the pull request again', async () => {
    api.listPullRequests.mockResolvedValue([makePr(2), makePr(1)]);
    api.setPrIgnored.mockResolvedValue(null);
    const user = await renderApp();
    await user.click(entry(2)!);
    api.listPullRequests.mockResolvedValue([makePr(1)]);
    await user.click(screen.getByText('ignore'));
    expect(screen.getByText('review 100 of PR 1')).toBeInTheDocument();

    api.listPullRequests.mockResolvedValue([makePr(2), makePr(1)]);
    // A plain click: the notification's pointer handling needs pointer capture, which jsdom
    // lacks.
    const undo = within(toastOf('Ignored #20') as HTMLElement).getByRole('button', {
      name: 'Undo',
    });
    await act(async () => fireEvent.click(undo));
    expect(api.setPrIgnored).toHaveBeenLastCalledWith(2, false);
    await changed();
    expect(await screen.findByText('review 200 of PR 2')).toBeInTheDocument();
    expect(entry(2)).toHaveAttribute('aria-current', 'true');
  });

  it('names the pull request shown in the page title', async () => {
    api.listPullRequests.mockResolvedValue([makePr(1, { pr_title: 'Cache the widgets' })]);
    const user = await renderApp();
    expect(document.title).toBe('Ovelo');
    await user.click(entry(1)!);
    expect(document.title).toBe('Cache the widgets · #10 · Ovelo');
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    expect(document.title).toBe('Ovelo');
  });

  it('a review that cannot be drawn shows a message in its place, and the rest goes on', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    api.listPullRequests.mockResolvedValue([makePr(2, { pr_title: 'Draws badly' }), makePr(1)]);
    const user = await renderApp();
    await user.click(entry(2)!);
    expect(screen.getByRole('alert')).toHaveTextContent('Something went wrong showing this review');
    expect(screen.getByRole('button', { name: 'Reload' })).toBeInTheDocument();
    await user.click(entry(1)!);
    expect(screen.getByText('review 100 of PR 1')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows a review started for the pull request on screen when the latest one was shown', async () => {
    api.listPullRequests.mockResolvedValue([makePr(1), makePr(2)]);
    const user = await renderApp();
    await user.click(entry(1)!);
    expect(screen.getByText('review 100 of PR 1')).toBeInTheDocument();

    // The poller starts a review for a new head: the change it announces brings it.
    api.listPullRequests.mockResolvedValue([makePr(1, { latest_review_id: 101 }), makePr(2)]);
    await changed();
    expect(await screen.findByText('review 101 of PR 1')).toBeInTheDocument();

    // Someone reading an older review is left there.
    await user.click(screen.getByText('first tab'));
    expect(screen.getByText('review 1 of PR 1')).toBeInTheDocument();
    api.listPullRequests.mockResolvedValue([makePr(1, { latest_review_id: 102 }), makePr(2)]);
    await changed();
    expect(screen.getByText('review 1 of PR 1')).toBeInTheDocument();
  });
});
