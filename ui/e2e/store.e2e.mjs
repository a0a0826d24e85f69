// The store as the user looks after it, against the real core: a review exported as a
// Markdown file (hostile HTML of the answer kept as text), and Settings → Storage with its
// figures and a backup that asks before replacing a file.

import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { command } from './harness.mjs';
import { FINDINGS, PR, line, openReview, waitForStatus } from './reviewWorld.mjs';

const HOSTILE_ANSWER = `### Summary\n\nLooks fine. <img src=x onerror="document.title='owned'">\n\n${FINDINGS}`;

async function visible(locator, timeout = 15000) {
  await locator.first().waitFor({ state: 'visible', timeout });
}

export default {
  async 'a review is exported as a Markdown file with its findings, hostile HTML as text'(h) {
    const { page } = await openReview(h, {
      review: [line.init(), line.text(HOSTILE_ANSWER), line.done()],
    });
    await waitForStatus(page, 0, 'completed');
    const downloading = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Export' }).click();
    const download = await downloading;
    assert.equal(download.suggestedFilename(), `acme-widgets-pr-${PR.number}-review-1.md`);
    const text = readFileSync(await download.path(), 'utf8');
    assert.match(text, new RegExp(`^# Review of acme/widgets #${PR.number}: ${PR.title}\n`));
    assert.match(text, new RegExp(`- Reviewed commit: \` ${PR.headRefOid} \``));
    assert.match(text, /Looks fine\. &lt;img src=x onerror="document\.title='owned'">/);
    assert.match(
      text,
      /- \[ \] \*\*HIGH\*\* Out-of-bounds read in parse\\_header \(` src\/parser\.c:12 `\)/,
    );
    assert.ok(!text.includes('```findings'), 'the findings block is listed, not copied');
    assert.notEqual(await page.title(), 'owned');
  },

  async 'Storage shows the store and backs it up, asking before replacing a file'(h) {
    const { page, server } = await openReview(h);
    await waitForStatus(page, 0, 'completed');
    await page.locator('[data-testid="sidebar"]').getByRole('button', { name: 'Settings' }).click();
    const figures = page.getByTestId('storage-figures');
    await visible(figures);
    const rows = await figures.getByRole('row').allInnerTexts();
    assert.match(rows[0], /^Size on disk\s+\d+ KB$/);
    assert.equal(rows[1].replace(/\s+/g, ' '), 'Reviews 1');
    assert.match(rows[2], /^Messages\s+[1-9]\d*$/);
    assert.equal(
      await page.getByLabel('Keep review conversations').inputValue(),
      '180',
      'the default',
    );

    const file = join(server.home, 'copy.db');
    writeFileSync(file, 'mine');
    await page.getByRole('button', { name: 'Back up…' }).click();
    const field = page.getByLabel('Back up to');
    assert.match(await field.inputValue(), /\/ovelo-backup-\d{4}-\d\d-\d\d\.db$/);
    await field.fill(file);
    await page.getByRole('button', { name: 'Back up', exact: true }).click();
    await visible(page.getByRole('alert').filter({ hasText: `${file} already exists` }));
    assert.equal(readFileSync(file, 'utf8'), 'mine');
    await page.getByRole('button', { name: 'Replace it' }).click();
    await visible(page.getByText(`Store backed up to ${file}`));
    assert.ok(existsSync(file));
    assert.equal(readFileSync(file).subarray(0, 15).toString(), 'SQLite format 3');

    // Nothing is old enough to go: the figures stay.
    await page.getByRole('button', { name: 'Free space now' }).click();
    await visible(page.getByText(/^(Nothing to free|\d+ KB freed)$/));
    const storage = await command(page, 'get_storage');
    assert.equal(storage.reviews, 1);
  },
};
