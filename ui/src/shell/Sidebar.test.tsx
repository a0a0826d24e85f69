import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makePr, makeRepo } from '../test/fixtures';

vi.mock('../api/backend', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../api/backend')>()),
  refreshRepo: vi.fn(),
}));

import * as backend from '../api/backend';
import { Sidebar, type SidebarProps } from './Sidebar';
import type { SidebarLayout } from './useSidebarLayout';

const api = vi.mocked(backend);
const wide: SidebarLayout = {
  isNarrow: false,
  open: true,
  overlayOpen: false,
  setOverlayOpen: () => {},
  visible: true,
  toggle: () => {},
};

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
});
afterEach(() => {
  vi.useRealTimers();
});

function renderSidebar(overrides: Partial<SidebarProps> = {}) {
  const props: SidebarProps = {
    pullRequests: [
      makePr(3, { latest_review_status: 'in_progress' }),
      makePr(2, { github_repo: null, latest_review_status: null, author_handle: null }),
      makePr(1, { latest_review_status: 'failed' }),
    ],
    repos: [makeRepo(7, 'acme/widgets')],
    selectedPrId: 3,
    onSelectPr: vi.fn(),
    onOpenSettings: vi.fn(),
    currentView: 'reviews',
    layout: wide,
    filter: '',
    onFilterChange: vi.fn(),
    ...overrides,
  };
  render(<Sidebar {...props} />);
  return { props, user: userEvent.setup({ advanceTimers: vi.advanceTimersByTime }) };
}

const group = (name: string) =>
  document.querySelector(`section[data-group="${name}"]`) as HTMLElement;
const spinning = (name: string) => group(name).querySelector('[data-spinning="true"]');

describe('Sidebar', () => {
  it('marks the pull requests Ovelo left to the user, and only those', () => {
    renderSidebar({
      pullRequests: [
        makePr(4, { skipped: 'manual' }),
        makePr(3, { skipped: 'draft' }),
        makePr(2, { skipped: 'bot' }),
        makePr(1, { skipped: 'title', latest_review_status: 'completed' }),
        makePr(5, { skipped: null }),
      ],
    });
    const mark = (id: number) =>
      document.querySelector(`[data-pr-id="${id}"] [data-skipped]`)?.textContent ?? null;
    expect([4, 3, 2, 1, 5].map(mark)).toEqual(['not reviewed', 'draft', 'bot', 'skipped', null]);
  });

  it('shows entries with their dots, highlighting the selection only in the reviews view', () => {
    const { props } = renderSidebar();
    // Each state has its own shape and its word beside it; only a running review's shape moves.
    const marks = [...document.querySelectorAll('[data-status]')].map((d) => [
      d.getAttribute('data-status'),
      d.getAttribute('class')?.includes('animate-spin'),
    ]);
    expect(marks).toEqual([
      ['in_progress', true],
      ['failed', false],
      ['queued', false],
    ]);
    expect(screen.getAllByTestId('status-word').map((word) => word.textContent)).toEqual([
      'Reviewing',
      'Failed',
      'Not reviewed',
    ]);
    // The shape itself is not read out; its word is, in the entry's name.
    for (const [id, said] of [
      [3, 'Reviewing,\\s*#30'],
      [1, 'Failed,\\s*#10'],
      [2, 'Not reviewed,\\s*#20'],
    ] as const) {
      const entry = document.querySelector(`[data-pr-id="${id}"]`) as HTMLElement;
      expect(entry).toHaveAccessibleName(new RegExp(`^${said}`));
      expect(entry.querySelector('[data-status]')).toHaveAttribute('aria-hidden', 'true');
    }
    expect(within(group('Unknown')).queryByText(/^@/)).toBeNull();
    expect(document.querySelector('[data-pr-id="3"]')).toHaveAttribute('aria-current', 'true');

    render(<Sidebar {...props} currentView="settings" />);
    const settingsSidebar = screen.getAllByTestId('sidebar')[1];
    expect(settingsSidebar.querySelector('[aria-current="true"]')).toBeNull();
  });

  it('refreshes a group and spins for 3 s after success', async () => {
    api.refreshRepo.mockResolvedValue(null);
    const { user } = renderSidebar();
    await user.click(within(group('acme/widgets')).getByRole('button', { name: 'Refresh PRs' }));
    expect(api.refreshRepo).toHaveBeenCalledWith(7);
    expect(spinning('acme/widgets')).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(2900));
    expect(spinning('acme/widgets')).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(spinning('acme/widgets')).toBeNull();
  });

  it('a failed refresh stops spinning at once and is logged', async () => {
    api.refreshRepo.mockRejectedValue('Repo not found');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { user } = renderSidebar();
    await user.click(within(group('acme/widgets')).getByRole('button', { name: 'Refresh PRs' }));
    await act(async () => {});
    expect(spinning('acme/widgets')).toBeNull();
    expect(error).toHaveBeenCalledWith('Failed to refresh:', 'Repo not found');
  });

  it('the "Unknown" group\'s refresh does nothing', async () => {
    const { user } = renderSidebar();
    await user.click(within(group('Unknown')).getByRole('button', { name: 'Refresh PRs' }));
    expect(api.refreshRepo).not.toHaveBeenCalled();
    expect(spinning('Unknown')).toBeNull();
  });
});
