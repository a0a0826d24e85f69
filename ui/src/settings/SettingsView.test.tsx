import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Toaster } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makePr, makeRepo, makeSettings } from '../test/fixtures';

vi.mock('../api/backend', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../api/backend')>()),
  listRepos: vi.fn(),
  listIgnoredPrs: vi.fn(),
  listAllIgnoredPrs: vi.fn(),
  addRepo: vi.fn(),
  removeRepo: vi.fn(),
  setPrIgnored: vi.fn(),
  openDirectoryPicker: vi.fn(),
  setTitlebarColor: vi.fn(async () => null),
  getSettings: vi.fn(),
  setSetting: vi.fn(),
  getRepoPolicy: vi.fn(),
  setRepoPolicy: vi.fn(),
  getSpending: vi.fn(),
  getSpendingLimit: vi.fn(),
  getStorage: vi.fn(),
  getReviewerConfinement: vi.fn(async () => ({
    level: 'confined' as const,
    abi: 7,
    missing: [],
    text: 'Confined by the system',
  })),
  whenListening: vi.fn(async () => {}),
  onPullRequestsChanged: vi.fn(async () => () => {}),
  onConnectionChange: vi.fn(async () => () => {}),
}));

import * as backend from '../api/backend';
import { SettingsView } from './SettingsView';

const api = vi.mocked(backend);
const widgets = makeRepo(1, 'acme/widgets');

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  api.listRepos.mockResolvedValue([]);
  api.listIgnoredPrs.mockResolvedValue([]);
  api.listAllIgnoredPrs.mockResolvedValue([]);
  api.getSettings.mockResolvedValue(makeSettings());
  api.setSetting.mockResolvedValue(null);
  const nothing = { cost_usd: 0, input_tokens: 0, output_tokens: 0, reviews: 0 };
  api.getSpending.mockResolvedValue({
    today: nothing,
    last_7_days: nothing,
    last_30_days: nothing,
    repos: [],
  });
  api.getSpendingLimit.mockResolvedValue({
    daily_limit_usd: null,
    review_limit_usd: null,
    spent_today_usd: 0,
    reached: false,
    waiting: 0,
    message: null,
  });
  api.getStorage.mockResolvedValue({
    size_bytes: 0,
    free_bytes: 0,
    reviews: 0,
    messages: 0,
    oldest_review: null,
    schema_version: 12,
    store_path: '/home/ada/.ovelo/data.db',
  });
});

afterEach(() => {
  vi.useRealTimers();
});

async function renderSettings() {
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(
    <>
      <SettingsView />
      <Toaster />
    </>,
  );
  await act(async () => {});
  return user;
}

