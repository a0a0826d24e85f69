import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Toaster } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../api/backend', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../api/backend')>()),
  exportReview: vi.fn(),
}));
vi.mock('../lib/clipboard', () => ({ copyText: vi.fn(async () => {}) }));

import * as backend from '../api/backend';
import * as clipboard from '../lib/clipboard';
import { ExportReviewButton, exportReviewFile } from './ExportReviewButton';

const api = vi.mocked(backend);
const markdown = '# Review of acme/tools #42: Fix\n\n&lt;script> stays text\n';

beforeEach(() => {
  api.exportReview.mockResolvedValue({ file_name: 'acme-tools-pr-42-review-7.md', markdown });
  URL.createObjectURL = vi.fn(() => 'blob:review');
  URL.revokeObjectURL = vi.fn();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('Export', () => {
  it('downloads the core’s Markdown under its file name in a browser', async () => {
    const clicked: Array<{ href: string; download: string }> = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      clicked.push({ href: this.href, download: this.download });
    });
    render(<ExportReviewButton reviewId={7} className="" />);
    await userEvent.click(screen.getByRole('button', { name: 'Export' }));
    expect(api.exportReview).toHaveBeenCalledWith(7);
    expect(clicked).toEqual([{ href: 'blob:review', download: 'acme-tools-pr-42-review-7.md' }]);
    const blob = vi.mocked(URL.createObjectURL).mock.calls[0][0] as Blob;
    expect(await blob.text()).toBe(markdown);
    expect(blob.type).toBe('text/markdown;charset=utf-8');
  });

  it('puts the Markdown on the clipboard in the desktop window', async () => {
    render(<Toaster />);
    await exportReviewFile(7, true);
    expect(clipboard.copyText).toHaveBeenCalledWith(markdown);
    expect(await screen.findByText('Review copied as Markdown')).toBeVisible();
  });

  it('shows the core’s error when the review cannot be exported', async () => {
    api.exportReview.mockRejectedValue('Review not found');
    render(<Toaster />);
    await exportReviewFile(7, false);
    expect(await screen.findByText('Failed to export the review')).toBeVisible();
    expect(screen.getByText('Review not found')).toBeVisible();
  });
});
