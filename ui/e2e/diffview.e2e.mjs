// The Changes view against the real core: a pull request whose head adds, modifies, renames,
// deletes and adds a binary file, reviewed in its own checkout by the fake reviewer; the files
// with their counts, the findings at their lines or above their file, the unchanged lines read
// on request, the keys, a question asked about two lines and a comment posted from a line
// (the fake gh records the JSON), and axe in both themes.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { command, waitFor } from './harness.mjs';
import { violationsInBothThemes } from './a11y.e2e.mjs';
import {
  PR,
  REPO,
  claudeCalls,
  ghInputs,
  conversation,
  line,
  waitForStatus,
} from './reviewWorld.mjs';

const INSIDE = 'Out-of-bounds read in parse_header';
const OUTSIDE = 'Return value of parse_header ignored';
const NO_LINE = 'Say what the guide is for';
// A finding far down a long added file, whose lines are drawn only near the view.
const LONG_LINES = 3000;
const FAR = 'Table entry 2900 is stale';
const LONG_FINDING = ['low', FAR, 'src/table.c:2900', 'It names a removed field.'].join('\n');

const ANSWER = [
  '### Summary',
  '',
  'The PR adds a header parser.',
  '',
  '### Findings',
  '',
  '```findings',
  'HIGH',
  INSIDE,
  'src/parser.c:12',
  'The loop reads buf[i + 1] without checking i + 1 < len.',
  '---',
  'medium',
  OUTSIDE,
  'src/main.c:41',
  'A failed parse is silently treated as success.',
  '---',
  'low',
  NO_LINE,
  'docs/guide.md',
  'One sentence at the top would do.',
  '```',
].join('\n');

const numbered = (name, count) =>
  Array.from({ length: count }, (_, i) => `${name} line ${i + 1};`).join('\n') + '\n';

/**
 * A clone of acme/widgets whose origin (a local bare repository standing for GitHub) has main
 * and the pull request's head at refs/pull/7/head. Returns the clone and the head's commit.
 */
