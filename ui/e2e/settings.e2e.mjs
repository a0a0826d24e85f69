// The reviewer access against the real core: read-only at first, full access only through the
// confirmation dialog, and the choice read back from the core after a reload.

import assert from 'node:assert/strict';
import { command } from './harness.mjs';

const sidebar = (page) => page.locator('[data-testid="sidebar"]');

async function visible(locator, timeout = 15000) {
  await locator.first().waitFor({ state: 'visible', timeout });
}

async function openSettings(page) {
  await sidebar(page).getByRole('button', { name: 'Settings' }).click();
  await visible(page.getByRole('radiogroup', { name: 'Reviewer access' }));
}

export default {
  async 'full access is confirmed in a dialog and kept by the core'(h) {
    const server = await h.startServer();
    const page = await h.openPage(server);
    await openSettings(page);
    const readOnly = page.getByRole('radio', { name: 'Read-only' });
    const full = page.getByRole('radio', { name: 'Full' });
    await visible(page.getByRole('radio', { name: 'Read-only', checked: true }));
    assert.equal(await full.getAttribute('aria-checked'), 'false');

    // Cancelling the dialog keeps read-only, in the page and in the core.
    await full.click();
    const dialog = page.getByRole('alertdialog', { name: 'Allow full access?' });
    await visible(dialog);
    assert.match(await dialog.innerText(), /run any shell command and fetch any web page/);
    await h.screenshot(page, 'confirm-full-light');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await readOnly.getAttribute('aria-checked'), 'true');
    assert.deepEqual(await command(page, 'get_settings'), {
      reviewer_access: 'read-only',
      reviews_at_once: 2,
      start_at_login: false,
      notifications: true,
      keep_reviews_days: 180,
      daily_limit_usd: null,
      review_limit_usd: null,
    });

    await full.click();
    await dialog.getByRole('button', { name: 'Allow full access' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await visible(page.getByRole('radio', { name: 'Full', checked: true }));
    assert.deepEqual(await command(page, 'get_settings'), {
      reviewer_access: 'full',
      reviews_at_once: 2,
      start_at_login: false,
      notifications: true,
      keep_reviews_days: 180,
      daily_limit_usd: null,
      review_limit_usd: null,
    });
    await h.screenshot(page, 'full-light');

    // The page keeps no copy of its own: after a reload the choice comes from the core.
    await page.reload();
    await openSettings(page);
    await visible(page.getByRole('radio', { name: 'Full', checked: true }));
    assert.equal(await readOnly.getAttribute('aria-checked'), 'false');
    assert.deepEqual(page.pageErrors, []);
  },

  async 'a review policy decides which pull requests are reviewed, as the sidebar shows'(h) {
    const repo = 'acme/policy';
    const pr = (number, title, extra = {}) => ({
      number,
      title,
      url: `https://github.com/${repo}/pull/${number}`,
      author: { login: 'octocat', is_bot: false },
      headRefOid: `head-${number}`,
      isDraft: false,
      ...extra,
    });
    const server = await h.startServer();
    server.setGhList(repo, [
      pr(1, 'Fix the build'),
      pr(2, 'Add docs', { isDraft: true }),
      pr(3, 'Bump deps', { author: { login: 'dependabot', is_bot: true } }),
    ]);
    const page = await h.openPage(server);
    await command(page, 'add_repo', { path: h.makeClone(repo) });
    const row = (title) => sidebar(page).locator('[data-pr-id]', { hasText: title });
    await visible(row('Bump deps'));
    await visible(row('Add docs').locator('[data-skipped="draft"]'));
    assert.equal(await row('Bump deps').locator('[data-skipped]').innerText(), 'bot');
    assert.equal(await row('Fix the build').locator('[data-skipped]').count(), 0);

    // Reviewed on request only, bots welcome: a new pull request waits for the user.
    await openSettings(page);
    await page
      .locator(`[data-repo="${repo}"]`)
      .getByRole('button', { name: 'Review policy' })
      .click();
    const form = page.getByRole('form', { name: 'Review policy' });
    await form.getByRole('checkbox', { name: 'Review automatically' }).uncheck();
    await form.getByRole('checkbox', { name: 'Skip bot authors' }).uncheck();
    await form.getByRole('combobox', { name: 'On a new head' }).selectOption('Review everything');
    await form.getByRole('button', { name: 'Save' }).click();
    await visible(page.getByText('Review policy saved'));
    const [id] = (await command(page, 'list_repos')).map((r) => r.id);
    const saved = await command(page, 'get_repo_policy', { repoId: id });
    assert.equal(saved.review_automatically, false);
    assert.equal(saved.skip_bots, false);
    assert.equal(saved.on_new_head, 'everything');
    await h.screenshot(page, 'review-policy');

    server.setGhList(repo, [
      pr(1, 'Fix the build'),
      pr(2, 'Add docs', { isDraft: true }),
      pr(3, 'Bump deps', { author: { login: 'dependabot', is_bot: true } }),
      pr(4, 'New feature'),
    ]);
    await command(page, 'refresh_repo', { repoId: id });
    await visible(row('New feature').locator('[data-skipped="manual"]'));
    assert.equal(await row('New feature').locator('[data-skipped]').innerText(), 'not reviewed');
    assert.equal(await row('Bump deps').locator('[data-skipped]').innerText(), 'not reviewed');
    const reviews = await command(page, 'list_reviews_for_pr', {
      prId: Number(await row('New feature').getAttribute('data-pr-id')),
    });
    assert.deepEqual(reviews, []);
    assert.deepEqual(page.pageErrors, []);
  },
};
