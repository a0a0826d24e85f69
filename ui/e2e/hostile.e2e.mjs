// Pull-request titles and author names written by other people, shown by the real core in
// browser mode: markup, script, quotes, line breaks and long non-ASCII text appear as the
// text they are, and nothing in them runs.

import assert from 'node:assert/strict';
import { command, waitFor } from './harness.mjs';

const REPO = 'acme/widgets';
const LONG = '日本語のタイトル🐛 '.repeat(40);
const TITLES = [
  '<img src=x onerror="window.__pwned = \'img\'; alert(1)">',
  '<script>window.__pwned = "script"; alert(2)</script>',
  '"quoted" \'single\' `tick` $(touch canary) ; rm -rf ~ && echo',
  "**bold** [link](javascript:window.__pwned='md') &amp; &lt;b&gt;",
  `first line\nsecond line ${LONG}`,
];
const PRS = TITLES.map((title, i) => ({
  number: 100 + i,
  title,
  url: `https://github.com/${REPO}/pull/${100 + i}`,
  author: { login: i === 0 ? '<b>mallory</b>' : 'octocat' },
  headRefOid: `${i}`.repeat(40),
}));

export default {
  async 'hostile titles show as text in the sidebar and the review view'(h) {
    const server = await h.startServer();
    server.setGhList(REPO, PRS);
    const page = await h.openPage(server);
    let dialogs = 0;
    page.on('dialog', (dialog) => {
      dialogs++;
      dialog.dismiss().catch(() => {});
    });
    await command(page, 'add_repo', { path: h.makeClone(REPO) });

    const entries = page.locator('[data-testid="sidebar"] [data-pr-id]');
    await waitFor('every pull request listed', async () => (await entries.count()) === PRS.length, {
      timeout: 20000,
    });
    // The store keeps each title unchanged.
    const stored = (await command(page, 'list_pull_requests')).map((pr) => pr.pr_title).sort();
    assert.deepEqual(stored, [...TITLES].sort());

    // Each entry's text holds its title as text (white space folds when it is drawn).
    const fold = (text) => text.replace(/\s+/g, ' ').trim();
    const shown = fold((await page.locator('[data-testid="sidebar"]').textContent()) ?? '');
    for (const title of TITLES) {
      const visiblePart = fold(title).slice(0, 40);
      assert.ok(shown.includes(visiblePart), `sidebar lacks ${JSON.stringify(visiblePart)}`);
    }
    assert.ok(shown.includes('<b>mallory</b>'));

    // Opening each one shows its title as the view's heading; nothing in any of them runs.
    for (const pr of PRS) {
      await entries.filter({ hasText: `#${pr.number}` }).click();
      await page
        .getByRole('heading', { name: fold(pr.title).slice(0, 40) })
        .waitFor({ timeout: 10000 });
    }
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(dialogs, 0);
    assert.equal(await page.locator('body [onerror], body img[src="x"], main script').count(), 0);
    assert.equal(await page.locator('[href^="javascript:"]').count(), 0);
    assert.deepEqual(page.pageErrors, []);
    await h.screenshot(page, 'hostile-titles');
  },
};
