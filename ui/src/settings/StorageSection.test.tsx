import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Toaster } from 'sonner';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../api/backend', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../api/backend')>()),
  getSettings: vi.fn(),
  setSetting: vi.fn(),
  getStorage: vi.fn(),
  freeSpaceNow: vi.fn(),
  backupStore: vi.fn(),
}));

import * as backend from '../api/backend';
import { makeSettings } from '../test/fixtures';
import type { StorageFigures } from '../api/types';
import { sizeText, StorageSection, suggestedBackupPath } from './StorageSection';

const api = vi.mocked(backend);

const figures: StorageFigures = {
  size_bytes: 4.2 * 1024 * 1024,
  free_bytes: 0,
  reviews: 1234,
  messages: 56789,
  oldest_review: '2026-03-01 10:00:00',
  schema_version: 12,
  store_path: '/home/ada/.ovelo/data.db',
};

beforeEach(() => {
  api.getSettings.mockResolvedValue(makeSettings({ keep_reviews_days: 90 }));
  api.setSetting.mockResolvedValue(null);
  api.getStorage.mockResolvedValue(figures);
});

async function renderSection() {
  const user = userEvent.setup();
  render(
    <>
      <StorageSection />
      <Toaster />
    </>,
  );
  await act(async () => {});
  return user;
}

function figureRows() {
  return within(screen.getByTestId('storage-figures'))
    .getAllByRole('row')
    .map((row) => row.textContent);
}

describe('StorageSection', () => {
  it('shows the figures and the kept days, and stores a new choice', async () => {
    const user = await renderSection();
    expect(figureRows()).toEqual([
      'Size on disk4.2 MB',
      'Reviews1,234',
      'Messages56,789',
      `Oldest review kept${new Date('2026-03-01T10:00:00Z').toLocaleDateString()}`,
    ]);
    const keep = screen.getByLabelText('Keep review conversations');
    expect(keep).toHaveValue('90');
    await user.selectOptions(keep, 'Forever');
    expect(api.setSetting).toHaveBeenCalledWith('keep_reviews_days', 0);
  });

  it('frees space and shows the store after it', async () => {
    api.freeSpaceNow.mockResolvedValue({
      reviews: 3,
      messages: 900,
      freed_bytes: 2 * 1024 * 1024,
      storage: { ...figures, size_bytes: 2.2 * 1024 * 1024, messages: 55889 },
    });
    const user = await renderSection();
    await user.click(screen.getByRole('button', { name: 'Free space now' }));
    expect(await screen.findByText('Removed 3 old conversations; 2.0 MB freed')).toBeVisible();
    expect(figureRows()[0]).toBe('Size on disk2.2 MB');
    expect(figureRows()[2]).toBe('Messages55,889');
  });

  it('backs up to the suggested file and asks before replacing one', async () => {
    api.backupStore
      .mockRejectedValueOnce('/home/ada/ovelo-backup.db already exists')
      .mockResolvedValueOnce('/home/ada/ovelo-backup.db');
    const user = await renderSection();
    await user.click(screen.getByRole('button', { name: 'Back up…' }));
    const field = screen.getByLabelText('Back up to');
    expect((field as HTMLInputElement).value).toMatch(
      /^\/home\/ada\/ovelo-backup-\d{4}-\d\d-\d\d\.db$/,
    );
    await user.clear(field);
    await user.type(field, '/home/ada/ovelo-backup.db');
    await user.click(screen.getByRole('button', { name: 'Back up' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('already exists');
    expect(api.backupStore).toHaveBeenLastCalledWith('/home/ada/ovelo-backup.db', false);

    await user.click(screen.getByRole('button', { name: 'Replace it' }));
    await waitFor(() =>
      expect(api.backupStore).toHaveBeenLastCalledWith('/home/ada/ovelo-backup.db', true),
    );
    expect(await screen.findByText('Store backed up to /home/ada/ovelo-backup.db')).toBeVisible();
    expect(screen.queryByLabelText('Back up to')).toBeNull();
  });
});

describe('sizes and the suggested backup', () => {
  it.each([
    [0, '0 KB'],
    [812 * 1024, '812 KB'],
    [4.25 * 1024 * 1024, '4.3 MB'],
    [1.3 * 1024 * 1024 * 1024, '1.3 GB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    ['/home/ada/.ovelo/data.db', '/home/ada/ovelo-backup-2026-01-05.db'],
    ['/srv/store/data.db', '/srv/store/ovelo-backup-2026-01-05.db'],
    [undefined, ''],
  ])('a store at %s is backed up to %s', (store, expected) => {
    expect(suggestedBackupPath(store, new Date(2026, 0, 5))).toBe(expected);
  });
});
