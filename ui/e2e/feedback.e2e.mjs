// What the page tells the user about what they did: failed commands with the core's own text,
// Undo for removing a repository and ignoring a pull request, and the page's icon and title.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { command, serverCommand, waitFor } from './harness.mjs';

const REPO = 'acme/widgets';
const pr = (number, title) => ({
  number,
  title,
  url: `https://github.com/${REPO}/pull/${number}`,
  author: { login: 'alice' },
  headRefOid: String(number).repeat(40).slice(0, 40),
});
const CACHE = pr(12, 'Add a cache in front of the widget store');
const FLAKY = pr(11, 'Fix the flaky reconnect test');

const sidebar = (page) => page.locator('[data-testid="sidebar"]');
const entryOf = (page, number) =>
  sidebar(page)
    .locator('[data-pr-id]')
    .filter({ hasText: `#${number}` });
const toast = (page, text) => page.locator('[data-sonner-toast]').filter({ hasText: text });

/** Starts the core with `prs` requesting review in a registered clone, and the page on it. */
async function start(h, prs, env = {}) {
  const server = await h.startServer({ env });
  server.setGhList(REPO, prs);
  const page = await h.openPage(server);
  const repo = await command(page, 'add_repo', { path: h.makeClone(REPO) });
  for (const { number } of prs) {
    await entryOf(page, number).waitFor({ state: 'visible', timeout: 20000 });
  }
  return { server, page, repo };
}

export default {
  async "failed commands show the core's error text"(h) {
    const script = join(h.tempDir('scripts'), 'review.txt');
    writeFileSync(
      script,
      [
        JSON.stringify({
          type: 'assistant',
          message: { content: [{ type: 'text', text: 'Nothing to report.' }] },
        }),
        JSON.stringify({ type: 'result', subtype: 'success', result: 'done' }),
      ].join('\n') + '\n',
    );
    const { server, page, repo } = await start(h, [CACHE], { FAKE_CLAUDE_SCRIPT: script });
    await entryOf(page, CACHE.number).click();
    // Exactly: the end of a review watched is also announced, in words of its answer.
    await page.getByText('Nothing to report.', { exact: true }).waitFor({ timeout: 20000 });
    await page.getByRole('button', { name: 'Submit' }).waitFor();

    // The repository goes while the page still shows it (its lists are held as they were).
    const prs = await command(page, 'list_pull_requests');
    const repos = await command(page, 'list_repos');
    await page.route('**/api/commands/list_pull_requests', (route) => route.fulfill({ json: prs }));
    await page.route('**/api/commands/list_repos', (route) => route.fulfill({ json: repos }));
    await serverCommand(server, 'remove_repo', { id: repo.id });

    await page.getByLabel('Follow-up question').fill('Why?');
    await page.getByLabel('Follow-up question').press('Enter');
    const followup = toast(page, 'Failed to send followup');
    await followup.waitFor({ timeout: 10000 });
    assert.match(await followup.innerText(), /Repo not found/);

    await page.getByRole('button', { name: /Re-review/ }).click();
    const reReview = toast(page, 'Failed to trigger review');
    await reReview.waitFor({ timeout: 10000 });
    assert.match(await reReview.innerText(), /Repo not found/);

    await sidebar(page).getByRole('button', { name: 'Refresh PRs' }).click();
    const refresh = toast(page, 'Failed to refresh');
    await refresh.waitFor({ timeout: 10000 });
    assert.match(await refresh.innerText(), /Repo not found/);
    await h.screenshot(page, 'toasts');
    assert.deepEqual(page.pageErrors, []);
  },

  async 'ignoring a pull request and removing a repository can be undone'(h) {
    const { server, page, repo } = await start(h, [CACHE, FLAKY]);

    await entryOf(page, CACHE.number).click();
    await page.getByRole('button', { name: 'Ignore this PR' }).click();
    const ignored = toast(page, `Ignored #${CACHE.number}`);
    await ignored.waitFor({ timeout: 10000 });
    await entryOf(page, CACHE.number).waitFor({ state: 'detached', timeout: 10000 });
    await h.screenshot(page, 'ignored');
    await ignored.getByRole('button', { name: 'Undo' }).click();
    await entryOf(page, CACHE.number).waitFor({ timeout: 10000 });
    assert.equal(await entryOf(page, CACHE.number).getAttribute('aria-current'), 'true');
    assert.deepEqual(await serverCommand(server, 'list_ignored_prs', { repoId: repo.id }), []);

    await sidebar(page).getByRole('button', { name: 'Settings' }).click();
    const row = page.locator(`[data-repo="${REPO}"]`);
    await row.getByRole('button', { name: 'Remove repository' }).click();
    const removed = toast(page, `Removed ${REPO}`);
    await removed.waitFor({ timeout: 10000 });
    await page.getByText('No repositories added yet.').waitFor({ timeout: 10000 });
    await removed.getByRole('button', { name: 'Undo' }).click();

    // The same repository is back, with its pull requests.
    await row.waitFor({ timeout: 10000 });
    const repos = await serverCommand(server, 'list_repos');
    assert.deepEqual(
      repos.map((r) => [r.id, r.github_repo, r.local_path]),
      [[repo.id, REPO, repo.local_path]],
    );
    await waitFor('both pull requests listed again', async () => {
      const listed = await serverCommand(server, 'list_pull_requests');
      return listed.length === 2;
    });
    for (const { number } of [CACHE, FLAKY]) {
      await entryOf(page, number).waitFor({ timeout: 10000 });
    }
    assert.deepEqual(page.pageErrors, []);
  },

  async 'the page has an icon and names the pull request shown in its title'(h) {
    const { page } = await start(h, [CACHE]);
    const href = await page.locator('link[rel="icon"]').getAttribute('href');
    const icon = await page.request.get(new URL(href, page.url()).href);
    assert.equal(icon.status(), 200);
    assert.equal(icon.headers()['content-type'], 'image/png');

    assert.equal(await page.title(), 'Ovelo');
    await entryOf(page, CACHE.number).click();
    await waitFor(
      'the title',
      async () => (await page.title()) === `${CACHE.title} · #${CACHE.number} · Ovelo`,
    );
    await sidebar(page).getByRole('button', { name: 'Settings' }).click();
    await waitFor('the title back', async () => (await page.title()) === 'Ovelo');
  },
};
