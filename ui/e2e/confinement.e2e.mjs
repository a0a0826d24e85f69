// The system's confinement of the reviewer as the user meets it, against the real core: the
// Settings text and the Full confirmation say how far this kernel lets Ovelo confine the
// reviewer, and on a kernel without Landlock (the probe's test switch) a review still runs and
// its figures say "not confined".

import assert from 'node:assert/strict';
import { command } from './harness.mjs';
import { openReview, waitForStatus } from './reviewWorld.mjs';

async function openAccess(page) {
  await page.getByTestId('sidebar').getByRole('button', { name: 'Settings' }).click();
  const note = page.getByTestId('reviewer-confinement');
  await note.waitFor({ timeout: 15000 });
  return note;
}

export default {
  async 'Settings says what the core reports of this kernel'(h) {
    const server = await h.startServer();
    const page = await h.openPage(server);
    const note = await openAccess(page);
    const reported = await command(page, 'get_reviewer_confinement');
    assert.equal(await note.textContent(), reported.text);
    await page.getByRole('radio', { name: 'Full' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Allow full access?' });
    await dialog.waitFor();
    if (reported.level === 'confined')
      assert.match(await dialog.innerText(), /holds it and all it starts to the checkout/);
    else assert.match(await dialog.innerText(), /what the reviewer runs has your permissions/);
    await h.screenshot(page, 'confinement-full');
    assert.deepEqual(page.pageErrors, []);
  },

  async 'without Landlock a review runs, and Settings and its figures say so'(h) {
    const { page } = await openReview(h, { env: { OVELO_TEST_NO_LANDLOCK: '1' } });
    await waitForStatus(page, 0, 'completed');
    const figures = page.getByTestId('review-figures');
    await figures.waitFor({ timeout: 10000 });
    assert.match(await figures.locator('> span').textContent(), / · not confined$/);
    const note = await openAccess(page);
    assert.equal(
      await note.textContent(),
      'Not confined by the system: this kernel has no Landlock',
    );
    await h.screenshot(page, 'not-confined');
    assert.deepEqual(page.pageErrors, []);
  },
};
