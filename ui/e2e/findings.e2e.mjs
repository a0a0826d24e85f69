// From a finding to the code and to the pull request, against the real core and the fake gh:
// the location links to the line in the changed files, a finding and the open ones copy as
// Markdown, and the chosen findings go to GitHub as one review through the dialog, only once
// unless the user confirms again.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './harness.mjs';
import {
  PR,
  QUICK_REVIEW,
  conversation,
  findingRow,
  line,
  openReview,
  waitForStatus,
  ghInputs,
} from './reviewWorld.mjs';

const HIGH = 'Out-of-bounds read in parse_header';
const MEDIUM = 'Return value of parse_header ignored';
const REVIEW_URL = 'https://github.com/acme/widgets/pull/7#pullrequestreview-99';

/** What the fake gh answers for the pull request's files and for a posted review. */
function answerGh(server) {
  const api = join(server.ghDir, 'api');
  mkdirSync(api, { recursive: true });
  const endpoint = (path) => join(api, path.replaceAll('/', '__'));
  writeFileSync(
    `${endpoint('repos/acme/widgets/pulls/7/files')}.json`,
    JSON.stringify([
      { filename: 'src/parser.c', patch: '@@ -10,3 +10,5 @@\n ctx\n+a\n+b\n ctx\n ctx' },
      { filename: 'src/main.c', patch: '@@ -1,1 +1,2 @@\n ctx\n+x' },
    ]),
  );
  writeFileSync(
    `${endpoint('repos/acme/widgets/pulls/7/reviews')}.json`,
    JSON.stringify({ id: 99, html_url: REVIEW_URL }),
  );
}

const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

// An answer that builds on an earlier review: each finding says what became of it.
const STATED = [
  '### Summary',
  '',
  'One fixed, one still there, one new.',
  '',
  '### Findings',
  '',
  '```findings',
  'HIGH',
  'Out-of-bounds read in parse_header',
  'src/parser.c:14',
  'status: still present',
  'The loop still reads buf[i + 1].',
  '---',
  'MEDIUM',
  'Return value of parse_header ignored',
  'src/main.c:41',
  'status: fixed',
  'The result is checked now.',
  '---',
  'LOW',
  'Unclear name',
  'src/cache.c:3',
  'status: new',
  'The name says little.',
  '```',
].join('\n');

export default {
  async 'the findings of a review of the change are grouped, the fixed ones folded away'(h) {
    const review = QUICK_REVIEW.map((l) => (l.includes('"type":"text"') ? line.text(STATED) : l));
    const { page } = await openReview(h, { review });
    await waitForStatus(page, 0, 'completed');
    const panel = conversation(page).getByTestId('findings-panel');
    await panel.waitFor();
    const groups = panel.getByRole('region');
    await waitFor('three groups', async () => (await groups.count()) === 3);
    assert.deepEqual(await groups.evaluateAll((all) => all.map((g) => g.ariaLabel)), [
      'New',
      'Still present',
      'Fixed since the last review',
    ]);
    const fixed = panel.getByRole('region', { name: 'Fixed since the last review' });
    const more = fixed.getByRole('button', { name: /Fixed since the last review/ });
    assert.equal(await more.getAttribute('aria-expanded'), 'false');
    assert.equal(await fixed.getByTestId('finding').count(), 0);
    await more.click();
    await fixed.getByTestId('finding').filter({ hasText: 'The result is checked now.' }).waitFor();
    // The status line is no part of what the finding says.
    const still = panel.getByRole('region', { name: 'Still present' });
    assert.equal(await still.getByText('status: still present').count(), 0);
    await h.screenshot(page, 'findings-grouped');
    assert.deepEqual(page.pageErrors, []);
  },

  async 'a finding links to its line, copies as Markdown, and goes to GitHub once, as the user chose'(
    h,
  ) {
    const { server, page } = await openReview(h);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    answerGh(server);
    await waitForStatus(page, 0, 'completed');
    const panel = conversation(page).getByTestId('findings-panel');
    await panel.waitFor();

    // GitHub's changed files open at the line, after the usual question.
    await panel.getByRole('button', { name: 'Open on GitHub' }).first().click();
    const hash = createHash('sha256').update('src/parser.c').digest('hex');
    await page
      .getByRole('dialog', { name: 'Open this link?' })
      .getByText(`https://github.com/acme/widgets/pull/7/files#diff-${hash}R12`)
      .waitFor();
    await page.getByRole('button', { name: 'Copy link' }).click();

    // One finding, then the open ones, as Markdown.
    const high = panel.getByTestId('finding').filter({ hasText: HIGH });
    await high.getByRole('button', { name: 'Copy' }).click();
    await waitFor('the finding copied', async () => (await clipboard(page)).startsWith('**HIGH**'));
    assert.equal(
      await clipboard(page),
      `**HIGH** ${HIGH} in \`src/parser.c:12\`\n\nThe loop reads buf[i + 1] without checking i + 1 < len.`,
    );
    await findingRow(page, new RegExp(`^${MEDIUM}`)).click();
    await panel.getByRole('button', { name: 'Copy all' }).click();
    await waitFor('the open findings copied', async () => (await clipboard(page)).startsWith('- '));
    assert.equal((await clipboard(page)).includes(MEDIUM), false);
    assert.equal((await clipboard(page)).includes(HIGH), true);

    // Both chosen; the dialog says where each goes and lets the first be edited.
    await panel.getByRole('button', { name: 'Post to GitHub' }).click();
    await panel.getByRole('checkbox', { name: new RegExp(`^Post ${HIGH}`) }).click();
    await panel.getByRole('checkbox', { name: new RegExp(`^Post ${MEDIUM}`) }).click();
    await panel.getByRole('button', { name: 'Post', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Post to GitHub' });
    await dialog.getByText('src/parser.c:12 · a comment on this line').waitFor();
    await dialog
      .getByText("src/main.c:41 · in the review's text: this line is not part of the diff")
      .waitFor();
    const first = dialog.getByRole('textbox', { name: `Comment on ${HIGH}` });
    await first.fill(`${await first.inputValue()}\n\nPlease check the length first.`);
    await h.screenshot(page, 'post-dialog');
    await dialog.getByRole('button', { name: 'Post comments' }).click();
    await page.locator('[data-sonner-toast]').filter({ hasText: 'Posted to GitHub' }).waitFor();

    const sent = ghInputs(server);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].commit_id, PR.headRefOid);
    assert.equal(sent[0].event, 'COMMENT');
    assert.deepEqual(sent[0].comments, [
      {
        path: 'src/parser.c',
        line: 12,
        side: 'RIGHT',
        body: `**HIGH** ${HIGH}\n\nThe loop reads buf[i + 1] without checking i + 1 < len.\n\nPlease check the length first.`,
      },
    ]);
    assert.match(sent[0].body, /\*\*`src\/main\.c:41`\*\*\n\n\*\*MEDIUM\*\* Return value/);
    await waitFor(
      'both marked posted',
      async () => (await panel.getByText('Posted').count()) === 2,
    );

    // Posting one of them again needs a second confirmation.
    await high.getByRole('button', { name: 'Post', exact: true }).click();
    const again = dialog.getByRole('checkbox', { name: /Already posted/ });
    await again.waitFor();
    const confirm = dialog.getByRole('button', { name: 'Post comments' });
    assert.equal(await confirm.isDisabled(), true);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(ghInputs(server).length, 1);
  },
};
