// The page frame against the real core: empty state, adding repositories, the sidebar and
// its dots, ignoring and taking back a pull request, the theme, and review-error toasts.

import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';

const WIDGETS = 'acme/widgets';
const GH_PRS = [
  {
    number: 12,
    title: 'Add a cache in front of the widget store so repeated lookups stay cheap',
    url: 'https://github.com/acme/widgets/pull/12',
    author: { login: 'alice' },
    headRefOid: 'a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1',
  },
  {
    number: 11,
    title: 'Fix the flaky reconnect test',
    url: 'https://github.com/acme/widgets/pull/11',
    author: { login: 'bob' },
    headRefOid: 'b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2',
  },
  {
    number: 10,
    title: 'Document the retry policy',
    url: 'https://github.com/acme/widgets/pull/10',
    author: null,
    headRefOid: 'c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3',
  },
];

const sidebar = (page) => page.locator('[data-testid="sidebar"]');
const entries = (page) => sidebar(page).locator('[data-pr-id]');
const repoRow = (page, repo) => page.locator(`[data-repo="${repo}"]`);

async function visible(locator, timeout = 15000) {
  await locator.first().waitFor({ state: 'visible', timeout });
}

/** Adds a folder through "Add Repository" and the in-page folder dialog. */
async function addThroughDialog(page, path) {
  await page.getByRole('button', { name: 'Add Repository' }).click();
  const dialog = page.getByRole('dialog', { name: 'Select a Git Repository' });
  await visible(dialog);
  await dialog.getByLabel('Folder path').fill(path);
  await dialog.getByRole('button', { name: 'Select' }).click();
  await dialog.waitFor({ state: 'hidden' });
}

/** Records the argument objects of one command as the page sends them. */
function recordCommand(page, name) {
  const seen = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && request.url().endsWith(`/api/commands/${name}`)) {
      seen.push(JSON.parse(request.postData() ?? 'null'));
    }
  });
  return seen;
}

async function backgroundOf(locator) {
  return locator.evaluate((el) => getComputedStyle(el).backgroundColor);
}

