// The window driven by the keyboard alone: from one pull request to the other, into the
// conversation, from finding to finding, the filter, the list of keys, and ignoring.

import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import {
  OTHER_PR as OTHER,
  PR,
  conversation,
  openReview,
  relist,
  waitForEveryPr,
  waitForStatus,
} from './reviewWorld.mjs';

const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    return {
      testid: element?.getAttribute('data-testid') ?? null,
      prId: element?.getAttribute('data-pr-id') ?? null,
      name: element?.getAttribute('aria-label') ?? null,
      checked: element?.getAttribute('aria-checked') ?? null,
      id: element?.id ?? null,
    };
  });

export default {
  async 'two pull requests and their findings by keyboard alone'(h) {
    const { server, page } = await openReview(h);
    await waitForStatus(page, 0, 'completed');
    await relist(page, server, [PR, OTHER]);
    await waitForEveryPr(page, 2, 'completed');
    const heading = (title) => page.getByRole('heading', { name: new RegExp(title) });
    await page.locator('[data-pr-id]').nth(1).waitFor();
    await page.locator('body').click({ position: { x: 600, y: 650 } });
    await page.evaluate(() => document.activeElement?.blur());

    // The newest first: #8 above #7, which is shown; the review shown follows the keys, and
    // the top of the list is where "k" stops.
    await page.keyboard.press('k');
    await heading(OTHER.title).waitFor();
    await page.keyboard.press('k');
    await heading(OTHER.title).waitFor();
    await page.keyboard.press('j');
    await heading(PR.title).waitFor();

    // Into the conversation, once its answer is drawn, then from finding to finding, ticking
    // the second.
    await conversation(page).getByTestId('finding').nth(1).waitFor();
    await page.keyboard.press('Enter');
    assert.equal((await focused(page)).testid, 'conversation');
    await page.keyboard.press(']');
    assert.match((await focused(page)).name, /^Out-of-bounds read in parse_header, high severity/);
    await page.keyboard.press(']');
    assert.match((await focused(page)).name, /^Return value of parse_header ignored/);
    await page.keyboard.press('x');
    await waitFor('the finding ticked', async () => (await focused(page)).checked === 'true');
    await page.keyboard.press('[');
    assert.equal((await focused(page)).checked, 'false');

    // Keys typed in a field are text.
    const field = page.getByRole('textbox', { name: 'Follow-up question' });
    await field.focus();
    await page.keyboard.type('jk');
    assert.equal(await field.inputValue(), 'jk');
    await heading(PR.title).waitFor();
    await field.fill('');
    await page.evaluate(() => document.activeElement?.blur());

    // The filter narrows the list; Escape gives it back.
    await page.keyboard.press('/');
    assert.equal((await focused(page)).id, 'pr-filter');
    await page.keyboard.type('cache');
    await waitFor('one entry left', async () => (await page.locator('[data-pr-id]').count()) === 1);
    await page.keyboard.press('Escape');
    await waitFor('both back', async () => (await page.locator('[data-pr-id]').count()) === 2);

    // The list of keys.
    await page.keyboard.press('?');
    await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor();
    await h.screenshot(page, 'shortcuts');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor({ state: 'hidden' });

    // Ignore, with its undo.
    await page.keyboard.press('i');
    await page
      .locator('[data-sonner-toast]')
      .filter({ hasText: `Ignored #${PR.number}` })
      .waitFor();
    await waitFor('one entry left', async () => (await page.locator('[data-pr-id]').count()) === 1);
    await heading(OTHER.title).waitFor();
    assert.equal(await conversation(page).count(), 1);
  },
};
