import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Toaster } from 'sonner';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { RepoPolicy, ReviewerConfinement } from '../api/types';

vi.mock('../api/backend', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../api/backend')>()),
  getSettings: vi.fn(),
  setSetting: vi.fn(),
  getRepoPolicy: vi.fn(),
  setRepoPolicy: vi.fn(),
  getReviewerConfinement: vi.fn(),
}));

import * as backend from '../api/backend';
import { makeSettings } from '../test/fixtures';
import { RepoPolicyPanel } from './RepoPolicyPanel';
import { ReviewerAccessSection } from './ReviewerAccessSection';

const api = vi.mocked(backend);

const CONFINED: ReviewerConfinement = {
  level: 'confined',
  abi: 7,
  missing: [],
  text: 'Confined by the system: the reviewer and all it starts read only system folders',
};
const NONE: ReviewerConfinement = {
  level: 'not confined',
  abi: 0,
  missing: ['file rules', 'network rules'],
  text: 'Not confined by the system: this kernel has no Landlock',
};

const POLICY: RepoPolicy = {
  review_automatically: true,
  skip_drafts: true,
  skip_bots: true,
  skip_titles: [],
  ignore_paths: [],
  instructions: '',
  longest_review_minutes: 30,
  reviewer_access: 'default',
  test_commands: [],
  on_new_head: 'since-last-review',
};

beforeEach(() => {
  api.getSettings.mockResolvedValue(makeSettings());
  api.setSetting.mockResolvedValue(null);
  api.getReviewerConfinement.mockResolvedValue(CONFINED);
  api.getRepoPolicy.mockResolvedValue(POLICY);
  api.setRepoPolicy.mockImplementation(async (_id, policy) => ({ ...POLICY, ...policy }));
});

async function show(element: React.ReactElement) {
  const user = userEvent.setup();
  render(
    <>
      {element}
      <Toaster />
    </>,
  );
  await act(async () => {});
  return user;
}

describe('Reviewer access and the system', () => {
  it.each([
    [CONFINED, /system holds it and all it starts to the checkout/],
    [NONE, /Not confined by the system: this kernel has no Landlock: what the reviewer runs/],
  ])('says how far the system confines the reviewer (%#)', async (confinement, inDialog) => {
    api.getReviewerConfinement.mockResolvedValue(confinement);
    const user = await show(<ReviewerAccessSection />);
    expect(await screen.findByTestId('reviewer-confinement')).toHaveTextContent(confinement.text);
    await user.click(screen.getByRole('radio', { name: 'Full' }));
    const dialog = await screen.findByRole('alertdialog', { name: 'Allow full access?' });
    expect(dialog).toHaveTextContent(inDialog);
    expect(dialog).toHaveTextContent(/run any shell command and fetch any web page/);
  });

  it('Build and test applies at once, without asking', async () => {
    const user = await show(<ReviewerAccessSection />);
    await user.click(await screen.findByRole('radio', { name: 'Build and test' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(api.setSetting).toHaveBeenCalledExactlyOnceWith('reviewer_access', 'build-and-test');
    await waitFor(() =>
      expect(screen.getByRole('radio', { name: 'Build and test' })).toBeChecked(),
    );
  });

  it("a repository's policy takes its own access and test commands; Full asks first", async () => {
    const user = await show(<RepoPolicyPanel repoId={3} />);
    const form = await screen.findByRole('form', { name: 'Review policy' });
    const access = within(form).getByRole('combobox', { name: 'Reviewer access' });
    expect(access).toHaveValue('default');

    await user.selectOptions(access, 'full');
    const dialog = await screen.findByRole('alertdialog', { name: 'Allow full access?' });
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(access).toHaveValue('default');

    await user.selectOptions(access, 'build-and-test');
    await user.type(
      within(form).getByRole('textbox', { name: 'Test commands (one per line)' }),
      ' make test {Enter}{Enter}npm test',
    );
    await user.click(within(form).getByRole('button', { name: 'Save' }));
    expect(api.setRepoPolicy).toHaveBeenCalledExactlyOnceWith(3, {
      ...POLICY,
      reviewer_access: 'build-and-test',
      test_commands: ['make test', 'npm test'],
    });
    expect(await screen.findByText('Review policy saved')).toBeInTheDocument();

    await user.selectOptions(access, 'full');
    await user.click(
      within(await screen.findByRole('alertdialog')).getByRole('button', {
        name: 'Allow full access',
      }),
    );
    expect(access).toHaveValue('full');
  }, 20_000);
});