export default {
  async 'empty state, adding repositories and the sidebar'(h) {
    const server = await h.startServer();
    server.setGhList(WIDGETS, GH_PRS);
    const page = await h.openPage(server);
    const addCalls = recordCommand(page, 'add_repo');

    await visible(
      page.getByText('No review requests yet. Add repos in Settings to start monitoring.'),
    );
    await visible(page.getByText('Select a PR from the sidebar to view its review'));
    await visible(page.getByText('Or add repos in Settings to start monitoring'));
    await h.screenshot(page, 'empty-light');

    await sidebar(page).getByRole('button', { name: 'Settings' }).click();
    await visible(page.getByText('No repositories added yet.'));
    await h.screenshot(page, 'settings-empty-light');

    // A folder that is not a clone: the dialog stays open with the path and the core's words.
    const plain = h.tempDir('plain');
    await page.getByRole('button', { name: 'Add Repository' }).click();
    const dialog = page.getByRole('dialog', { name: 'Select a Git Repository' });
    await dialog.getByLabel('Folder path').fill(plain);
    await dialog.getByRole('button', { name: 'Select' }).click();
    const alert = dialog.getByRole('alert');
    await visible(alert);
    assert.equal(await alert.innerText(), 'This folder is not a Git repository');
    assert.equal(await dialog.getByLabel('Folder path').inputValue(), plain);
    await h.screenshot(page, 'settings-error-light');

    // Cancelling the picker takes the error with it and adds nothing.
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await alert.waitFor({ state: 'detached' });
    assert.equal(addCalls.length, 1);

    // A good clone: its row shows a spinner first, then the remove button.
    const clone = h.makeClone(WIDGETS);
    await addThroughDialog(page, clone);
    const row = repoRow(page, WIDGETS);
    await visible(row.getByLabel('Adding repository'), 3000);
    assert.equal(await row.getByRole('button', { name: 'Remove repository' }).count(), 0);
    await visible(row.getByRole('button', { name: 'Remove repository' }), 10000);
    assert.equal(await row.getByLabel('Adding repository').count(), 0);
    assert.match(await row.innerText(), new RegExp(clone.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));

    // Its pull requests arrive with the core's change events, in the repository's group, and their
    // reviews (fake claude) end "completed".
    const group = sidebar(page).locator(`section[data-group="${WIDGETS}"]`);
    await visible(group.locator('[data-pr-id]'));
    await waitFor(
      'all reviews completed',
      async () => {
        const statuses = await group
          .locator('[data-status]')
          .evaluateAll((els) => els.map((e) => e.dataset.status));
        return statuses.length === 3 && statuses.every((s) => s === 'completed');
      },
      { timeout: 30000 },
    );
    // A ticked circle in green beside the word (light theme: #15803d).
    const done = group.locator('[data-status]').first();
    assert.match((await done.getAttribute('class')) ?? '', /lucide-circle-check/);
    assert.equal(await done.evaluate((el) => getComputedStyle(el).color), 'rgb(21, 128, 61)');
    assert.equal(
      await done.locator('xpath=..').getByTestId('status-word').textContent(),
      'Reviewed',
    );
    const text = await group.innerText();
    assert.match(text, /#12/);
    assert.match(text, /@alice/);
    assert.match(text, /Fix the flaky reconnect test/);
    await h.screenshot(page, 'settings-repo-light');

    // The group's refresh button asks the core for one poll and spins for 3 s after it.
    const refreshCalls = recordCommand(page, 'refresh_repo');
    await group.getByRole('button', { name: 'Refresh PRs' }).click();
    await visible(group.locator('[data-spinning="true"]'), 2000);
    await group.locator('[data-spinning="true"]').waitFor({ state: 'detached', timeout: 8000 });
    assert.equal(refreshCalls.length, 1);
    assert.equal(typeof refreshCalls[0].repoId, 'number');
    assert.deepEqual(page.pageErrors, []);
  },

  async 'the sidebar collapses with Ctrl+B and is an overlay in a narrow window'(h) {
    const server = await h.startServer();
    const page = await h.openPage(server);
    const panel = sidebar(page);
    await visible(
      page.getByText('No review requests yet. Add repos in Settings to start monitoring.'),
    );
    assert.equal(await panel.getAttribute('data-state'), 'expanded');

    await page.keyboard.press('Control+b');
    await waitFor(
      'collapsed',
      async () => (await panel.getAttribute('data-state')) === 'collapsed',
    );
    await waitFor('slid out of view', async () => ((await panel.boundingBox())?.x ?? 0) <= -250);
    // The empty state offers a toggle while the sidebar is hidden.
    await page.getByRole('button', { name: 'Toggle Sidebar' }).click();
    await waitFor(
      'expanded again',
      async () => (await panel.getAttribute('data-state')) === 'expanded',
    );

    // Narrower than 768 pixels: no panel; the toggle opens an 18rem overlay.
    await page.setViewportSize({ width: 700, height: 700 });
    await panel.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Toggle Sidebar' }).click();
    const overlay = page.getByRole('dialog', { name: 'Sidebar' });
    await visible(overlay);
    await visible(overlay.getByText('AI Code Review'));
    await waitFor('overlay in place', async () => {
      const box = await overlay.boundingBox();
      return box && Math.round(box.x) === 0 && Math.round(box.width) === 288;
    });
    await h.screenshot(page, 'narrow-overlay-light');
    await overlay.getByRole('button', { name: 'Settings' }).click();
    await overlay.waitFor({ state: 'detached' });
    await visible(page.getByText('No repositories added yet.'));
  },

  async 'ignore picks the neighbour, unignore brings it back, dark theme sticks'(h) {
    const server = await h.startServer();
    server.setGhList(WIDGETS, GH_PRS);
    const page = await h.openPage(server);
    const titlebar = recordCommand(page, 'set_titlebar_color');

    await sidebar(page).getByRole('button', { name: 'Add Repos' }).click();
    await addThroughDialog(page, h.makeClone(WIDGETS));
    await waitFor('three sidebar entries', async () => (await entries(page).count()) === 3);

    // Ignore the middle entry of the list: the one after it becomes selected.
    const ids = await entries(page).evaluateAll((els) => els.map((e) => Number(e.dataset.prId)));
    const [, ignoredId, nextId] = ids;
    const middle = entries(page).nth(1);
    const ignoredNumber = Number(/#(\d+)/.exec(await middle.innerText())[1]);
    const ignoredPr = GH_PRS.find((p) => p.number === ignoredNumber);
    await middle.click();
    await visible(page.getByRole('button', { name: 'Ignore this PR' }));
    await h.screenshot(page, 'review-light');
    await page.getByRole('button', { name: 'Ignore this PR' }).click();
    await waitFor(
      'neighbour selected',
      async () =>
        (await sidebar(page).locator(`[data-pr-id="${nextId}"][aria-current="true"]`).count()) ===
        1,
    );
    await waitFor(
      'ignored entry gone',
      async () => (await sidebar(page).locator(`[data-pr-id="${ignoredId}"]`).count()) === 0,
    );

    // Settings lists it under "Ignored pull requests"; Restore takes it back.
    await sidebar(page).getByRole('button', { name: 'Settings' }).click();
    const ignoredLines = page.locator('[data-ignored-pr]');
    await visible(ignoredLines);
    assert.equal(await ignoredLines.count(), 1);
    assert.match(
      await ignoredLines.first().innerText(),
      new RegExp(`^#${ignoredPr.number} ${ignoredPr.title}\n${WIDGETS}`),
    );
    assert.equal(await sidebar(page).locator('[aria-current="true"][data-pr-id]').count(), 0);
    await h.screenshot(page, 'settings-ignored-light');
    await page
      .getByRole('button', { name: `Restore #${ignoredPr.number} ${ignoredPr.title}` })
      .click();
    await visible(page.getByText('No ignored pull requests.'));
    await waitFor(
      'unignored entry back in the sidebar',
      async () => (await sidebar(page).locator(`[data-pr-id="${ignoredId}"]`).count()) === 1,
      { timeout: 12000 },
    );

    // Light since launch; "Dark" switches the palette and the title bar at once.
    assert.equal(
      await page.evaluate(() => document.documentElement.classList.contains('dark')),
      false,
    );
    await page.getByRole('radio', { name: 'Dark' }).click();
    await waitFor('dark title bar', () =>
      titlebar.some((c) => c.r === 17 && c.g === 17 && c.b === 17),
    );
    assert.equal(
      await page.evaluate(() => document.documentElement.classList.contains('dark')),
      true,
    );
    assert.equal(await backgroundOf(page.locator('body')), 'rgb(17, 17, 17)');
    await h.screenshot(page, 'settings-dark');

    // After a reload the page starts dark, and the title bar follows from launch, once,
    // whichever view is shown.
    const before = titlebar.length;
    await page.reload();
    assert.equal(
      await page.evaluate(() => document.documentElement.classList.contains('dark')),
      true,
    );
    await visible(entries(page));
    assert.equal(await backgroundOf(page.locator('body')), 'rgb(17, 17, 17)');
    await waitFor('the title bar set at launch', () => titlebar.length === before + 1);
    assert.deepEqual(titlebar.at(-1), { r: 17, g: 17, b: 17 });
    await entries(page).first().click();
    await h.screenshot(page, 'review-dark');
    await sidebar(page).getByRole('button', { name: 'Settings' }).click();
    await visible(page.getByRole('radio', { name: 'Dark', checked: true }));
    assert.deepEqual(page.pageErrors, []);
  },

  async 'a review error shows a toast'(h) {
    // Without claude on the search path the automatic review of a new pull request fails.
    const server = await h.startServer({ withoutClaude: true });
    server.setGhList(WIDGETS, [GH_PRS[1]]);
    const page = await h.openPage(server);
    await sidebar(page).getByRole('button', { name: 'Add Repos' }).click();
    await addThroughDialog(page, h.makeClone(WIDGETS));

    const toast = page
      .locator('[data-sonner-toast]')
      .filter({ hasText: 'Review failed for PR #11: ' });
    await visible(toast, 15000);
    const box = await toast.first().boundingBox();
    const viewport = page.viewportSize();
    assert.ok(box && viewport);
    assert.equal(Math.round(box.width), 356);
    assert.equal(Math.round(viewport.width - (box.x + box.width)), 24);
    await h.screenshot(page, 'toast-light');
    // The review is stored as failed: once the core says so, the entry says "Failed" beside a
    // crossed circle in the destructive colour.
    await waitFor(
      'failed mark',
      async () => (await sidebar(page).locator('[data-status="failed"]').count()) === 1,
      { timeout: 12000 },
    );
    const mark = sidebar(page).locator('[data-status="failed"]');
    assert.match((await mark.getAttribute('class')) ?? '', /lucide-circle-x/);
    assert.equal(
      await mark.evaluate((el) => getComputedStyle(el).color),
      await page.evaluate(() => {
        const probe = document.createElement('span');
        probe.className = 'text-destructive';
        document.body.append(probe);
        const color = getComputedStyle(probe).color;
        probe.remove();
        return color;
      }),
    );
    assert.equal(await mark.locator('xpath=..').getByTestId('status-word').textContent(), 'Failed');
    // It closes by itself.
    await toast.first().waitFor({ state: 'detached', timeout: 10000 });
  },
};