function pullRequestWorld(h, { longFile = false } = {}) {
  const bare = h.tempDir('github');
  const work = h.tempDir('work');
  const clone = h.tempDir('clone');
  const git = (cwd, ...args) =>
    execFileSync('git', ['-c', 'user.name=Author', '-c', 'user.email=a@example.com', ...args], {
      cwd,
      stdio: 'pipe',
    })
      .toString()
      .trim();
  git(bare, 'init', '-q', '--bare');
  git(work, 'init', '-q', '-b', 'main');
  mkdirSync(join(work, 'src'));
  mkdirSync(join(work, 'docs'));
  writeFileSync(join(work, 'src/parser.c'), numbered('parser', 30));
  writeFileSync(join(work, 'src/main.c'), numbered('main', 60));
  writeFileSync(join(work, 'docs/old.md'), '# Guide\nstep one\nstep two\n');
  writeFileSync(join(work, 'doomed.txt'), 'bye\n');
  git(work, 'add', '-A');
  git(work, 'commit', '-q', '-m', 'First');
  git(work, 'push', '-q', bare, 'HEAD:refs/heads/main');
  const parser = numbered('parser', 30).split('\n');
  parser.splice(11, 0, 'if (i + 1 < len) {', '  next = buf[i + 1];');
  writeFileSync(join(work, 'src/parser.c'), parser.join('\n'));
  const main = numbered('main', 60).split('\n');
  main[4] = 'main line five;';
  writeFileSync(join(work, 'src/main.c'), main.join('\n'));
  git(work, 'mv', 'docs/old.md', 'docs/guide.md');
  writeFileSync(join(work, 'docs/guide.md'), '# Guide\nstep one\nstep two\nstep three\n');
  rmSync(join(work, 'doomed.txt'));
  writeFileSync(join(work, 'logo.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 0, 1, 2]));
  writeFileSync(join(work, 'src/new.c'), 'int added(void);\n');
  if (longFile) writeFileSync(join(work, 'src/table.c'), numbered('table', LONG_LINES));
  git(work, 'add', '-A');
  git(work, 'commit', '-q', '-m', 'Parse headers');
  git(work, 'push', '-q', bare, 'HEAD:refs/pull/7/head');
  const head = git(work, 'rev-parse', 'HEAD');
  const origin = `https://github.com/${REPO}.git`;
  rmSync(clone, { recursive: true });
  execFileSync('git', ['clone', '-q', bare, clone], { stdio: 'pipe' });
  git(clone, 'remote', 'set-url', 'origin', origin);
  git(clone, 'config', `url.${bare}.insteadOf`, origin);
  return { clone, head };
}

/** What the fake gh answers for a posted review. */
function answerGh(server) {
  const api = join(server.ghDir, 'api');
  mkdirSync(api, { recursive: true });
  writeFileSync(
    join(api, 'repos__acme__widgets__pulls__7__reviews.json'),
    JSON.stringify({ id: 99, html_url: `${PR.url}#pullrequestreview-99` }),
  );
}

/** The core reviewing the pull request in its checkout, the page on the finished review. */
async function reviewedInCheckout(h, { longFile = false } = {}) {
  const { clone, head } = pullRequestWorld(h, { longFile });
  const scripts = h.tempDir('scripts');
  const review = join(scripts, 'review.txt');
  const followup = join(scripts, 'followup.txt');
  const answer = longFile ? ANSWER.replace(/\n```$/, `\n---\n${LONG_FINDING}\n\`\`\``) : ANSWER;
  writeFileSync(review, [line.init(), line.text(answer), line.done()].join('\n') + '\n');
  writeFileSync(followup, [line.init(), line.text('It is.'), line.done()].join('\n') + '\n');
  const server = await h.startServer({
    env: { FAKE_CLAUDE_SCRIPT: review, FAKE_CLAUDE_FOLLOWUP_SCRIPT: followup },
  });
  const pr = { ...PR, headRefOid: head };
  server.setGhList(REPO, [pr]);
  answerGh(server);
  const page = await h.openPage(server);
  await command(page, 'add_repo', { path: clone });
  const entry = page.locator('[data-testid="sidebar"] [data-pr-id]').first();
  await entry.waitFor({ state: 'visible', timeout: 20000 });
  await waitForStatus(page, 0, 'completed');
  await entry.click();
  await conversation(page).getByTestId('findings-panel').waitFor();
  await waitFor('interactive findings', () =>
    conversation(page)
      .getByRole('checkbox', { name: new RegExp(`^${INSIDE}`) })
      .isEnabled(),
  );
  return { server, page, head };
}

const changes = (page) => page.getByTestId('changes');
const fileSection = (page, path) => changes(page).getByRole('region', { name: path, exact: true });

export default {
  async 'the files with their status and counts, and the findings at their lines'(h) {
    const { page } = await reviewedInCheckout(h);
    await page.keyboard.press('c');
    const list = page.getByRole('navigation', { name: 'Changed files' });
    await list.waitFor();
    const entries = list.getByRole('button');
    assert.equal(await entries.count(), 6);
    const shown = await entries.evaluateAll((buttons) =>
      buttons.map(
        (b) => `${b.querySelector('[role="img"]').getAttribute('aria-label')} ${b.title}`,
      ),
    );
    assert.deepEqual(shown, [
      'Renamed docs/guide.md',
      'Deleted doomed.txt',
      'Added logo.png',
      'Modified src/main.c',
      'Added src/new.c',
      'Modified src/parser.c',
    ]);
    await changes(page).getByText('6 files changed, +5 −2').waitFor();

    // The finding on an added line sits right under that line, named for a screen reader.
    const parser = fileSection(page, 'src/parser.c');
    const twelve = parser.getByRole('button', { name: 'Line 12, added' });
    await twelve.waitFor();
    const card = parser.getByTestId('diff-finding').filter({ hasText: INSIDE });
    assert.equal(
      await card.evaluate((el) => el.parentElement.previousElementSibling.dataset.newLine),
      '12',
    );
    // The finding on a line the diff does not show, and the one without a line, head their file.
    const main = fileSection(page, 'src/main.c');
    const outside = main.getByTestId('outside-findings');
    await outside.getByText('Outside the changed lines').waitFor();
    await outside.getByText(OUTSIDE).waitFor();
    await fileSection(page, 'docs/guide.md')
      .getByTestId('outside-findings')
      .getByText(NO_LINE)
      .waitFor();
    await fileSection(page, 'docs/guide.md').getByText('docs/old.md → docs/guide.md').waitFor();
    await fileSection(page, 'logo.png').getByText('Binary file not shown').waitFor();
    await fileSection(page, 'doomed.txt')
      .getByRole('button', { name: 'Old line 1, removed' })
      .waitFor();

    // The unchanged lines past the change are read from the checkout on request.
    await main.getByRole('button', { name: 'Show 1 more line' }).waitFor();
    const run = main.getByRole('button', { name: 'Show 52 more lines' });
    await run.click();
    await main.getByRole('button', { name: 'Line 9, unchanged' }).waitFor();
    await run.waitFor({ state: 'detached' });
    await main.getByText('main line 41;').waitFor();

    // Ticking a finding here is ticking it in the conversation. (Only the lines near the view
    // are drawn: its file is brought back into view first.)
    await parser.evaluate((el) => el.scrollIntoView());
    await card.getByRole('checkbox').click();
    await page.keyboard.press('c');
    const inConversation = conversation(page).getByRole('checkbox', {
      name: new RegExp(`^${INSIDE}`),
    });
    await page.reload();
    await page.locator('[data-testid="sidebar"] [data-pr-id]').first().click();
    await waitFor(
      'the tick kept',
      async () => (await inConversation.getAttribute('aria-checked')) === 'true',
    );

    const found = [];
    await page.keyboard.press('c');
    await fileSection(page, 'src/parser.c')
      .getByRole('button', { name: 'Line 12, added' })
      .waitFor();
    found.push(...(await violationsInBothThemes(page, 'changes')));
    await page.getByRole('switch', { name: 'Side by side' }).click();
    found.push(...(await violationsInBothThemes(page, 'changes side by side')));
    await h.screenshot(page, 'changes-side-by-side');
    assert.deepEqual(found, []);
    assert.deepEqual(page.pageErrors, []);
  },

  async 'a finding in the conversation opens its line; the keys move among files and findings'(h) {
    const { page } = await reviewedInCheckout(h);
    // The location shows the line in the Changes view; GitHub's page stays a second button.
    const panel = conversation(page).getByTestId('findings-panel');
    await panel.getByRole('button', { name: 'Open on GitHub' }).first().waitFor();
    await panel.getByRole('button', { name: 'src/parser.c:12' }).click();
    const focused = () =>
      page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? '');
    await waitFor('the finding focused at its line', async () =>
      (await focused()).startsWith(`${INSIDE}, high severity`),
    );

    // The side by side choice is remembered.
    await page.getByRole('switch', { name: 'Side by side' }).click();
    await page.reload();
    await page.locator('[data-testid="sidebar"] [data-pr-id]').first().click();
    await page.keyboard.press('c');
    const toggle = page.getByRole('switch', { name: 'Side by side' });
    await waitFor(
      'side by side kept',
      async () => (await toggle.getAttribute('aria-checked')) === 'true',
    );

    // n and p go from file to file, ] and [ from finding to finding.
    await page.keyboard.press('n');
    await waitFor(
      'the first file',
      async () =>
        (await page.evaluate(() => document.activeElement?.closest('section')?.dataset.path)) ===
        'docs/guide.md',
    );
    await page.keyboard.press('n');
    await page.keyboard.press('n');
    await page.keyboard.press('p');
    await waitFor(
      'back to the second file',
      async () =>
        (await page.evaluate(() => document.activeElement?.closest('section')?.dataset.path)) ===
        'doomed.txt',
    );
    const order = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press(']');
      await waitFor(`finding ${i + 1}`, async () => {
        const name = await focused();
        return name.includes('severity') && name !== order[order.length - 1] && order.push(name);
      });
    }
    assert.deepEqual(
      order.map((name) => name.split(',')[0]),
      [NO_LINE, OUTSIDE, INSIDE],
    );
    await page.keyboard.press('[');
    await waitFor('back one finding', async () => (await focused()).startsWith(OUTSIDE));
    await page.keyboard.press('c');
    await conversation(page).waitFor({ state: 'visible' });
    assert.deepEqual(page.pageErrors, []);
  },

  async 'a finding far down a long file opens its line, drawn where the view is'(h) {
    const { page } = await reviewedInCheckout(h, { longFile: true });
    const panel = conversation(page).getByTestId('findings-panel');
    await panel.getByRole('button', { name: 'src/table.c:2900' }).click();
    const focused = () =>
      page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? '');
    await waitFor('the far finding focused', async () => (await focused()).startsWith(FAR));
    const table = fileSection(page, 'src/table.c');
    // Under its line, in view; the file's first lines are far away and not drawn.
    const card = table.getByTestId('diff-finding').filter({ hasText: FAR });
    assert.equal(
      await card.evaluate((el) => el.parentElement.previousElementSibling.dataset.newLine),
      '2900',
    );
    await waitFor('the finding in view', () =>
      page.evaluate(() => {
        const at = document.activeElement.getBoundingClientRect();
        const box = document.activeElement.closest('.overflow-y-auto').getBoundingClientRect();
        return at.top >= box.top && at.bottom <= box.bottom;
      }),
    );
    assert.equal(await table.locator('[data-new-line="1"]').count(), 0);
    assert.ok((await table.locator('[data-new-line]').count()) < 400);
    // Scrolling back to the file's top draws its first lines.
    await table.evaluate((el) => el.scrollIntoView());
    await table.getByRole('button', { name: 'Line 1, added' }).waitFor();
    assert.deepEqual(page.pageErrors, []);
  },

  async 'a question asked about two lines, and a comment posted from a line'(h) {
    const { server, page, head } = await reviewedInCheckout(h);
    await page.getByRole('button', { name: 'Changes' }).click();
    const parser = fileSection(page, 'src/parser.c');
    await parser.getByRole('button', { name: 'Line 12, added' }).click();
    await parser.getByRole('button', { name: 'Line 13, added' }).click({ modifiers: ['Shift'] });
    await page.getByRole('button', { name: 'Ask about these lines' }).click();
    const field = page.getByRole('textbox', { name: 'Follow-up question' });
    const question =
      'In `src/parser.c`, lines 12-13:\n```diff\n+if (i + 1 < len) {\n+  next = buf[i + 1];\n```\n\n';
    await waitFor('the lines in the composer', async () => (await field.inputValue()) === question);
    await field.press('End');
    await field.pressSequentially('Is this enough?');
    await field.press('Enter');
    await waitFor('the follow-up sent', () =>
      claudeCalls(server).some((call) => call.includes(`${question}Is this enough?`)),
    );

    // A comment on one line, through the post dialog: GitHub gets it on that line.
    await parser.getByRole('button', { name: 'Line 13, added' }).click();
    await page.getByRole('button', { name: 'Comment', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Post to GitHub' });
    await dialog.getByText('src/parser.c:13 · a comment on this line').waitFor();
    await dialog
      .getByRole('textbox', { name: 'Comment on src/parser.c:13' })
      .fill('Name this index.');
    await dialog.getByRole('button', { name: 'Post comments' }).click();
    await page.locator('[data-sonner-toast]').filter({ hasText: 'Posted to GitHub' }).waitFor();
    const sent = ghInputs(server);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].commit_id, head);
    assert.deepEqual(sent[0].comments, [
      { path: 'src/parser.c', line: 13, side: 'RIGHT', body: 'Name this index.' },
    ]);
    assert.deepEqual(page.pageErrors, []);
  },

  async 'a review whose checkout is gone asks for a re-review'(h) {
    const { server, page } = await reviewedInCheckout(h);
    rmSync(join(server.home, '.ovelo/worktrees/acme__widgets/pr-7'), { recursive: true });
    await page.getByRole('button', { name: 'Changes' }).click();
    await page
      .getByRole('alert')
      .filter({ hasText: "This review's checkout is gone; re-review to see its changes" })
      .waitFor();
    assert.deepEqual(page.pageErrors, []);
  },
};
