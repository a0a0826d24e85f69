// Browser mode's connection to the core: the banner while the event stream is lost, reading
// again what it missed once it is back, and the end of trying once Ovelo was started again.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { command, serverCommand, waitFor } from './harness.mjs';
import { PR, REPO, SESSION } from './reviewWorld.mjs';

const LOST = 'Connection lost. Reconnecting…';
const RESTARTED = 'Ovelo was restarted. Open the new address it printed.';

const banner = (page) => page.getByRole('status').filter({ hasText: /Connection lost|restarted/ });
const entry = (page) => page.locator('[data-testid="sidebar"] [data-pr-id]').first();

async function bannerText(page) {
  return (await banner(page).count()) === 0 ? null : banner(page).innerText();
}

export default {
  async 'a stopped Ovelo shows the banner; started again, the page asks for its new address'(h) {
    const server = await h.startServer();
    server.setGhList(REPO, [PR]);
    const page = await h.openPage(server);
    await command(page, 'add_repo', { path: h.makeClone(REPO) });
    await entry(page).waitFor({ state: 'visible', timeout: 20000 });
    assert.equal(await bannerText(page), null);

    await server.stop();
    await waitFor('the lost-connection banner', async () => (await bannerText(page)) === LOST);
    await h.screenshot(page, 'lost');

    // The same store on the same port, with a new access token: the page's is refused.
    const again = await h.startServer({ restartOf: server });
    assert.equal(again.port, server.port);
    await waitFor('the restarted banner', async () => (await bannerText(page)) === RESTARTED, {
      timeout: 30000,
    });
    await h.screenshot(page, 'restarted');

    // The new address opens the page again, with what the store kept.
    await page.goto(again.url);
    await entry(page).waitFor({ state: 'visible', timeout: 20000 });
    assert.equal(await bannerText(page), null);
    assert.deepEqual(page.pageErrors, []);
  },

  async 'a review that ends while the stream is cut shows its end once the stream is back'(h) {
    const scripts = h.tempDir('scripts');
    const gate = join(scripts, 'answer-now');
    const script = join(scripts, 'review.txt');
    const answer = 'The parser is fine; nothing to report.';
    writeFileSync(
      script,
      [
        JSON.stringify({ type: 'system', subtype: 'init', session_id: SESSION }),
        JSON.stringify({
          type: 'assistant',
          message: { content: [{ type: 'thinking', thinking: 'Reading the diff.' }] },
        }),
        `@wait-for-file ${gate}`,
        JSON.stringify({
          type: 'assistant',
          message: { content: [{ type: 'text', text: answer }] },
        }),
        JSON.stringify({ type: 'result', subtype: 'success', result: 'done', session_id: SESSION }),
      ].join('\n') + '\n',
    );
    const server = await h.startServer({ env: { FAKE_CLAUDE_SCRIPT: script } });
    server.setGhList(REPO, [PR]);
    const tunnel = await h.throughTunnel();
    const page = await h.openPage(server);
    await command(page, 'add_repo', { path: h.makeClone(REPO) });
    await entry(page).waitFor({ state: 'visible', timeout: 20000 });
    await entry(page).click();
    await page.getByRole('button', { name: 'Stop' }).waitFor({ timeout: 20000 });

    // The tunnel closes; meanwhile the reviewer answers and the review ends.
    tunnel.cut();
    await waitFor('the lost-connection banner', async () => (await bannerText(page)) === LOST);
    writeFileSync(gate, '');
    const [pr] = await serverCommand(server, 'list_pull_requests');
    await waitFor(
      'the review completed',
      async () =>
        (await serverCommand(server, 'list_reviews_for_pr', { prId: pr.id }))[0]?.status ===
        'completed',
      { timeout: 20000 },
    );
    assert.equal(await page.getByText(answer).count(), 0);

    // Back: the page reads the review again, so the answer and its end are not lost.
    tunnel.mend();
    await waitFor('the banner gone', async () => (await bannerText(page)) === null, {
      timeout: 20000,
    });
    await page.getByText(answer).waitFor({ timeout: 10000 });
    await page.getByRole('button', { name: 'Submit' }).waitFor({ timeout: 10000 });
    assert.equal(await page.getByRole('button', { name: 'Stop' }).count(), 0);
    assert.ok(await page.getByRole('button', { name: /Re-review/ }).isEnabled());
    assert.deepEqual(page.pageErrors, []);
  },
};
