// The review desk as a user meets it: every pull request reviewable on request, the reviewer's
// work and its failures in view, a failing poll shown on its repository, adding a repository,
// choosing findings to post, tool steps, diagrams, notifications, and the sidebar's states.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { violationsInBothThemes } from './a11y.e2e.mjs';
import { command, waitFor } from './harness.mjs';
import {
  OTHER_PR,
  PR,
  REPO,
  relist,
  SESSION,
  conversation,
  line,
  openReview,
  waitForStatus,
} from './reviewWorld.mjs';

const sidebar = (page) => page.getByTestId('sidebar');
const entryOf = (page, title) => sidebar(page).locator('[data-pr-id]', { hasText: title });
const answer = (page, text) => conversation(page).getByTestId('assistant-message').getByText(text);
const visible = (locator, timeout = 20000) => locator.waitFor({ state: 'visible', timeout });

function overlaps(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

const ghPr = (number, title, extra = {}) => ({
  number,
  title,
  url: `https://github.com/${REPO}/pull/${number}`,
  author: { login: 'octocat', is_bot: false },
  headRefOid: `${number}`.repeat(40).slice(0, 40),
  isDraft: false,
  ...extra,
});

/** A reviewer's result line: what the CLI prints last. */
const resultLine = (extra = {}) =>
  JSON.stringify({
    type: 'result',
    subtype: 'success',
    result: 'done',
    session_id: SESSION,
    ...extra,
  });

export default {
  async 'a draft and a bot pull request are reviewed on request, with Review or r'(h) {
    const scripts = h.tempDir('scripts');
    const script = join(scripts, 'review.txt');
    writeFileSync(
      script,
      [line.init(), line.text('### Summary\n\nReviewed on request.'), line.done()].join('\n') +
        '\n',
    );
    const server = await h.startServer({ env: { FAKE_CLAUDE_SCRIPT: script } });
    server.setGhList(REPO, [
      ghPr(43, 'Bump the parser', { author: { login: 'dependabot', is_bot: true } }),
      ghPr(44, 'Add retries with backoff to the fetcher', { isDraft: true }),
    ]);
    const page = await h.openPage(server);
    await command(page, 'add_repo', { path: h.makeClone(REPO) });
    const draft = entryOf(page, 'Add retries');
    const bot = entryOf(page, 'Bump the parser');
    await visible(draft.locator('[data-skipped="draft"]'));
    // The state is said in words: not "queued" for a pull request nobody asked to review.
    assert.equal(await draft.getByTestId('status-word').innerText(), 'Not reviewed');

    await draft.click();
    await visible(page.getByRole('heading', { name: /Add retries with backoff/ }));
    await visible(page.getByText('Not reviewed yet'));
    await visible(page.getByText(/It is a draft/));
    assert.deepEqual(await violationsInBothThemes(page, 'a pull request without a review'), []);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.getByRole('button', { name: 'Review', exact: true }).click();
    await answer(page, 'Reviewed on request.').waitFor({ timeout: 20000 });
    await visible(draft.getByTestId('status-word').getByText('Reviewed'));

    await bot.click();
    await visible(page.getByText('Not reviewed yet'));
    await page.keyboard.press('r');
    await answer(page, 'Reviewed on request.').waitFor({ timeout: 20000 });
    const prs = await command(page, 'list_pull_requests');
    assert.deepEqual(prs.map((pr) => pr.latest_review_status).sort(), ['completed', 'completed']);
    await h.screenshot(page, 'reviewed-on-request');
  },

  async 'a follow-up shows the reviewer at work with Stop; a stopped review says "Stopped by you"'(
    h,
  ) {
    const gateDir = h.tempDir('gate');
    const { page, reviewScript } = await openReview(h, {
      followup: [
        line.init(),
        `@wait-for-file ${join(gateDir, 'answer')}`,
        line.text('It is reached through `parse_request`.'),
        line.done(),
      ],
    });
    await waitForStatus(page, 0, 'completed');
    const field = page.getByRole('textbox', { name: 'Follow-up question' });
    await waitFor('the composer ready', () => field.isEnabled());
    await field.fill('Is the short-input case reachable?');
    await field.press('Enter');
    // At once, before any word of the answer: the reviewer is shown at work, and Stop offered.
    await visible(
      page.getByRole('status').getByText('Claude is working on your question...'),
      5000,
    );
    await visible(page.getByRole('button', { name: 'Stop', exact: true }), 5000);
    assert.equal(await field.isDisabled(), true);
    writeFileSync(join(gateDir, 'answer'), '');
    await answer(page, /reached through/).waitFor({ timeout: 15000 });
    await visible(page.getByRole('button', { name: 'Submit' }), 15000);
    assert.equal(await page.getByText('Claude is working on your question...').count(), 0);

    // A follow-up stopped by the user ends its working state at once.
    rmSync(join(gateDir, 'answer'));
    await waitFor('the composer ready', () => field.isEnabled());
    await field.fill('And the long one?');
    await field.press('Enter');
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await visible(page.getByRole('button', { name: 'Submit' }), 10000);

    // A review stopped while it works says why where its answer would be, and the sidebar
    // says "Stopped" in words.
    writeFileSync(
      reviewScript,
      [line.init(), line.thinking('Looking around.'), '@sleep 60', line.done()].join('\n') + '\n',
    );
    await page.getByRole('button', { name: 'Re-review' }).click();
    await visible(page.getByRole('button', { name: 'Stop', exact: true }));
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    const note = conversation(page).getByRole('note').filter({ hasText: 'Stopped by you' });
    await visible(note, 10000);
    await visible(entryOf(page, PR.title).getByTestId('status-word').getByText('Stopped'), 5000);
    await h.screenshot(page, 'stopped-by-you');
  },

  async "a failing poll marks its repository with gh's words until a poll succeeds, told once"(h) {
    const server = await h.startServer();
    server.setGhList(REPO, [ghPr(7, PR.title)]);
    const page = await h.openPage(server);
    await command(page, 'add_repo', { path: h.makeClone(REPO) });
    await visible(entryOf(page, PR.title));
    const [repo] = await command(page, 'list_repos');

    const fail = join(server.ghDir, 'list', `${REPO.replace('/', '__')}.fail`);
    writeFileSync(fail, 'HTTP 404: Not Found (https://api.github.com/repos/acme/widgets/pulls)\n');
    await command(page, 'refresh_repo', { repoId: repo.id });
    const note = sidebar(page).getByTestId('repo-poll-note');
    await visible(note);
    assert.match(await note.innerText(), /HTTP 404: Not Found/);
    const toast = page.locator('[data-sonner-toast]', {
      hasText: `Cannot list the pull requests of ${REPO}`,
    });
    await visible(toast);
    assert.equal(await toast.count(), 1);

    await sidebar(page).getByRole('button', { name: 'Settings' }).click();
    await visible(page.locator(`[data-repo="${REPO}"]`).getByTestId('repo-poll-note'));
    assert.deepEqual(await violationsInBothThemes(page, 'a repository whose poll fails'), []);
    await page.emulateMedia({ colorScheme: 'light' });

    rmSync(fail);
    await command(page, 'refresh_repo', { repoId: repo.id });
    await waitFor(
      'the note gone',
      async () => (await page.getByTestId('repo-poll-note').count()) === 0,
      {
        timeout: 20000,
      },
    );
  },

  async 'Add Repos shows Add Repository; the dialog expands ~, keeps the path and says what is wrong'(
    h,
  ) {
    const server = await h.startServer();
    server.setGhList(REPO, []);
    const page = await h.openPage(server);
    await sidebar(page).getByRole('button', { name: 'Add Repos' }).click();
    const add = page.getByRole('button', { name: 'Add Repository' });
    await visible(add);
    await waitFor('Add Repository in view', async () => {
      const box = await add.boundingBox();
      const view = page.viewportSize();
      return box && box.y >= 0 && box.y + box.height <= view.height;
    });

    mkdirSync(join(server.home, 'plain'));
    const clone = join(server.home, 'code', 'widgets');
    mkdirSync(clone, { recursive: true });
    execFileSync('git', ['init', '-q', clone]);
    await add.click();
    const dialog = page.getByRole('dialog');
    const field = dialog.getByRole('textbox', { name: 'Folder path' });
    for (const [typed, said] of [
      ['~/plain', 'This folder is not a Git repository'],
      ['~/code/widgets', 'This clone has no origin remote'],
      ['~/nowhere', `This folder does not exist: ${join(server.home, 'nowhere')}`],
    ]) {
      await field.fill(typed);
      await dialog.getByRole('button', { name: 'Select' }).click();
      await visible(dialog.getByRole('alert').getByText(said, { exact: true }));
      assert.equal(await field.inputValue(), typed);
    }
    execFileSync('git', ['-C', clone, 'remote', 'add', 'origin', `https://github.com/${REPO}.git`]);
    await field.fill('~/code/widgets');
    await dialog.getByRole('button', { name: 'Select' }).click();
    await dialog.waitFor({ state: 'detached' });
    await visible(page.locator(`[data-repo="${REPO}"]`).getByText(clone, { exact: true }));
  },

  async 'choosing findings to post leaves resolved marks, its bar in view; finding texts render Markdown'(
    h,
  ) {
    const findings = [
      '```findings',
      'HIGH',
      'Unchecked `len` in *parse_header*',
      'src/parser.c:12',
      'The loop reads `buf[i + 1]`; see [the notes](https://example.com/notes).',
      '---',
      'LOW',
      'Name `tmp` is vague',
      'src/main.c:4',
      'Call it **header**.',
      '```',
    ].join('\n');
    const { page } = await openReview(h, {
      review: [
        line.init(),
        line.text(`### Summary\n\n${'Some prose. '.repeat(200)}\n\n${findings}`),
        line.done(),
      ],
    });
    await waitForStatus(page, 0, 'completed');
    const panel = conversation(page).getByTestId('findings-panel');
    await visible(panel);
    // Inline Markdown: code and emphasis drawn, no literal backticks.
    const title = panel.getByTestId('finding-title').first();
    await visible(title.locator('code', { hasText: 'len' }));
    assert.equal((await title.innerText()).includes('`'), false);
    await visible(panel.locator('code', { hasText: 'buf[i + 1]' }));
    await visible(panel.getByRole('button', { name: 'the notes' }));

    const resolved = panel.getByRole('checkbox', {
      name: /^Unchecked len in parse_header, high severity/,
    });
    await resolved.click();
    await waitFor('ticked', async () => (await resolved.getAttribute('aria-checked')) === 'true');
    await conversation(page).evaluate((box) => (box.scrollTop = 0));
    await panel.getByRole('button', { name: 'Post to GitHub' }).click();
    // The resolved mark stays as it was, struck through; choosing is a separate mark.
    assert.equal(await resolved.getAttribute('aria-checked'), 'true');
    assert.match(await title.getAttribute('class'), /line-through/);
    const choose = panel.getByRole('checkbox', { name: /^Post Name tmp is vague/ });
    assert.equal(await choose.getAttribute('aria-checked'), 'false');
    await choose.click();
    assert.equal(await choose.getAttribute('aria-checked'), 'true');
    assert.equal(await resolved.getAttribute('aria-checked'), 'true');
    const bar = page.getByRole('toolbar', { name: 'Post to GitHub' });
    await visible(bar);
    const barBox = await bar.boundingBox();
    const area = await conversation(page).boundingBox();
    assert.ok(
      barBox.y >= area.y && barBox.y + barBox.height <= area.y + area.height + 1,
      'the bar in view',
    );
    await visible(bar.getByText('1 chosen'));
    await h.screenshot(page, 'choosing-to-post');
  },

  async 'every tool step opens to its input and output, a refused call says so, lengths read well'(
    h,
  ) {
    const toolUse = (id, name, input) =>
      JSON.stringify({
        type: 'assistant',
        message: { content: [{ type: 'tool_use', id, name, input }] },
      });
    const toolResult = (id, content, isError = false) =>
      JSON.stringify({
        type: 'user',
        message: {
          content: [{ type: 'tool_result', tool_use_id: id, content, is_error: isError }],
        },
      });
    const { page } = await openReview(h, {
      review: [
        line.init(),
        line.thinking('Read the diff first.'),
        toolUse('t1', 'Bash', { command: 'gh pr diff 7' }),
        toolResult('t1', 'diff --git a/src/parser.c b/src/parser.c'),
        toolUse('t2', 'Bash', { command: 'curl https://example.com' }),
        toolResult(
          't2',
          'Claude requested permissions to use Bash, but you have not granted it yet.',
          true,
        ),
        line.text('### Summary\n\nDone.'),
        resultLine({
          duration_ms: 19000,
          num_turns: 3,
          permission_denials: [
            {
              tool_name: 'Bash',
              tool_use_id: 't2',
              tool_input: { command: 'curl https://example.com' },
            },
          ],
        }),
      ],
    });
    await waitForStatus(page, 0, 'completed');
    const summary = conversation(page).getByRole('button', {
      name: 'Worked for 19 seconds · 3 steps',
    });
    await visible(summary);
    await summary.click();
    const diff = conversation(page).getByRole('button', { name: /\$ gh pr diff 7/ });
    const refused = conversation(page).getByRole('button', { name: /Refused.*curl/ });
    await visible(refused);
    assert.equal(await diff.getByText('Refused').count(), 0);
    await diff.click();
    await visible(conversation(page).getByText('diff --git a/src/parser.c b/src/parser.c'));
    await visible(conversation(page).getByText('"command": "gh pr diff 7"'));
    assert.deepEqual(await violationsInBothThemes(page, 'the steps of a review'), []);
  },

  async 'the wheel over a diagram scrolls the conversation; with Ctrl it zooms the diagram'(h) {
    const answer = [
      '### Flow',
      '',
      'Before. '.repeat(300),
      '',
      '```mermaid',
      'graph TD',
      '  A[Request] --> B[Parse]',
      '  B --> C[Reply]',
      '```',
      '',
      'After. '.repeat(300),
    ].join('\n');
    const { page } = await openReview(h, { review: [line.init(), line.text(answer), line.done()] });
    await waitForStatus(page, 0, 'completed');
    // Diagrams are drawn as they come into view.
    const block = conversation(page).locator('[data-streamdown="mermaid-block"]').first();
    await block.waitFor({ state: 'attached', timeout: 20000 });
    await block.scrollIntoViewIfNeeded();
    // The drawn diagram: the widest picture of the block (its buttons hold small icons).
    await waitFor(
      'the diagram drawn',
      () =>
        page.evaluate(() => {
          const pictures = [...document.querySelectorAll('[data-streamdown="mermaid"] svg')].filter(
            (svg) => svg.getBoundingClientRect().width > 60,
          );
          pictures[0]?.setAttribute('data-diagram', '');
          return pictures.length > 0;
        }),
      { timeout: 30000 },
    );
    const diagram = conversation(page).locator('svg[data-diagram]');
    await diagram.waitFor({ state: 'attached', timeout: 30000 });
    await diagram.scrollIntoViewIfNeeded();
    const box = await diagram.boundingBox();
    const scrollTop = () => conversation(page).evaluate((el) => el.scrollTop);
    const transform = () =>
      diagram.evaluate((svg) => {
        let node = svg;
        const seen = [];
        while (node && !node.matches?.('[data-streamdown="mermaid-block"]')) {
          seen.push(getComputedStyle(node).transform);
          node = node.parentElement;
        }
        return seen.join('|');
      });
    const before = await scrollTop();
    const shape = await transform();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 3; i++) await page.mouse.wheel(0, 120);
    await waitFor('the conversation scrolled', async () => (await scrollTop()) > before);
    assert.equal(await transform(), shape);
    // With Ctrl held the wheel zooms the diagram in, and the conversation stays where it is.
    await diagram.evaluate((svg) => svg.scrollIntoView({ block: 'center', behavior: 'instant' }));
    const zoomed = await diagram.boundingBox();
    await page.mouse.move(zoomed.x + zoomed.width / 2, zoomed.y + zoomed.height / 2);
    const scrolled = await scrollTop();
    await page.keyboard.down('Control');
    for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -120);
    await page.keyboard.up('Control');
    await waitFor('the diagram zoomed', async () => (await transform()) !== shape);
    assert.equal(await scrollTop(), scrolled);
  },

  async 'notifications sit clear of the composer; a lost connection is the banner alone'(h) {
    const { page } = await openReview(h);
    await waitForStatus(page, 0, 'completed');
    await conversation(page).getByRole('button', { name: 'Copy all' }).click();
    const toast = page.locator('[data-sonner-toast]').first();
    await visible(toast);
    // A toast slides up into its place: measure it once it has arrived.
    await toast.and(page.locator('[data-mounted="true"]')).waitFor();
    await toast.evaluate(async (el) => {
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      await Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished));
    });
    const toastBox = await toast.boundingBox();
    for (const control of [
      page.getByRole('button', { name: 'Submit' }),
      page.getByRole('button', { name: /^Model:/ }),
      page.getByRole('textbox', { name: 'Follow-up question' }),
    ])
      assert.equal(overlaps(toastBox, await control.boundingBox()), false);
  },

  async 'connection failures collapse into the banner, which leaves the title in view'(h) {
    const server = await h.startServer();
    server.setGhList(REPO, [ghPr(7, PR.title)]);
    const tunnel = await h.throughTunnel();
    const page = await h.openPage(server);
    await command(page, 'add_repo', { path: h.makeClone(REPO) });
    await visible(entryOf(page, PR.title));
    await entryOf(page, PR.title).click();
    const heading = page.getByRole('heading', { name: new RegExp(PR.title) });
    await visible(heading);
    await waitForStatus(page, 0, 'completed');
    const reReview = page.getByRole('button', { name: 'Re-review' });
    await waitFor('Re-review offered', () => reReview.isEnabled());
    tunnel.cut();
    const banner = page.locator('[data-connection]');
    await visible(banner);
    // Commands made meanwhile fail for the same reason: nothing more is said.
    await reReview.click();
    await sidebar(page).getByRole('button', { name: 'Refresh PRs' }).click();
    await waitFor('both failures seen by the page', () =>
      ['Failed to trigger review', 'Failed to refresh'].every((what) =>
        page.consoleLines.some((text) => text.includes(what)),
      ),
    );
    assert.equal(await page.locator('[data-sonner-toast][data-type="error"]').count(), 0);
    const bannerBox = await banner.boundingBox();
    const headingBox = await heading.boundingBox();
    assert.ok(headingBox.y >= bannerBox.y + bannerBox.height, 'the title below the banner');
    tunnel.mend();
    await banner.waitFor({ state: 'detached', timeout: 20000 });
  },

  async '"No findings", Re-review after a failure, the selection kept over a reload, the model the CLI named'(
    h,
  ) {
    const { page, reviewScript, followupScript } = await openReview(h, {
      review: [
        JSON.stringify({
          type: 'system',
          subtype: 'init',
          session_id: SESSION,
          model: 'claude-sonnet-4-5-20250929',
        }),
        line.text('### Summary\n\nClean.\n\n### Findings\n\n```findings\n```'),
        resultLine({ modelUsage: { 'claude-sonnet-4-5-20250929': {} } }),
      ],
    });
    await waitForStatus(page, 0, 'completed');
    await visible(conversation(page).getByText('No findings', { exact: true }));
    await visible(page.getByTestId('review-figures').getByText(/claude-sonnet-4-5-20250929/));

    // A reload shows the same pull request and review.
    await page.reload();
    await visible(page.getByRole('heading', { name: new RegExp(PR.title) }));
    await visible(conversation(page).getByText('No findings', { exact: true }));

    // A review that fails says why once and offers to review again (a re-review resumes the
    // reviewer's session, which the fake answers from its follow-up script).
    const failing =
      [
        line.init(),
        line.text('Prompt is too long'),
        resultLine({ is_error: true, result: 'Prompt is too long' }),
        '@exit 1',
      ].join('\n') + '\n';
    for (const script of [reviewScript, followupScript]) writeFileSync(script, failing);
    await page.getByRole('button', { name: 'Re-review' }).click();
    await waitForStatus(page, 1, 'failed');
    const failure = page.getByTestId('review-failure');
    await visible(failure);
    await visible(failure.getByRole('button', { name: 'Review again' }));
    // Said once: by the reviewer above, not again in the note.
    assert.equal(
      await conversation(page).getByText('Prompt is too long', { exact: true }).count(),
      1,
    );
  },

  async 'the sidebar: state in words and shapes, readable sizes, no marquee for titles that fit, a title whole at 420 px'(
    h,
  ) {
    const { page, server } = await openReview(h);
    await waitForStatus(page, 0, 'completed');
    await relist(page, server, [PR, OTHER_PR]);
    const entry = entryOf(page, PR.title);
    assert.equal(await entry.getByTestId('status-word').innerText(), 'Reviewed');
    const sizes = await entry.evaluate((el) =>
      [...el.querySelectorAll('span')]
        .filter((span) => span.innerText.trim() !== '' && span.getClientRects().length > 0)
        .map((span) => parseFloat(getComputedStyle(span).fontSize)),
    );
    assert.ok(Math.min(...sizes) >= 12, `sizes ${sizes}`);
    // A title that fits stays still under the pointer; one cut short moves to show its end.
    const motion = async (title) => {
      const row = entryOf(page, title);
      await visible(row);
      await row.hover();
      return row.locator('.marquee-text').evaluate((el) => ({
        name: getComputedStyle(el).animationName,
        fits: el.scrollWidth <= el.parentElement.clientWidth,
      }));
    };
    const short = await motion(OTHER_PR.title);
    assert.deepEqual(short, { name: 'none', fits: true });
    const long = await motion(PR.title);
    assert.deepEqual(long, { name: 'ovelo-marquee', fits: false });

    // A finding's focus is plain to see.
    const box = conversation(page).getByRole('checkbox').first();
    await box.focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    const ring = await box.evaluate((el) => getComputedStyle(el).boxShadow);
    assert.notEqual(ring, 'none');

    await page.setViewportSize({ width: 420, height: 700 });
    const heading = page.getByRole('heading', { name: new RegExp(PR.title) });
    await waitFor('the title whole', () =>
      heading.evaluate(
        (el) => el.scrollHeight <= el.clientHeight + 1 && el.scrollWidth <= el.clientWidth + 1,
      ),
    );
    await h.screenshot(page, 'narrow-title');
  },
};
