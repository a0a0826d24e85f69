// Accessibility against the real core: axe-core's default rules over the empty state, a finished
// review with findings and code, and Settings, in the light and the dark theme; the review tabs
// moved with the keyboard; and motion held still when the system asks for less of it.

import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { command, waitFor } from './harness.mjs';
import { PR, REPO, line, waitForStatus } from './reviewWorld.mjs';

const AXE_SOURCE = readFileSync(
  createRequire(import.meta.url).resolve('axe-core/axe.min.js'),
  'utf8',
);

const FIRST_FINDING = 'Out-of-bounds read in parse_header';

// An answer with the kinds of text the review page draws: headings, prose, inline code, a code
// block whose highlighting uses keywords, comments, strings, numbers and variables, and findings
// of each severity.
const ANSWER = [
  '### Summary',
  '',
  'The PR adds a header parser. `parse_header` reads past the buffer on short input.',
  '',
  '```c',
  '// Reads one header line; returns its length.',
  'int parse_header(const char *buf, size_t len) {',
  '  for (size_t i = 0; i < len; i++) {',
  "    if (buf[i + 1] == '\\n') return (int)i;",
  '  }',
  '  return -1; /* "no line" */',
  '}',
  '```',
  '',
  '```js',
  'const limit = options.limit ?? 64;',
  'export function read(buffer) { return buffer.slice(0, limit); }',
  '```',
  '',
  '### Findings',
  '',
  '```findings',
  'HIGH',
  FIRST_FINDING,
  'src/parser.c:12',
  'The loop reads buf[i + 1] without checking i + 1 < len.',
  '---',
  'medium',
  'Return value of parse_header ignored',
  'src/main.c:41',
  'A failed parse is silently treated as success.',
  '---',
  'low',
  'Name the magic number',
  'src/parser.c:3',
  'Say what 64 stands for.',
  '```',
].join('\n');

const REVIEW = [
  line.init(),
  line.thinking('Read the diff, then the parser.'),
  line.text(ANSWER),
  line.done(),
];

const sidebarEntry = (page) => page.locator('[data-testid="sidebar"] [data-pr-id]').first();

async function startWith(h, review, env = {}) {
  const script = join(h.tempDir('scripts'), 'review.txt');
  writeFileSync(script, review.join('\n') + '\n');
  // A re-review resumes the reviewer's session, which the fake answers from the follow-up script.
  const server = await h.startServer({
    env: { FAKE_CLAUDE_SCRIPT: script, FAKE_CLAUDE_FOLLOWUP_SCRIPT: script, ...env },
  });
  server.setGhList(REPO, [PR]);
  const page = await h.openPage(server);
  return { server, page };
}

/** The pull request reviewed twice, the page on its second review, finished and highlighted. */
async function twoFinishedReviews(page, h) {
  await command(page, 'add_repo', { path: h.makeClone(REPO) });
  await sidebarEntry(page).waitFor({ state: 'visible', timeout: 20000 });
  await waitForStatus(page, 0, 'completed');
  await sidebarEntry(page).click();
  await page.getByRole('button', { name: /Re-review/ }).click();
  await page.getByRole('tab', { name: 'Review 2', selected: true }).waitFor({ timeout: 15000 });
  await waitForStatus(page, 1, 'completed');
  // The page is opened on the finished review afresh: what it shows of a review that started and
  // ended within the moment of being chosen is not what this suite is about.
  await page.reload();
  await sidebarEntry(page).click();
  await page.getByRole('tab', { name: 'Review 2', selected: true }).waitFor();
  const finding = page.getByRole('checkbox', { name: new RegExp(`^${FIRST_FINDING}`) });
  await waitFor('interactive findings', () => finding.isEnabled(), { timeout: 15000 });
  await waitFor(
    'highlighted code',
    async () =>
      (await page.locator('[data-streamdown="code-block-body"] span[style*="--sdm-c"]').count()) >
      0,
  );
  return finding;
}

