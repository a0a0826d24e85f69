import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../api/backend', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../api/backend')>()),
  getReviewDiff: vi.fn(),
}));

import * as backend from '../api/backend';
import type { DiffFile } from '../api/types';
import type { Finding } from '../findings/findings';
import { ChangesView } from './ChangesView';

const api = vi.mocked(backend);

const FILES = 60;
const changed = (index: number): DiffFile => ({
  path: `src/file_${index}.c`,
  old_path: `src/file_${index}.c`,
  status: 'modified',
  binary: false,
  additions: 1,
  deletions: 0,
  patch_bytes: 0,
  new_line_count: 3,
  hunks: [
    {
      old_start: 1,
      old_lines: 2,
      new_start: 1,
      new_lines: 3,
      section: '',
      lines: [' int a;', `+int added_${index};`, ' int b;'],
    },
  ],
});
const late: Finding = {
  severity: 'HIGH',
  title: 'Added too late',
  file: 'src/file_55.c',
  line: 2,
  description: 'It is read before it is set.',
};

const sections = () => document.querySelectorAll('[data-testid="changed-file"]');

describe('ChangesView', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    Element.prototype.scrollIntoView = vi.fn();
    api.getReviewDiff.mockResolvedValue({
      commit: 'b'.repeat(40),
      merge_base: 'a'.repeat(40),
      base_ref: 'main',
      files: Array.from({ length: FILES }, (_, i) => changed(i)),
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('builds the first files at once and the others after, or at once when one is asked for', async () => {
    const view = (target: { finding: Finding; seq: number } | null) => (
      <ChangesView reviewId={7} findings={[late]} finished target={target} onAsk={() => {}} />
    );
    const { rerender } = render(view(null));
    await act(async () => {});
    const first = sections().length;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(FILES);
    expect(screen.getByText(`${FILES} files changed,`, { exact: false })).toBeInTheDocument();

    // A finding in a file not built yet: its file is built and its line shown.
    rerender(view({ finding: late, seq: 1 }));
    const file = document.querySelector('[data-path="src/file_55.c"]');
    expect(file).not.toBeNull();
    expect(file!.querySelector('[data-new-line="2"]')).not.toBeNull();

    // The rest follow, a batch at a time.
    await act(async () => {
      await vi.runAllTimersAsync();
    });
    expect(sections()).toHaveLength(FILES);
    expect(
      screen.getByRole('navigation', { name: 'Changed files' }).querySelectorAll('li'),
    ).toHaveLength(FILES);
  });
});
