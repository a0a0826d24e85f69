// The reviewer access against the real core: read-only at first, full access only through the
// confirmation dialog, and the choice read back from the core after a reload.

import assert from 'node:assert/strict';
import { command } from './harness.mjs';

const sidebar = (page) => page.locator('[data-testid="sidebar"]');

async function visible(locator, timeout = 15000) {
  await locator.first().waitFor({ state: 'visible', timeout });
}

async function openSettings(page) {
  await sidebar(page).getByRole('button', { name: 'Settings' }).click();
  await visible(page.getByRole('radiogroup', { name: 'Reviewer access' }));
}

export default {
  async 'full access is confirmed in a dialog and kept by the core'(h) {
    const server = await h.startServer();
    const page = await h.openPage(server);
    await openSettings(page);
    const readOnly = page.getByRole('radio', { name: 'Read-only' });
    const full = page.getByRole('radio', { name: 'Full' });
    await visible(page.getByRole('radio', { name: 'Read-only', checked: true }));
    assert.equal(await full.getAttribute('aria-checked'), 'false');

    // Cancelling the dialog keeps read-only, in the page and in the core.
    await full.click();
    const dialog = page.getByRole('alertdialog', { name: 'Allow full access?' });
    await visible(dialog);
    assert.match(await dialog.innerText(), /run any shell command and fetch any web page/);
    await h.screenshot(page, 'confirm-full-light');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await readOnly.getAttribute('aria-checked'), 'true');
    assert.deepEqual(await command(page, 'get_settings'), { reviewer_access: 'read-only' });

    await full.click();
    await dialog.getByRole('button', { name: 'Allow full access' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await visible(page.getByRole('radio', { name: 'Full', checked: true }));
    assert.deepEqual(await command(page, 'get_settings'), { reviewer_access: 'full' });
    await h.screenshot(page, 'full-light');

    // The page keeps no copy of its own: after a reload the choice comes from the core.
    await page.reload();
    await openSettings(page);
    await visible(page.getByRole('radio', { name: 'Full', checked: true }));
    assert.equal(await readOnly.getAttribute('aria-checked'), 'false');
    assert.deepEqual(page.pageErrors, []);
  },
};