/** axe-core's violations of impact "serious" or "critical" on the page, one line each. */
async function seriousViolations(page) {
  // Evaluated through the DevTools protocol, which the page's policy against inline scripts
  // does not govern.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE_SOURCE);
  // Colours are measured at rest, not halfway through a transition to the theme just chosen.
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation instanceof CSSTransition)
        .map((animation) => animation.finished),
    ),
  );
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map(({ id, impact, nodes }) => ({
      id,
      impact,
      nodes: nodes.map((node) => `${node.target.join(' ')}: ${node.failureSummary}`),
    }));
  });
  return violations
    .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
    .map(({ id, impact, nodes }) => `${id} (${impact})\n  ${nodes.join('\n  ')}`);
}

/** The violations in the light and the dark theme (the theme follows the system's). */
export async function violationsInBothThemes(page, where) {
  const found = [];
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await waitFor(`the ${scheme} theme`, () =>
      page.evaluate(
        (dark) => document.documentElement.classList.contains('dark') === dark,
        scheme === 'dark',
      ),
    );
    for (const line of await seriousViolations(page)) found.push(`${where}, ${scheme}: ${line}`);
  }
  return found;
}

export default {
  async 'axe finds nothing serious in the empty state, a finished review and Settings, light and dark'(
    h,
  ) {
    const { page } = await startWith(h, REVIEW);
    await page.getByText('Select a PR from the sidebar to view its review').waitFor();
    const found = await violationsInBothThemes(page, 'empty state');

    const finding = await twoFinishedReviews(page, h);
    // A resolved finding is drawn quieter, and must stay legible.
    await finding.click();
    await waitFor(
      'the finding ticked',
      async () => (await finding.getAttribute('aria-checked')) === 'true',
    );
    found.push(...(await violationsInBothThemes(page, 'finished review')));
    await h.screenshot(page, 'finished-review');

    await page.locator('[data-testid="sidebar"]').getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('radiogroup', { name: 'Theme' }).waitFor();
    found.push(...(await violationsInBothThemes(page, 'settings')));

    assert.deepEqual(found, []);
    assert.deepEqual(page.pageErrors, []);
  },

  async 'axe finds nothing serious in triage counts, the daily limit notice and question, and the ignored list'(
    h,
  ) {
    // Every review costs $5, the daily limit.
    const costly = [
      line.init(),
      line.text(ANSWER),
      JSON.stringify({ type: 'result', subtype: 'success', result: 'done', total_cost_usd: 5 }),
    ];
    const { page } = await startWith(h, costly);
    await command(page, 'set_setting', { key: 'daily_limit_usd', value: 5 });
    await command(page, 'add_repo', { path: h.makeClone(REPO) });
    await sidebarEntry(page).waitFor({ state: 'visible', timeout: 20000 });
    await waitForStatus(page, 0, 'completed');
    await page.getByTestId('daily-limit-notice').waitFor();
    await page.locator('[data-triage]').first().waitFor();
    const found = await violationsInBothThemes(page, 'sidebar at the daily limit');

    await sidebarEntry(page).click();
    await page
      .getByRole('button', { name: /Re-review/ })
      .first()
      .click();
    const question = page.getByRole('alertdialog', { name: 'Review past the daily limit?' });
    await question.waitFor();
    found.push(...(await violationsInBothThemes(page, 'question past the limit')));
    await question.getByRole('button', { name: 'Cancel' }).click();
    await question.waitFor({ state: 'hidden' });

    await page.getByRole('button', { name: 'Ignore this PR' }).click();
    await page.locator('[data-testid="sidebar"]').getByRole('button', { name: 'Settings' }).click();
    await page.locator('[data-ignored-pr]').first().waitFor();
    found.push(...(await violationsInBothThemes(page, 'settings with limits and ignored PRs')));

    assert.deepEqual(found, []);
    assert.deepEqual(page.pageErrors, []);
  },

  async 'the review tabs move with the arrow keys, Home and End, and name their panel'(h) {
    const { page } = await startWith(h, REVIEW);
    await twoFinishedReviews(page, h);
    const tab = (name) => page.getByRole('tab', { name });
    const focusedTab = () => page.evaluate(() => document.activeElement?.textContent);
    const panelName = () =>
      page.evaluate(() => {
        const panel = document.querySelector('[role="tabpanel"]');
        return document.getElementById(panel.getAttribute('aria-labelledby'))?.textContent;
      });

    await tab('Review 2').focus();
    for (const [key, reached] of [
      ['ArrowLeft', 'Review 1'],
      ['ArrowLeft', 'Review 2'],
      ['Home', 'Review 1'],
      ['End', 'Review 2'],
      ['ArrowRight', 'Review 1'],
    ]) {
      await page.keyboard.press(key);
      assert.equal(await focusedTab(), reached, key);
      await waitFor(
        `${reached} selected`,
        async () => (await tab(reached).getAttribute('aria-selected')) === 'true',
      );
      assert.equal(await panelName(), reached);
    }
    // One tab stop: Tab leaves the list.
    await page.keyboard.press('Tab');
    assert.notEqual(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'tab');
  },

  async 'the conversation takes the focus and scrolls by keyboard'(h) {
    const { page } = await startWith(h, REVIEW);
    await twoFinishedReviews(page, h);
    await page.setViewportSize({ width: 1100, height: 420 });
    const region = page.getByRole('region', { name: 'Conversation' });
    const top = () => region.evaluate((element) => element.scrollTop);
    await region.focus();
    assert.equal(await region.evaluate((element) => element === document.activeElement), true);
    await page.keyboard.press('Home');
    await waitFor('the top', async () => (await top()) === 0);
    await page.keyboard.press('PageDown');
    await waitFor('scrolled down by the keyboard', async () => (await top()) > 0);
  },

  async 'the end of a review watched is announced once, by its first words'(h) {
    const gate = join(h.tempDir('gate'), 'answer');
    const { page } = await startWith(h, [
      ...REVIEW.slice(0, 2),
      `@wait-for-file ${gate}`,
      ...REVIEW.slice(2),
    ]);
    await command(page, 'add_repo', { path: h.makeClone(REPO) });
    await page
      .locator('[data-testid="sidebar"] [data-status="in_progress"]')
      .waitFor({ timeout: 20000 });
    await sidebarEntry(page).click();
    const announcer = page.getByTestId('announcer');
    assert.equal(await announcer.getAttribute('aria-live'), 'polite');
    await page.getByText('Read the diff, then the parser.').waitFor();
    assert.equal(await announcer.textContent(), '');

    writeFileSync(gate, '');
    await waitFor('the announcement', async () => (await announcer.textContent()) !== '');
    assert.equal(
      await announcer.textContent(),
      'Reviewer answered: Summary The PR adds a header parser. parse_header reads past the buffer… 3 findings',
    );
    assert.equal(await announcer.locator('> *').count(), 1);
  },

  async 'with less motion asked for, the working mark and the titles hold still'(h) {
    const gate = join(h.tempDir('gate'), 'end');
    const { page } = await startWith(h, [
      ...REVIEW.slice(0, 2),
      `@wait-for-file ${gate}`,
      ...REVIEW.slice(2),
    ]);
    await command(page, 'add_repo', { path: h.makeClone(REPO) });
    const dot = page.locator('[data-testid="sidebar"] [data-status="in_progress"]');
    await dot.waitFor({ timeout: 20000 });
    const title = page.locator('[data-testid="sidebar"] .marquee-text').first();
    await sidebarEntry(page).hover();
    const animations = () =>
      Promise.all(
        [dot, title].map((element) => element.evaluate((e) => getComputedStyle(e).animationName)),
      );

    assert.deepEqual(await animations(), ['spin', 'ovelo-marquee']);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await animations(), ['none', 'none']);
    writeFileSync(gate, '');
  },
};
