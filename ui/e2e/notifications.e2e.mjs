// In a browser, the end of a review as a Web Notification, with the browser's leave granted:
// its text comes from the core, activating it shows the pull request, and the setting turns
// them off.

import assert from 'node:assert/strict';
import { command, waitFor } from './harness.mjs';
import { PR, openReview, waitForStatus } from './reviewWorld.mjs';

// Keeps each notification the page makes, with a way to activate it.
function recordNotifications() {
  const Real = window.Notification;
  window.__notifications = [];
  window.Notification = class extends Real {
    constructor(title, options) {
      super(title, options);
      window.__notifications.push({ title, body: options?.body ?? '', notification: this });
    }
  };
}

const shown = (page) =>
  page.evaluate(() => window.__notifications.map(({ title, body }) => ({ title, body })));

export default {
  async 'a review that ends is notified, opens its pull request, and can be turned off'(h) {
    const { page } = await openReview(h);
    await waitForStatus(page, 0, 'completed');
    await page.context().grantPermissions(['notifications']);
    await page.addInitScript(recordNotifications);
    await page.reload();

    const [pr] = await command(page, 'list_pull_requests');
    await command(page, 'trigger_review', { prId: pr.id, model: null });
    await waitForStatus(page, 1, 'completed');
    await waitFor('the notification', async () => (await shown(page)).length === 1);
    assert.deepEqual(await shown(page), [
      {
        title: `Review of #${PR.number} ready`,
        body: `${PR.title}\nNo findings`,
      },
    ]);

    // From Settings, the notification brings the pull request back.
    await page.getByTestId('sidebar').getByRole('button', { name: 'Settings' }).click();
    await page.evaluate(() => window.__notifications[0].notification.onclick());
    await page.getByRole('heading', { name: new RegExp(PR.title) }).waitFor();

    // Turned off in Settings, the next end is not notified.
    await page.getByTestId('sidebar').getByRole('button', { name: 'Settings' }).click();
    const box = page.getByRole('checkbox', { name: 'Notify me when a review is done' });
    await waitFor(
      'the setting read',
      async () => (await box.isEnabled()) && (await box.isChecked()),
    );
    await box.click();
    await waitFor(
      'the setting off',
      async () => (await command(page, 'get_settings')).notifications === false,
    );
    await command(page, 'trigger_review', { prId: pr.id, model: null });
    await waitForStatus(page, 2, 'completed');
    await page.waitForTimeout(500);
    assert.equal((await shown(page)).length, 1);
  },
};