describe('SettingsView', () => {
  it('shows a failed addition, and a cancelled picker clears it and adds nothing', async () => {
    const user = await renderSettings();
    expect(screen.getByText('No repositories added yet.')).toBeInTheDocument();

    api.openDirectoryPicker.mockResolvedValue('/tmp/plain');
    api.addRepo.mockRejectedValue(
      'Not a git repository or no origin remote: fatal: not a git repository',
    );
    await user.click(screen.getByRole('button', { name: 'Add Repository' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Not a git repository or no origin remote: fatal: not a git repository',
    );

    api.openDirectoryPicker.mockResolvedValue(null);
    await user.click(screen.getByRole('button', { name: 'Add Repository' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(api.addRepo).toHaveBeenCalledTimes(1);
  });

  it('shows a spinner for a new repository for 5 seconds, then its remove button', async () => {
    const user = await renderSettings();
    api.openDirectoryPicker.mockResolvedValue('/home/me/src/widgets');
    api.addRepo.mockResolvedValue(widgets);
    api.listRepos.mockResolvedValue([widgets]);
    await user.click(screen.getByRole('button', { name: 'Add Repository' }));
    expect(api.addRepo).toHaveBeenCalledWith('/home/me/src/widgets');
    expect(await screen.findByLabelText('Adding repository')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Remove repository' })).toBeNull();

    await act(() => vi.advanceTimersByTimeAsync(4900));
    expect(screen.getByLabelText('Adding repository')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(screen.queryByLabelText('Adding repository')).toBeNull();
    expect(screen.getByRole('button', { name: 'Remove repository' })).toBeInTheDocument();
  });

  it('lists the ignored pull requests of every repository and restores them', async () => {
    const other = makeRepo(2, 'acme/other');
    let ignored = new Map([
      [1, [makePr(7, { pr_title: 'Newer' }), makePr(6, { pr_title: 'Older' })]],
      [2, [makePr(9, { pr_title: 'Elsewhere', github_repo: 'acme/other', closed: true })]],
    ]);
    api.listRepos.mockResolvedValue([widgets, other]);
    api.listAllIgnoredPrs.mockImplementation(async () => [...ignored.values()].flat());
    api.setPrIgnored.mockImplementation(async (prId) => {
      ignored = new Map([...ignored].map(([id, prs]) => [id, prs.filter((pr) => pr.id !== prId)]));
      return null;
    });
    const user = await renderSettings();

    const section = () =>
      screen.getByRole('heading', { name: 'Ignored pull requests' }).parentElement as HTMLElement;
    const lines = () =>
      [...section().querySelectorAll('[data-ignored-pr]')].map((e) => e.textContent);
    await waitFor(() =>
      expect(lines()).toEqual([
        '#70 Neweracme/widgetsRestore',
        '#60 Olderacme/widgetsRestore',
        '#90 Elsewhereacme/other · closedRestore',
      ]),
    );
    // No repository row lists them as well.
    expect(document.querySelector('[data-repo] [data-ignored-pr]')).toBeNull();

    await user.click(within(section()).getByRole('button', { name: 'Restore #70 Newer' }));
    expect(api.setPrIgnored).toHaveBeenCalledWith(7, false);
    await waitFor(() => expect(lines()).toHaveLength(2));
    await user.click(within(section()).getByRole('button', { name: 'Restore #60 Older' }));
    await user.click(within(section()).getByRole('button', { name: 'Restore #90 Elsewhere' }));
    expect(await within(section()).findByText('No ignored pull requests.')).toBeInTheDocument();
  });

  it("a failed removal shows the core's text and changes nothing", async () => {
    api.listRepos.mockResolvedValue([widgets]);
    api.removeRepo.mockRejectedValue('database is locked');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const user = await renderSettings();
    await user.click(screen.getByRole('button', { name: 'Remove repository' }));
    expect(error).toHaveBeenCalledWith('Failed to remove repo:', 'database is locked');
    const text = await screen.findByText('database is locked');
    expect(text.closest('[data-sonner-toast]')).toHaveTextContent('Failed to remove repo');
    expect(screen.getByText('acme/widgets')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Undo' })).toBeNull();
  });

  it('a removal can be undone for 6 seconds: its folder is added again', async () => {
    let active = [widgets];
    api.listRepos.mockImplementation(async () => active);
    api.removeRepo.mockImplementation(async () => {
      active = [];
      return null;
    });
    api.addRepo.mockImplementation(async () => {
      active = [widgets];
      return widgets;
    });
    const user = await renderSettings();
    await user.click(screen.getByRole('button', { name: 'Remove repository' }));
    expect(api.removeRepo).toHaveBeenCalledWith(1);
    expect(await screen.findByText('No repositories added yet.')).toBeInTheDocument();

    const toast = screen.getByText('Removed acme/widgets').closest('[data-sonner-toast]');
    // A plain click: the notification's pointer handling needs pointer capture, which jsdom
    // lacks.
    const undo = within(toast as HTMLElement).getByRole('button', { name: 'Undo' });
    await act(async () => fireEvent.click(undo));
    expect(api.addRepo).toHaveBeenCalledWith(widgets.local_path);
    expect(await screen.findByText('acme/widgets')).toBeInTheDocument();
  });

  it('the Undo of a removal goes after 6 seconds', async () => {
    api.listRepos.mockResolvedValue([widgets]);
    api.removeRepo.mockResolvedValue(null);
    const user = await renderSettings();
    await user.click(screen.getByRole('button', { name: 'Remove repository' }));
    expect(await screen.findByRole('button', { name: 'Undo' })).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(screen.getByRole('button', { name: 'Undo' })).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Undo' })).toBeNull());
  });
});

describe('Repository list', () => {
  it("shows only the newest load's answer: an older one cannot bring a removed row back", async () => {
    const gadgets = makeRepo(2, 'acme/gadgets');
    let answerFirst: (repos: ReturnType<typeof makeRepo>[]) => void = () => {};
    api.listRepos
      .mockImplementationOnce(() => new Promise((done) => (answerFirst = done)))
      .mockResolvedValue([gadgets]);
    api.removeRepo.mockResolvedValue(null);
    const user = await renderSettings();
    expect(screen.getByText('No repositories added yet.')).toBeInTheDocument();

    answerFirst([widgets, gadgets]);
    await screen.findByText('acme/widgets');
    api.listRepos.mockImplementationOnce(() => new Promise((done) => (answerFirst = done)));
    api.listRepos.mockResolvedValue([gadgets]);
    const rows = screen.getAllByRole('button', { name: 'Remove repository' });
    // Two removals: the first one's load answers last, with the list as it was before.
    await user.click(rows[0]);
    await user.click(rows[1]);
    await waitFor(() => expect(api.listRepos).toHaveBeenCalledTimes(3));
    await waitFor(() => expect(screen.queryByText('acme/widgets')).toBeNull());
    answerFirst([widgets, gadgets]);
    await act(async () => {});
    expect(screen.queryByText('acme/widgets')).toBeNull();
    expect(screen.getByText('acme/gadgets')).toBeInTheDocument();
  });
});

describe('Reviewer access', () => {
  const radio = (name: 'Read-only' | 'Full') => screen.getByRole('radio', { name });
  const confirmation = () => screen.queryByRole('alertdialog', { name: 'Allow full access?' });

  it("shows the core's choice; Read-only applies at once, without asking", async () => {
    api.getSettings.mockResolvedValue(makeSettings({ reviewer_access: 'full' }));
    const user = await renderSettings();
    expect(screen.getByRole('radiogroup', { name: 'Reviewer access' })).toBeInTheDocument();
    expect(radio('Full')).toBeChecked();
    expect(radio('Read-only')).not.toBeChecked();
    expect(radio('Read-only')).toHaveAccessibleDescription(
      "Reads and searches the pull request's files, reads git history and the pull request on GitHub. Cannot change files or run other commands.",
    );
    expect(radio('Full')).toHaveAccessibleDescription(
      "May run any shell command and fetch any web page in the review's checkout, held by the system to that checkout.",
    );

    await user.click(radio('Read-only'));
    expect(confirmation()).toBeNull();
    expect(api.setSetting).toHaveBeenCalledExactlyOnceWith('reviewer_access', 'read-only');
    await waitFor(() => expect(radio('Read-only')).toBeChecked());
    expect(radio('Full')).not.toBeChecked();
  });

  it('asks before full access: Cancel keeps Read-only, Allow full access applies it', async () => {
    const user = await renderSettings();
    expect(radio('Read-only')).toBeChecked();

    await user.click(radio('Full'));
    const dialog = await screen.findByRole('alertdialog', { name: 'Allow full access?' });
    expect(dialog).toHaveTextContent(/run any shell command and fetch any web page/);
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(confirmation()).toBeNull());
    expect(api.setSetting).not.toHaveBeenCalled();
    expect(radio('Read-only')).toBeChecked();
    expect(radio('Full')).not.toBeChecked();

    // Clicking the choice's text asks as well.
    await user.click(screen.getByText('Full'));
    const again = await screen.findByRole('alertdialog', { name: 'Allow full access?' });
    // Behind the dialog (hidden from the accessibility tree meanwhile) nothing changed yet.
    expect(screen.getByRole('radio', { name: 'Read-only', hidden: true })).toBeChecked();
    await user.click(within(again).getByRole('button', { name: 'Allow full access' }));
    expect(api.setSetting).toHaveBeenCalledExactlyOnceWith('reviewer_access', 'full');
    await waitFor(() => expect(radio('Full')).toBeChecked());
    expect(confirmation()).toBeNull();
  });

  it("shows a refused change as a notification with the core's text and keeps the choice", async () => {
    api.setSetting.mockRejectedValue(
      'Invalid value for `reviewer_access`: expected "read-only" or "full"',
    );
    const user = await renderSettings();
    await user.click(radio('Full'));
    await user.click(await screen.findByRole('button', { name: 'Allow full access' }));
    const text = await screen.findByText(
      'Invalid value for `reviewer_access`: expected "read-only" or "full"',
    );
    expect(text.closest('[data-sonner-toast]')).toHaveAttribute('data-type', 'error');
    expect(radio('Read-only')).toBeChecked();
    expect(radio('Full')).not.toBeChecked();
    // The choices can be used again.
    await waitFor(() => expect(radio('Full')).toBeEnabled());
  });

  it('a failed read shows the error and offers no choice until the core answers', async () => {
    api.getSettings.mockRejectedValue('no such table: settings');
    await renderSettings();
    expect((await screen.findAllByText('no such table: settings')).length).toBeGreaterThan(0);
    expect(radio('Read-only')).not.toBeChecked();
    expect(radio('Full')).not.toBeChecked();
    expect(radio('Read-only')).toBeDisabled();
    expect(radio('Full')).toBeDisabled();
  });
});

describe('Reviews at once', () => {
  const box = () => screen.getByRole('combobox', { name: 'Reviews at once' });

  it("shows the core's number and applies a new one at once", async () => {
    api.getSettings.mockResolvedValue(makeSettings({ reviews_at_once: 3 }));
    const user = await renderSettings();
    await waitFor(() => expect(box()).toHaveValue('3'));
    expect(box()).toHaveAccessibleDescription(/wait as “queued”/);
    expect(
      within(box())
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toEqual(['1', '2', '3', '4', '5', '6', '7', '8']);
    await user.selectOptions(box(), '5');
    expect(api.setSetting).toHaveBeenCalledExactlyOnceWith('reviews_at_once', 5);
    await waitFor(() => expect(box()).toHaveValue('5'));
  });

  it("a refused change shows the core's text and keeps the number the core has", async () => {
    api.setSetting.mockRejectedValue(
      'Invalid value for `reviews_at_once`: expected a whole number from 1 to 8',
    );
    const user = await renderSettings();
    await waitFor(() => expect(box()).toHaveValue('2'));
    await user.selectOptions(box(), '8');
    expect(
      await screen.findByText(
        'Invalid value for `reviews_at_once`: expected a whole number from 1 to 8',
      ),
    ).toBeInTheDocument();
    await waitFor(() => expect(box()).toBeEnabled());
    expect(box()).toHaveValue('2');
  });
});

describe('Start at login', () => {
  const box = () => screen.getByRole('checkbox', { name: 'Start Ovelo when I log in' });

  it("shows the core's choice and applies a change at once, both ways", async () => {
    api.getSettings.mockResolvedValue(makeSettings({ start_at_login: true }));
    const user = await renderSettings();
    await waitFor(() => expect(box()).toBeChecked());
    expect(box()).toHaveAccessibleDescription(/starts in the tray, with its window hidden/);
    await user.click(box());
    expect(api.setSetting).toHaveBeenLastCalledWith('start_at_login', false);
    await waitFor(() => expect(box()).not.toBeChecked());
    await user.click(box());
    expect(api.setSetting).toHaveBeenLastCalledWith('start_at_login', true);
    await waitFor(() => expect(box()).toBeChecked());
  });

  it("offers no choice until the core answers; a refused change shows the core's text", async () => {
    let answer: (settings: Awaited<ReturnType<typeof api.getSettings>>) => void = () => {};
    api.getSettings.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const message = 'Cannot write the autostart entry /home/u/.config/autostart/x.desktop: denied';
    api.setSetting.mockRejectedValue(message);
    const user = await renderSettings();
    expect(box()).toBeDisabled();
    await act(async () => answer(makeSettings()));
    await waitFor(() => expect(box()).toBeEnabled());
    await user.click(box());
    expect(await screen.findByText(message)).toBeInTheDocument();
    await waitFor(() => expect(box()).toBeEnabled());
    expect(box()).not.toBeChecked();
  });
});

describe('Review policy', () => {
  const defaults = {
    review_automatically: true,
    skip_drafts: true,
    skip_bots: true,
    skip_titles: ['[skip-review]', '[wip]'],
    ignore_paths: ['*.lock', 'package-lock.json'],
    instructions: '',
    longest_review_minutes: 30,
    reviewer_access: 'default' as const,
    test_commands: [],
    on_new_head: 'since-last-review' as const,
  };

  async function openPolicy() {
    api.listRepos.mockResolvedValue([widgets]);
    api.getRepoPolicy.mockResolvedValue(defaults);
    const user = await renderSettings();
    await user.click(await screen.findByRole('button', { name: 'Review policy' }));
    const form = await screen.findByRole('form', { name: 'Review policy' });
    await within(form).findByRole('checkbox', { name: 'Review automatically' });
    return { user, form };
  }

  it("shows the repository's policy and saves the whole form as the core takes it", async () => {
    const { user, form } = await openPolicy();
    expect(api.getRepoPolicy).toHaveBeenCalledWith(1);
    const get = (name: string) => within(form).getByRole('textbox', { name });
    expect(within(form).getByRole('checkbox', { name: 'Skip drafts' })).toBeChecked();
    expect(get('Skip titles containing')).toHaveValue('[skip-review], [wip]');
    expect(get('Ignore paths')).toHaveValue('*.lock, package-lock.json');

    await user.click(within(form).getByRole('checkbox', { name: 'Review automatically' }));
    await user.clear(get('Skip titles containing'));
    await user.type(get('Skip titles containing'), ' [[draft] ,, DO NOT REVIEW ');
    await user.type(get('Your instructions'), 'Check the SQL.');
    const longest = within(form).getByRole('spinbutton', { name: 'Longest review (minutes)' });
    await user.clear(longest);
    await user.type(longest, '45');
    const onNewHead = within(form).getByRole('combobox', { name: 'On a new head' });
    expect(onNewHead).toHaveDisplayValue('Review the change since the last review');
    await user.selectOptions(onNewHead, 'Review everything');
    api.setRepoPolicy.mockImplementation(async (_id, policy) => ({ ...defaults, ...policy }));
    await user.click(within(form).getByRole('button', { name: 'Save' }));

    expect(api.setRepoPolicy).toHaveBeenCalledExactlyOnceWith(1, {
      ...defaults,
      review_automatically: false,
      skip_titles: ['[draft]', 'DO NOT REVIEW'],
      instructions: 'Check the SQL.',
      longest_review_minutes: 45,
      on_new_head: 'everything',
    });
    expect(await screen.findByText('Review policy saved')).toBeInTheDocument();
    expect(get('Skip titles containing')).toHaveValue('[draft], DO NOT REVIEW');
  });

  it("a refused policy shows the core's text and keeps what the user typed", async () => {
    const { user, form } = await openPolicy();
    const longest = within(form).getByRole('spinbutton', { name: 'Longest review (minutes)' });
    await user.clear(longest);
    api.setRepoPolicy.mockRejectedValue(
      'Invalid value for `longest_review_minutes`: expected a whole number from 1 to 1440',
    );
    await user.click(within(form).getByRole('button', { name: 'Save' }));
    expect(api.setRepoPolicy.mock.calls[0][1].longest_review_minutes).toBeNaN();
    expect(
      await screen.findByText(
        'Invalid value for `longest_review_minutes`: expected a whole number from 1 to 1440',
      ),
    ).toBeInTheDocument();
    expect(longest).toHaveValue(null);
    expect(within(form).getByRole('button', { name: 'Save' })).toBeEnabled();
  });

  it('shows what the reviews cost per span and per repository', async () => {
    const figures = (cost_usd: number, reviews: number) => ({
      cost_usd,
      input_tokens: 40_000 * reviews,
      output_tokens: 1_000 * reviews,
      reviews,
    });
    api.getSpending.mockResolvedValue({
      today: figures(0.0042, 1),
      last_7_days: figures(1.5, 3),
      last_30_days: figures(2.25, 5),
      repos: [
        {
          github_repo: 'acme/widgets',
          ...figures(2.25, 5),
          whole_average_usd: 0.75,
          incremental_average_usd: 0.1,
        },
        {
          github_repo: 'acme/tools',
          ...figures(0.5, 1),
          whole_average_usd: 0.5,
          incremental_average_usd: null,
        },
      ],
    });
    await renderSettings();
    const spending = screen.getByRole('region', { name: 'Spending' });
    const rows = await within(spending).findAllByRole('row');
    expect(rows.map((row) => row.textContent)).toEqual([
      'Today$0.004241k tokens1 review',
      'Last 7 days$1.50123k tokens3 reviews',
      'Last 30 days$2.25205k tokens5 reviews',
      'acme/widgets$2.25205k tokens5 reviews$0.75 a whole review · $0.10 a review of the change since the last',
      'acme/tools$0.5041k tokens1 review$0.50 a whole review',
    ]);
  });
});
