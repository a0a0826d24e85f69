import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makePr, makeRepo } from '../test/fixtures';

vi.mock('../api/backend', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../api/backend')>()),
  listRepos: vi.fn(),
  listIgnoredPrs: vi.fn(),
  addRepo: vi.fn(),
  removeRepo: vi.fn(),
  setPrIgnored: vi.fn(),
  openDirectoryPicker: vi.fn(),
  setTitlebarColor: vi.fn(async () => null),
}));

import * as backend from '../api/backend';
import { SettingsView } from './SettingsView';

const api = vi.mocked(backend);
const widgets = makeRepo(1, 'acme/widgets');

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  api.listRepos.mockResolvedValue([]);
  api.listIgnoredPrs.mockResolvedValue([]);
});

afterEach(() => {
  vi.useRealTimers();
});

async function renderSettings() {
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(<SettingsView />);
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

  it('lists ignored pull requests per repository and takes them back', async () => {
    const other = makeRepo(2, 'acme/other');
    let ignored = [makePr(7, { pr_title: 'Newer' }), makePr(6, { pr_title: 'Older' })];
    api.listRepos.mockResolvedValue([widgets, other]);
    api.listIgnoredPrs.mockImplementation(async (repoId) => (repoId === 1 ? ignored : []));
    api.setPrIgnored.mockImplementation(async (prId) => {
      ignored = ignored.filter((pr) => pr.id !== prId);
      return null;
    });
    const user = await renderSettings();

    const row = () => document.querySelector('[data-repo="acme/widgets"]') as HTMLElement;
    expect(within(row()).getByText('Ignored PRs')).toBeInTheDocument();
    expect([...row().querySelectorAll('[data-ignored-pr]')].map((e) => e.textContent)).toEqual([
      '#70 Newer',
      '#60 Older',
    ]);
    const otherRow = document.querySelector('[data-repo="acme/other"]') as HTMLElement;
    expect(within(otherRow).queryByText('Ignored PRs')).toBeNull();

    await user.click(within(row()).getAllByRole('button', { name: 'Unignore' })[0]);
    expect(api.setPrIgnored).toHaveBeenCalledWith(7, false);
    await waitFor(() =>
      expect([...row().querySelectorAll('[data-ignored-pr]')].map((e) => e.textContent)).toEqual([
        '#60 Older',
      ]),
    );
    await user.click(within(row()).getByRole('button', { name: 'Unignore' }));
    await waitFor(() => expect(within(row()).queryByText('Ignored PRs')).toBeNull());
  });

  it('a failed removal is logged and changes nothing', async () => {
    api.listRepos.mockResolvedValue([widgets]);
    api.removeRepo.mockRejectedValue('database is locked');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const user = await renderSettings();
    await user.click(screen.getByRole('button', { name: 'Remove repository' }));
    expect(error).toHaveBeenCalledWith('Failed to remove repo:', 'database is locked');
    expect(screen.getByText('acme/widgets')).toBeInTheDocument();
  });
});
