// The page follows the core's changes instead of polling it: an idle page asks nothing, the
// sidebar follows what changes elsewhere (GitHub, another window, the poller), and a finding
// resolved in one pull request stays open in another.

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { serverCommand, waitFor } from './harness.mjs';
import {
  OTHER_PR,
  PR,
  REPO,
  checked,
  findingRow,
  openReview,
  waitForEveryPr,
} from './reviewWorld.mjs';

const HIGH = 'Out-of-bounds read in parse_header';
const MEDIUM = 'Return value of parse_header ignored';

const sidebar = (page) => page.locator('[data-testid="sidebar"]');
const entryOf = (page, pr) => sidebar(page).locator('[data-pr-id]').filter({ hasText: pr.title });

/** How many times the fake gh was asked for a repository's review requests. */
function ghListings(server) {
  const log = join(server.ghDir, 'calls.log');
  if (!existsSync(log)) return 0;
  return readFileSync(log, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((row) => row.split(' ').map((hex) => Buffer.from(hex, 'hex').toString('utf8')))
    .filter(([first, second]) => first === 'pr' && second === 'list').length;
}

/** GitHub lists these pull requests now; the test (not the page) asks the core to poll. */
async function relistElsewhere(server, prs) {
  server.setGhList(REPO, prs);
  const [repo] = await serverCommand(server, 'list_repos');
  await serverCommand(server, 'refresh_repo', { repoId: repo.id });
}

const prByNumber = async (server, number) =>
  (await serverCommand(server, 'list_pull_requests')).find((pr) => pr.pr_number === number);

const commandOf = (request) => new URL(request.url()).pathname.replace('/api/commands/', '');

export default {
  async 'an idle page asks the core nothing until something changes'(h) {
    const { server, page } = await openReview(h);
    const open = new Set();
    page.on('request', (request) => {
      if (!request.url().endsWith('/api/events')) open.add(request);
    });
    for (const settled of ['requestfinished', 'requestfailed'])
      page.on(settled, (request) => open.delete(request));
    await waitFor('the review completed', async () => {
      const pr = await prByNumber(server, PR.number);
      return pr?.latest_review_status === 'completed';
    });
    // Settled: the sidebar and the review show the end, and no request of the page is open
    // (the event stream aside, which stays open).
    await entryOf(page, PR).locator('[data-status="completed"]').waitFor();
    await waitFor('an interactive finding', () => findingRow(page, HIGH).isEnabled());
    await waitFor('no request open', () => open.size === 0);

    const made = [];
    page.on('request', (request) => made.push(request));

    // The stretch: the core goes on with its own periodic poll, which finds nothing new.
    const listings = ghListings(server);
    await waitFor('the next poll of the core', () => ghListings(server) > listings, {
      timeout: 45000,
    });
    const quiet = made.map(commandOf);

    // Then a change: the page reads the lists because the core says so, and asked nothing
    // before it.
    const changeRead = page.waitForResponse(
      async (response) =>
        commandOf(response.request()) === 'list_pull_requests' &&
        (await response.json()).some((pr) => pr.pr_number === OTHER_PR.number),
    );
    await relistElsewhere(server, [PR, OTHER_PR]);
    const read = (await changeRead).request();
    assert.deepEqual(quiet, []);
    // Only the lists the sidebar shows are read again, the daily limit's notice among them.
    const onChange = made.slice(0, made.indexOf(read) + 1).map(commandOf);
    assert.ok(
      onChange.every((name) => ['list_pull_requests', 'get_spending_limit'].includes(name)),
      onChange.join(', '),
    );
    await entryOf(page, OTHER_PR).waitFor();
  },

  async 'the sidebar follows what changes elsewhere: pull requests, reviews, ignores, repositories'(
    h,
  ) {
    const { server, page } = await openReview(h);

    // A new pull request arrives, and its review runs to its end.
    await relistElsewhere(server, [PR, OTHER_PR]);
    await entryOf(page, OTHER_PR).locator('[data-status="completed"]').waitFor({ timeout: 20000 });

    // Ignored and taken back from another window.
    const other = await prByNumber(server, OTHER_PR.number);
    await serverCommand(server, 'set_pr_ignored', { prId: other.id, ignored: true });
    await entryOf(page, OTHER_PR).waitFor({ state: 'detached' });
    await serverCommand(server, 'set_pr_ignored', { prId: other.id, ignored: false });
    await entryOf(page, OTHER_PR).waitFor();

    // A repository added, then removed.
    const gadgets = 'acme/gadgets';
    server.setGhList(gadgets, [
      {
        ...PR,
        number: 3,
        title: 'Sharpen the gadgets',
        url: `https://github.com/${gadgets}/pull/3`,
      },
    ]);
    const added = await serverCommand(server, 'add_repo', { path: h.makeClone(gadgets) });
    const group = sidebar(page).locator(`section[data-group="${gadgets}"]`);
    await group.getByText('Sharpen the gadgets').waitFor({ timeout: 20000 });
    await serverCommand(server, 'remove_repo', { id: added.id });
    await group.waitFor({ state: 'detached' });
    assert.equal(await entryOf(page, PR).count(), 1);
    assert.deepEqual(page.pageErrors, []);
  },

  async 'a finding resolved in one pull request stays open in another'(h) {
    const { server, page } = await openReview(h);
    await relistElsewhere(server, [PR, OTHER_PR]);
    await waitForEveryPr(page, 2, 'completed');

    // Both reviews report the same findings; HIGH is resolved in the first pull request only.
    await waitFor('an interactive finding', () => findingRow(page, HIGH).isEnabled());
    await findingRow(page, HIGH).click();
    await waitFor('HIGH ticked', () => checked(findingRow(page, HIGH)));

    // Shows a pull request's review once the ticks read for it have come.
    const showPr = async (pr) => {
      const ticksRead = page.waitForResponse(
        (response) => commandOf(response.request()) === 'get_resolved_findings',
      );
      await entryOf(page, pr).click();
      await page.getByRole('heading', { name: new RegExp(pr.title) }).waitFor();
      await ticksRead;
      await waitFor('an interactive finding', () => findingRow(page, HIGH).isEnabled());
    };
    await showPr(OTHER_PR);
    await findingRow(page, MEDIUM).click();
    await waitFor('MEDIUM ticked', () => checked(findingRow(page, MEDIUM)));
    assert.equal(await checked(findingRow(page, HIGH)), false);

    for (const again of [false, true]) {
      if (again) await page.reload();
      await showPr(PR);
      await waitFor('HIGH ticked in the first', () => checked(findingRow(page, HIGH)));
      assert.equal(await checked(findingRow(page, MEDIUM)), false);
      await showPr(OTHER_PR);
      await waitFor('MEDIUM ticked in the other', () => checked(findingRow(page, MEDIUM)));
      assert.equal(await checked(findingRow(page, HIGH)), false);
    }

    // The core keeps them apart too.
    const keys = async (pr) =>
      serverCommand(server, 'get_resolved_findings', {
        prId: (await prByNumber(server, pr.number)).id,
      });
    assert.deepEqual(await keys(PR), [`${HIGH}::src/parser.c::12`]);
    assert.deepEqual(await keys(OTHER_PR), [`${MEDIUM}::src/main.c::41`]);
  },
};
