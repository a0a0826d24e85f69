// Triage and spending against the real core: the open findings of each pull request in the
// sidebar, its order (newest, most severe, by repository) kept across a reload, ignored pull
// requests restored from Settings, the daily limit holding automatic reviews and asking before
// the user's, and a review stopped at its limit per review.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { command, waitFor } from './harness.mjs';
import { ANSWER, PR, OTHER_PR, REPO, line } from './reviewWorld.mjs';

const API_REPO = 'acme/api';
const API_PR = {
  ...PR,
  number: 3,
  title: 'Version the public endpoints',
  url: 'https://github.com/acme/api/pull/3',
  headRefOid: 'd4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4',
};
const HIGH = 'Out-of-bounds read in parse_header';
const MEDIUM = 'Return value of parse_header ignored';
const LIMIT_MESSAGE =
  'Daily limit reached — $5.00 of $5.00; reviews resume tomorrow or when you raise it';

const sidebar = (page) => page.locator('[data-testid="sidebar"]');
const entries = (page) => sidebar(page).locator('[data-pr-id]');
const entryOf = (page, number) => entries(page).filter({ hasText: `#${number}` });
const badgeOf = (page, number) => entryOf(page, number).locator('[data-triage]');
// The counts as they are drawn (a screen reader hears them in words).
const countsOf = (page, number) => badgeOf(page, number).locator('[data-triage-text]').innerText();
const numbersInOrder = (page) =>
  entries(page).evaluateAll((els) => els.map((e) => Number(/#(\d+)/.exec(e.innerText)[1])));

/** Starts the core with the fake reviewer printing `review` for every review. */
async function start(h, review) {
  const script = join(h.tempDir('scripts'), 'review.txt');
  writeFileSync(script, review.join('\n') + '\n');
  const server = await h.startServer({
    env: { FAKE_CLAUDE_SCRIPT: script, FAKE_CLAUDE_FOLLOWUP_SCRIPT: script },
  });
  const page = await h.openPage(server);
  return { server, page };
}

async function statusOf(page, number) {
  const pr = (await command(page, 'list_pull_requests')).find((p) => p.pr_number === number);
  return pr?.latest_review_status ?? null;
}

async function waitForReview(page, number, status, timeout = 20000) {
  await waitFor(`#${number} ${status}`, async () => (await statusOf(page, number)) === status, {
    timeout,
  });
}

/** Ticks a finding of the pull request's review on screen as resolved. */
async function resolve(page, number, title) {
  await entryOf(page, number).click();
  const box = page.getByRole('checkbox', { name: new RegExp(`^${title}`) });
  await waitFor('interactive findings', () => box.isEnabled(), { timeout: 15000 });
  await box.click();
  await waitFor('ticked', async () => (await box.getAttribute('aria-checked')) === 'true');
}

/** A review that costs `dollars`, as the reviewer reports it in its last line. */
function reviewCosting(dollars) {
  return [
    line.init(),
    line.text(ANSWER),
    JSON.stringify({ type: 'result', subtype: 'success', result: 'done', total_cost_usd: dollars }),
  ];
}

async function openSettings(page) {
  await sidebar(page).getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('heading', { name: 'Spending limits' }).waitFor();
}

/** Types an amount into a limit field and leaves it with Enter. */
async function setLimit(page, label, amount) {
  const field = page.getByRole('textbox', { name: label });
  await field.fill(amount);
  await field.press('Enter');
}

export default {
  async 'open findings by severity on each entry, sorted newest, most severe or by repository, kept across a reload'(
    h,
  ) {
    const { server, page } = await start(h, [line.init(), line.text(ANSWER), line.done()]);
    server.setGhList(REPO, [PR, OTHER_PR]);
    server.setGhList(API_REPO, [API_PR]);
    await command(page, 'add_repo', { path: h.makeClone(REPO) });
    await command(page, 'add_repo', { path: h.makeClone(API_REPO) });
    await waitFor('three entries', async () => (await entries(page).count()) === 3, {
      timeout: 20000,
    });
    for (const number of [PR.number, OTHER_PR.number, API_PR.number])
      await waitForReview(page, number, 'completed');

    // Every review found one high and one medium finding.
    for (const number of [PR.number, OTHER_PR.number, API_PR.number]) {
      await waitFor(`#${number}'s counts`, async () => (await badgeOf(page, number).count()) === 1);
      assert.equal(await countsOf(page, number), '1 high · 1 med');
    }
    const newest = await numbersInOrder(page);

    // Resolving takes a finding out of the count; with none left open the entry shows none.
    await resolve(page, PR.number, HIGH);
    await waitFor(
      '#7 without its high finding',
      async () => (await countsOf(page, PR.number)) === '1 med',
    );
    await resolve(page, API_PR.number, HIGH);
    await resolve(page, API_PR.number, MEDIUM);
    await badgeOf(page, API_PR.number).waitFor({ state: 'detached' });
    assert.equal(
      await entryOf(page, OTHER_PR.number).getByText('Open findings: 1 high, 1 medium').count(),
      1,
    );
    await h.screenshot(page, 'triage-newest');

    const sort = sidebar(page).getByRole('combobox', { name: 'Sort pull requests' });
    assert.equal(await sort.inputValue(), 'newest');
    await sort.selectOption({ label: 'Most severe' });
    await waitFor('most severe first', async () => {
      const order = await numbersInOrder(page);
      return order.join() === [OTHER_PR.number, PR.number, API_PR.number].join();
    });
    await sort.selectOption({ label: 'Repository' });
    await waitFor('by repository', async () => {
      const order = await numbersInOrder(page);
      return (
        order[0] === API_PR.number &&
        order.slice(1).join() === newest.filter((n) => n !== API_PR.number).join()
      );
    });
    const groups = await sidebar(page)
      .locator('[data-group]')
      .evaluateAll((els) => els.map((e) => e.dataset.group));
    assert.deepEqual(groups, [API_REPO, REPO]);
    await h.screenshot(page, 'triage-by-repository');

    // j steps through the list in the order shown.
    await entryOf(page, API_PR.number).click();
    await page.locator('body').click({ position: { x: 700, y: 650 } });
    await page.keyboard.press('j');
    await waitFor('the next entry shown selected', async () =>
      (await sidebar(page).locator('[aria-current="true"][data-pr-id]').innerText()).includes(
        `#${newest.filter((n) => n !== API_PR.number)[0]}`,
      ),
    );

    await page.reload();
    await waitFor('entries after the reload', async () => (await entries(page).count()) === 3);
    assert.equal(await sort.inputValue(), 'repository');
    assert.equal((await numbersInOrder(page))[0], API_PR.number);
    assert.deepEqual(page.pageErrors, []);
  },

  async 'an ignored pull request is restored from Settings once its Undo is gone'(h) {
    const { server, page } = await start(h, [line.init(), line.text(ANSWER), line.done()]);
    server.setGhList(REPO, [PR, OTHER_PR]);
    await command(page, 'add_repo', { path: h.makeClone(REPO) });
    await waitFor('two entries', async () => (await entries(page).count()) === 2, {
      timeout: 20000,
    });
    await entryOf(page, OTHER_PR.number).click();
    await page.getByRole('button', { name: 'Ignore this PR' }).click();
    const undo = page
      .locator('[data-sonner-toast]')
      .filter({ hasText: `Ignored #${OTHER_PR.number}` });
    await undo.waitFor();
    await undo.waitFor({ state: 'detached', timeout: 15000 });
    assert.equal(await entryOf(page, OTHER_PR.number).count(), 0);

    await sidebar(page).getByRole('button', { name: 'Settings' }).click();
    const section = page
      .getByRole('heading', { name: 'Ignored pull requests' })
      .locator('xpath=..');
    const row = section.locator('[data-ignored-pr]');
    await row.first().waitFor();
    assert.equal(await row.count(), 1);
    assert.match(await row.innerText(), new RegExp(`#${OTHER_PR.number} ${OTHER_PR.title}`));
    assert.match(await row.innerText(), new RegExp(REPO));
    await h.screenshot(page, 'ignored-in-settings');
    await section
      .getByRole('button', { name: `Restore #${OTHER_PR.number} ${OTHER_PR.title}` })
      .click();
    await section.getByText('No ignored pull requests.').waitFor();
    await waitFor(
      'back in the sidebar',
      async () => (await entryOf(page, OTHER_PR.number).count()) === 1,
    );
    assert.deepEqual(page.pageErrors, []);
  },

  async 'at the daily limit automatic reviews wait, the user is asked first, and raising it starts them'(
    h,
  ) {
    const { server, page } = await start(h, reviewCosting(5));
    await openSettings(page);
    await setLimit(page, 'Daily limit', '5');
    await waitFor(
      'the limit stored',
      async () => (await command(page, 'get_settings')).daily_limit_usd === 5,
    );

    server.setGhList(REPO, [PR]);
    await command(page, 'add_repo', { path: h.makeClone(REPO) });
    await waitForReview(page, PR.number, 'completed');
    const notice = sidebar(page).getByRole('status').filter({ hasText: 'Daily limit reached' });
    await notice.waitFor();
    assert.equal(await notice.getByText(LIMIT_MESSAGE).count(), 1);
    await page.getByRole('status').filter({ hasText: LIMIT_MESSAGE }).first().waitFor();
    assert.equal(await page.getByTestId('spent-today').innerText(), 'Today: $5.00 of $5.00');

    // A new pull request's review waits, and the sidebar says so.
    server.setGhList(REPO, [OTHER_PR, PR]);
    const [repo] = await command(page, 'list_repos');
    await command(page, 'refresh_repo', { repoId: repo.id });
    await waitFor('#8 listed', async () => (await entryOf(page, OTHER_PR.number).count()) === 1, {
      timeout: 20000,
    });
    await notice.getByText('1 review waits').waitFor();
    assert.equal(await statusOf(page, OTHER_PR.number), 'queued');
    await h.screenshot(page, 'daily-limit-reached');

    // The user's own review asks first; Cancel starts nothing.
    await entryOf(page, PR.number).click();
    const reReview = page.getByRole('button', { name: /Re-review/ }).first();
    await reReview.click();
    const dialog = page.getByRole('alertdialog', { name: 'Review past the daily limit?' });
    await dialog.waitFor();
    assert.ok((await dialog.innerText()).includes(LIMIT_MESSAGE));
    await h.screenshot(page, 'ask-past-the-limit');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'hidden' });
    const [pr] = (await command(page, 'list_pull_requests')).filter(
      (p) => p.pr_number === PR.number,
    );
    assert.equal((await command(page, 'list_reviews_for_pr', { prId: pr.id })).length, 1);

    // Raised: the waiting review starts at once, and the notice goes.
    await sidebar(page).getByRole('button', { name: 'Change the limit' }).click();
    const field = page.getByRole('textbox', { name: 'Daily limit' });
    await waitFor('the limit field focused', () =>
      field.evaluate((e) => e === document.activeElement),
    );
    await setLimit(page, 'Daily limit', '20');
    await waitForReview(page, OTHER_PR.number, 'completed');
    await notice.waitFor({ state: 'detached' });
    await waitFor(
      "the second review's cost counted",
      async () => (await page.getByTestId('spent-today').innerText()) === 'Today: $10.00 of $20.00',
    );

    // Cleared: no limit at all.
    await setLimit(page, 'Daily limit', '');
    await waitFor(
      'no limit stored',
      async () => (await command(page, 'get_settings')).daily_limit_usd === null,
    );
    await page.getByTestId('spent-today').waitFor({ state: 'detached' });
    // A typo is refused in words and changes nothing.
    await setLimit(page, 'Limit per review', '5 dollars');
    await page.getByRole('alert').filter({ hasText: 'Enter an amount in dollars' }).waitFor();
    assert.equal((await command(page, 'get_settings')).review_limit_usd, null);
    assert.deepEqual(page.pageErrors, []);
  },

  async 'a review the reviewer ended at the limit per review says so'(h) {
    // What the real CLI prints when it ends a run at its --max-budget-usd.
    const { server, page } = await start(h, [
      line.init(),
      line.text('The parser reads'),
      JSON.stringify({
        type: 'result',
        subtype: 'error_max_budget_usd',
        is_error: true,
        total_cost_usd: 0.8,
        errors: ['Reached maximum budget ($0.5)'],
      }),
      '@exit 1',
    ]);
    await openSettings(page);
    await setLimit(page, 'Limit per review', '0.5');
    await waitFor(
      'the limit stored',
      async () => (await command(page, 'get_settings')).review_limit_usd === 0.5,
    );
    assert.equal(
      await page.getByRole('textbox', { name: 'Limit per review' }).inputValue(),
      '0.50',
    );

    server.setGhList(REPO, [PR]);
    await command(page, 'add_repo', { path: h.makeClone(REPO) });
    await waitForReview(page, PR.number, 'failed');
    await entryOf(page, PR.number).click();
    const note = page.getByTestId('review-failure');
    await note.waitFor();
    // The reason, and the next step a failed review offers.
    assert.equal(await note.innerText(), 'Stopped at the limit per review ($0.50)\nReview again');
    await note.getByRole('button', { name: 'Review again' }).waitFor();
    await page
      .locator('[data-sonner-toast]')
      .filter({ hasText: 'Stopped at the limit per review ($0.50)' })
      .first()
      .waitFor();
    await h.screenshot(page, 'stopped-at-the-limit');
    assert.deepEqual(page.pageErrors, []);
  },
};
