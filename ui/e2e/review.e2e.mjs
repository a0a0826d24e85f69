// The review view against the real core and the fake reviewer: the live and the finished
// presentation, resolved findings, follow-ups, re-reviews with a model, stopping a review,
// what a review cost, and an answer carrying hostile HTML.

import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { command, waitFor } from './harness.mjs';
import {
  ANSWER,
  OTHER_PR,
  PR,
  SESSION,
  checked,
  claudeCalls,
  conversation,
  findingRow,
  line,
  openReview,
  QUICK_REVIEW,
  relist,
  setDark,
  waitForEveryPr,
  waitForStatus,
} from './reviewWorld.mjs';

// A review whose init and result lines report what it ran, cost and was refused.
const FIGURED_REVIEW = [
  JSON.stringify({
    type: 'system',
    subtype: 'init',
    session_id: SESSION,
    model: 'claude-sonnet-4-5-20250929',
  }),
  line.text(ANSWER),
  JSON.stringify({
    usage: {
      input_tokens: 100,
      cache_creation_input_tokens: 1000,
      cache_read_input_tokens: 40000,
      output_tokens: 100,
    },
    total_cost_usd: 0.4213,
    duration_ms: 130000,
    num_turns: 4,
    permission_denials: [{ tool_name: 'Bash', tool_input: { command: 'rm -rf build' } }],
    is_error: false,
    session_id: SESSION,
    result: 'done',
    subtype: 'success',
    type: 'result',
  }),
];
// A run the API refuses: the reviewer prints the error as an answer, fails, and exits 1.
const REFUSED_RUN = [
  line.init(),
  JSON.stringify({
    type: 'assistant',
    is_api_error_message: true,
    message: { content: [{ type: 'text', text: 'API Error: 400 credit balance too low' }] },
  }),
  JSON.stringify({
    type: 'result',
    subtype: 'success',
    is_error: true,
    api_error_status: 400,
    total_cost_usd: 0.5013,
    usage: { input_tokens: 10, output_tokens: 0 },
    session_id: SESSION,
    result: 'API Error: 400 credit balance too low',
  }),
  '@exit 1',
];

export default {
  async 'a review streams live, then shows the finished presentation'(h) {
    const gate = (name) => `@wait-for-file ${join(h.tempDir('gate'), name)}`;
    const gates = { tools: gate('tools'), answer: gate('answer'), end: gate('end') };
    const open = (g) => writeFileSync(g.slice('@wait-for-file '.length), '');
    const { page } = await openReview(h, {
      review: [
        line.init(),
        line.thinking('I should **read the diff** first.'),
        gates.tools,
        line.tool('Read', { file_path: 'src/parser.c' }),
        line.result('int parse_header(const char *buf, size_t len) {'),
        line.tool('Grep', { pattern: 'parse_header', path: 'src' }),
        gates.answer,
        line.text(ANSWER),
        gates.end,
        line.done(),
      ],
    });

    const view = conversation(page);
    await view.getByText('Thinking...').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Stop', exact: true }).count(), 1);
    assert.equal(await page.getByRole('button', { name: /Re-review/ }).isDisabled(), true);

    open(gates.tools);
    await view.getByText('Grep "parse_header" in src').waitFor();
    const rows = view.locator('[data-testid="tool-row"]');
    assert.deepEqual(
      await rows.evaluateAll((els) => els.map((e) => [e.textContent, e.dataset.active])),
      [
        ['Read src/parser.c', 'false'],
        ['Grep "parse_header" in src', 'true'],
      ],
    );
    await view.getByText(/^Thought for \d+ seconds?$/).waitFor();

    open(gates.answer);
    // The answer still carries its raw block, and the panel lists the findings read-only.
    await findingRow(page, 'Return value of parse_header ignored').waitFor();
    assert.match(
      await view.locator('[data-testid="assistant-message"]').innerText(),
      /Out-of-bounds read in parse_header\nsrc\/parser\.c:12/,
    );
    for (const title of [
      'Out-of-bounds read in parse_header',
      'Return value of parse_header ignored',
    ]) {
      assert.equal(await findingRow(page, title).isDisabled(), true);
      assert.equal(await checked(findingRow(page, title)), false);
    }
    assert.equal(await rows.nth(1).getAttribute('data-active'), 'false');
    await h.screenshot(page, 'live-light');
    await setDark(page, true);
    await page.waitForTimeout(400);
    await h.screenshot(page, 'live-dark');
    await setDark(page, false);

    open(gates.end);
    await view.getByText(/^Worked (in|for) /).waitFor({ timeout: 20000 });
    await page.getByRole('button', { name: 'Submit' }).waitFor();
    assert.equal(await rows.count(), 0);
    assert.equal(await findingRow(page, 'Out-of-bounds read in parse_header').isEnabled(), true);
    const answer = view.locator('[data-testid="assistant-message"]');
    assert.equal(await answer.locator('[data-streamdown="code-block"]').count(), 0);
    assert.equal(await answer.getByText('MED', { exact: true }).count(), 1);
    assert.equal(await answer.getByRole('heading', { name: 'Findings' }).count(), 1);
    await waitForStatus(page, 0, 'completed');

    // The summary opens to show the reasoning and the tool calls.
    await view.getByText(/^Worked (in|for) /).click();
    await view.getByText('Grep "parse_header" in src').waitFor();
    await view.getByText(/^Worked (in|for) /).click();
    await h.screenshot(page, 'finished-light');
    await setDark(page, true);
    await page.mouse.move(0, 0);
    await page.waitForTimeout(400); // let colour transitions settle before the picture
    await h.screenshot(page, 'finished-dark');
  },

  async 'a ticked finding survives a reload and carries over to a re-review with sonnet'(h) {
    // A re-review resumes the reviewer's conversation, so the fake plays its resume script.
    const { server, page } = await openReview(h, { followup: QUICK_REVIEW });
    await waitForStatus(page, 0, 'completed');
    const title = 'Out-of-bounds read in parse_header';
    await waitFor('an interactive finding', () => findingRow(page, title).isEnabled());
    await findingRow(page, title).click();
    await waitFor('the finding ticked', () => checked(findingRow(page, title)));

    await page.reload();
    await page.locator('[data-testid="sidebar"] [data-pr-id]').first().click();
    await waitFor('the finding still ticked', () => checked(findingRow(page, title)));
    assert.equal(await checked(findingRow(page, 'Return value of parse_header ignored')), false);

    await page.getByRole('button', { name: 'Model' }).click();
    await page.getByRole('menuitemradio', { name: /^Sonnet/ }).click();
    assert.equal(await page.getByRole('button', { name: 'Model' }).innerText(), 'sonnet');
    await page.getByRole('button', { name: /Re-review/ }).click();

    await page.getByRole('tab', { name: 'Review 2' }).waitFor({ timeout: 15000 });
    assert.equal(
      await page.getByRole('tab', { name: 'Review 2' }).getAttribute('aria-selected'),
      'true',
    );
    await waitForStatus(page, 1, 'completed');
    await waitFor('the fake reviewer called with sonnet', () =>
      claudeCalls(server).some((call) => call.join(' ').includes('--model sonnet')),
    );
    const [first, second] = claudeCalls(server);
    assert.equal(first.includes('--model'), false);
    assert.deepEqual(second.slice(second.indexOf('--model'), second.indexOf('--model') + 2), [
      '--model',
      'sonnet',
    ]);
    // The same title, file and line in the new review shares the resolved state.
    await waitFor('the finding ticked in review 2', () => checked(findingRow(page, title)), {
      timeout: 20000,
    });
  },

  async 'a follow-up shows at once and its answer streams after it'(h) {
    const gateDir = h.tempDir('gate');
    const { server, page } = await openReview(h, {
      followup: [
        line.init(),
        `@wait-for-file ${join(gateDir, 'answer')}`,
        line.text('It is only reached through `parse_request`, which checks the length.'),
        line.done(),
      ],
    });
    await waitForStatus(page, 0, 'completed');
    await page.getByRole('button', { name: 'Submit' }).waitFor();
    const field = page.getByRole('textbox', { name: 'Follow-up question' });
    await field.waitFor();
    await waitFor('the composer ready', () => field.isEnabled());
    await field.fill('Is the short-input case reachable?');
    await field.press('Enter');

    const question = conversation(page).locator('[data-testid="user-message"]');
    await question.waitFor();
    assert.equal(await question.innerText(), 'Is the short-input case reachable?');
    assert.equal(await field.inputValue(), '');
    await waitFor('the follow-up started', () => claudeCalls(server).length === 2);
    assert.equal(claudeCalls(server)[1].includes('--resume'), true);

    writeFileSync(join(gateDir, 'answer'), '');
    const answer = conversation(page)
      .getByTestId('assistant-message')
      .getByText(/only reached through/);
    await answer.waitFor({ timeout: 15000 });
    const order = await conversation(page)
      .locator('[data-testid="user-message"], [data-testid="assistant-message"]')
      .evaluateAll((els) => els.map((e) => e.dataset.testid));
    assert.deepEqual(order, ['assistant-message', 'user-message', 'assistant-message']);
    await page.getByRole('button', { name: 'Submit' }).waitFor({ timeout: 15000 });
    await h.screenshot(page, 'followup-light');
  },

  async 'Stop turns back into Submit at once and the review ends cancelled'(h) {
    const { page } = await openReview(h, {
      review: [
        line.init(),
        line.thinking('Looking around.'),
        '@sleep 60',
        line.text('never'),
        line.done(),
      ],
    });
    const stop = page.getByRole('button', { name: 'Stop', exact: true });
    await stop.waitFor();
    await conversation(page).getByText('Thinking...').waitFor();
    await stop.click();
    await page.getByRole('button', { name: 'Submit' }).waitFor({ timeout: 10000 });
    await waitForStatus(page, 0, 'cancelled');
    assert.equal(await page.getByRole('button', { name: /Re-review/ }).isEnabled(), true);
  },

  async 'an answer with hostile HTML executes nothing and renders the rest'(h) {
    const hostile = [
      'Before the trap.',
      '',
      '<script>window.__pwned = "script"; alert(1)</script>',
      '',
      '<img src=x onerror="window.__pwned = \'img\'; alert(2)">',
      '',
      '[press me](javascript:window.__pwned=\'link\';alert(3)) and <a href="javascript:alert(4)">raw link</a>',
      '',
      'After the trap, with a [real link](https://example.com/docs).',
    ].join('\n');
    const { page } = await openReview(h, {
      review: [line.init(), line.text(hostile), line.done()],
    });
    await waitForStatus(page, 0, 'completed');
    const view = conversation(page);
    await view.getByText(/After the trap/).waitFor();
    await view.getByText('Before the trap.', { exact: true }).waitFor();
    await view.getByText(/press me/).click();
    await view.getByText(/raw link/).click();
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(page.dialogs ?? 0, 0);
    assert.equal(await view.locator('script').count(), 0);
    assert.equal(await view.locator('[onerror]').count(), 0);
    assert.equal(await view.locator('[href^="javascript:"]').count(), 0);
    await h.screenshot(page, 'hostile-light');

    // A real link asks before it leaves, and "Copy link" does not navigate either.
    await view.getByRole('button', { name: 'real link' }).click();
    const ask = page.getByRole('dialog', { name: 'Open this link?' });
    await ask.waitFor();
    await ask.getByRole('button', { name: 'Copy link' }).click();
    await ask.waitFor({ state: 'hidden' });
    assert.equal(new URL(page.url()).pathname, '/');
  },

  async "images pointing at Ovelo's own server load nothing and hold no event stream"(h) {
    const images = Array.from({ length: 6 }, (_, n) => `![](/api/events?${n + 1})`).join(' ');
    const answer = `Look at these: ${images}\n\nAnd ![a chart](http://example.com/chart.png).\n\nThe end.`;
    const { page } = await openReview(h, {
      review: [line.init(), line.text(answer), line.done()],
    });
    const streams = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/api/events') streams.push(request.url());
    });
    await waitForStatus(page, 0, 'completed');
    const view = conversation(page);
    await view.getByText('The end.', { exact: true }).waitFor();
    // Opening the review again (it is drawn afresh) loads nothing either.
    await page.reload();
    await page.locator('[data-testid="sidebar"] [data-pr-id]').first().click();
    await conversation(page).getByText('The end.', { exact: true }).waitFor();
    await page.waitForTimeout(300);

    assert.equal(await conversation(page).locator('img').count(), 0);
    assert.ok((await conversation(page).textContent()).includes('[a chart]'));
    // Only the page's own stream, once per load.
    assert.deepEqual(
      streams.map((url) => new URL(url).search),
      [''],
    );
    // The server answers an image's request for the stream without opening one.
    const status = await page.evaluate(async () => {
      const res = await fetch('/api/events?probe', { headers: { Accept: 'image/png' } });
      return res.status;
    });
    assert.equal(status, 406);
    assert.ok(Array.isArray(await command(page, 'list_pull_requests')));
  },

  async 'rich answers: highlighted code in both themes, tables, math, and a diagram loaded on demand'(
    h,
  ) {
    const rich = [
      'The fix, in short:',
      '',
      '```c',
      'int parse_header(const char *buf, size_t len) {',
      '  for (size_t i = 0; i + 1 < len; i++) { /* ... */ }',
      '  return 0;',
      '}',
      '```',
      '',
      '| Case | Before | After |',
      '|---|---|---|',
      '| short input | reads past end | rejected |',
      '',
      'It costs $5 of work; the bound is $$i + 1 < n$$ for every step.',
      '',
      '- [x] bounds checked',
      '- [ ] ~~copying~~ removed[^1]',
      '',
      '[^1]: The copy happened in `read_line`.',
    ];
    const diagram = [
      '```mermaid',
      'graph TD',
      '  A[read] --> B{length ok?}',
      '  B -->|yes| C[parse]',
      '```',
    ];
    const { page } = await openReview(h, {
      review: [line.init(), line.text(rich.join('\n')), line.done()],
      followup: [
        line.init(),
        line.text(['Here is the flow:', '', ...diagram].join('\n')),
        line.done(),
      ],
    });
    const diagramRequests = [];
    page.on('request', (request) => {
      if (/mermaid/i.test(request.url())) diagramRequests.push(request.url());
    });
    await waitForStatus(page, 0, 'completed');
    const view = conversation(page);
    const code = view.locator('[data-streamdown="code-block"]');
    await code.waitFor();
    // Highlighted: tokens carry colours, and the dark scheme takes over with the dark theme.
    const keyword = code.locator('span', { hasText: /^int$/ }).first();
    await keyword.waitFor();
    const lightColour = await keyword.evaluate((el) => getComputedStyle(el).color);
    await setDark(page, true);
    await waitFor(
      'the dark code scheme',
      async () => (await keyword.evaluate((el) => getComputedStyle(el).color)) !== lightColour,
    );
    await setDark(page, false);
    assert.equal(await view.locator('table').count(), 1);
    assert.equal(await view.locator('.katex').count(), 1);
    await view.getByText(/It costs \$5 of work/).waitFor();
    assert.equal(await view.locator('input[type="checkbox"]').count(), 2);
    assert.equal(await view.locator('del').count(), 1);
    assert.equal(await view.locator('[data-streamdown="mermaid"]').count(), 0);
    assert.deepEqual(diagramRequests, [], 'the diagram library is not loaded before a diagram');
    await h.screenshot(page, 'rich-light');

    const field = page.getByRole('textbox', { name: 'Follow-up question' });
    await waitFor('the composer ready', () => field.isEnabled());
    await field.fill('Draw the flow.');
    await field.press('Enter');
    await view.locator('[data-streamdown="mermaid"] svg').first().waitFor({ timeout: 20000 });
    assert.ok(diagramRequests.length > 0, 'the diagram library loads with the first diagram');
    await h.screenshot(page, 'diagram-light');
  },

  async 'a long review opens at its newest answer and reaches its first entry by scrolling up'(h) {
    // More answers than two pages of messages: the view reads the newest page, then older ones.
    const ANSWERS = 450;
    const answer = (n) =>
      [
        `### Answer ${n}`,
        '',
        `Point ${n} of the review: the length field is trusted before the buffer is checked.`,
        '',
        '```c',
        ...Array.from(
          { length: 8 },
          (_, i) => `int value${i} = parse_header(buf + ${i * 4}, len);`,
        ),
        '```',
      ].join('\n');
    const { page } = await openReview(h, {
      review: [
        line.init(),
        line.thinking('Read the whole diff first.'),
        ...Array.from({ length: ANSWERS }, (_, n) => line.text(answer(n))),
        line.done(),
      ],
    });
    await waitForStatus(page, 0, 'completed');
    // Opened afresh from the store.
    const reads = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/api/commands/get_review_messages_page'))
        reads.push(JSON.parse(request.postData()));
      else if (request.url().endsWith('/api/commands/get_review_messages'))
        reads.push('the whole review');
    });
    await page.reload();
    await page.locator('[data-testid="sidebar"] [data-pr-id]').first().click();
    const view = conversation(page);
    const heading = (n) => view.getByRole('heading', { name: `Answer ${n}`, exact: true });
    await heading(ANSWERS - 1).waitFor();
    await waitFor('the conversation at its bottom', () =>
      view.evaluate((box) => box.scrollHeight - box.clientHeight - box.scrollTop <= 1),
    );
    const inView = (locator) =>
      locator.evaluate((element) => {
        const box = element.closest('[data-testid="conversation"]').getBoundingClientRect();
        const own = element.getBoundingClientRect();
        return own.bottom > box.top && own.top < box.bottom;
      });
    assert.ok(await inView(heading(ANSWERS - 1)), 'the newest answer is in view');
    const drawn = await view.locator('[data-testid="assistant-message"]').count();
    assert.ok(drawn < 30, `only the newest answers are drawn at first (${drawn})`);
    const asked = () => reads.map(({ before, limit }) => ({ before, limit }));
    assert.deepEqual(asked(), [{ before: null, limit: 200 }], 'only the newest page is read');

    // Older answers drawn above the one the user reads leave it where it was.
    const steady = await view.evaluate(async (box) => {
      const frames = () =>
        new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const count = () => box.querySelectorAll('[data-testid="assistant-message"]').length;
      const top = (element) =>
        element.getBoundingClientRect().top - box.getBoundingClientRect().top;
      box.dispatchEvent(new WheelEvent('wheel', { bubbles: true, deltaY: -100 }));
      const before = count();
      const reading = box.querySelector('[data-testid="assistant-message"]');
      // Where the oldest drawn answer shows once the view is at the top, older ones aside.
      const expected = top(reading) + box.scrollTop;
      box.scrollTop = 0;
      await frames();
      await frames();
      return { before, after: count(), moved: top(reading) - expected };
    });
    assert.ok(
      steady.after > steady.before,
      `older answers are drawn near the top (${JSON.stringify(steady)})`,
    );
    assert.ok(
      Math.abs(steady.moved) <= 1,
      `the answer being read stays in place (${JSON.stringify(steady)})`,
    );

    // The user scrolls up with the mouse wheel until the first entry shows.
    const box = await view.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const summary = view.getByRole('button', { name: /^Worked (in|for) / });
    await waitFor(
      'the first entry',
      async () => {
        await page.mouse.wheel(0, -4000);
        return (
          (await summary.count()) === 1 && (await inView(summary)) && (await inView(heading(0)))
        );
      },
      { timeout: 30000, interval: 50 },
    );
    const headings = await view.locator('[data-testid="assistant-message"] h3').allTextContents();
    assert.deepEqual(
      headings,
      Array.from({ length: ANSWERS }, (_, n) => `Answer ${n}`),
    );
    // The older pages, each read before the oldest message of the one read before it.
    const [, second, third, ...more] = asked();
    assert.equal(more.length, 0, JSON.stringify(reads));
    assert.ok(second.before !== null && third.before < second.before, JSON.stringify(reads));
  },

  async 'a review shows what it cost and was refused, a failed one says why, and Spending adds them up'(
    h,
  ) {
    const { page, followupScript } = await openReview(h, { review: FIGURED_REVIEW });
    await waitForStatus(page, 0, 'completed');
    const figures = page.getByTestId('review-figures');
    await figures.waitFor({ timeout: 10000 });
    // The line ends by saying so when this kernel did not let the system confine the reviewer.
    const { level } = await command(page, 'get_reviewer_confinement');
    const confinement = level === 'confined' ? '' : ` · ${level}`;
    assert.equal(
      (await figures.locator('> span').textContent()).replace(/\d\d:\d\d/, 'HH:MM'),
      `claude-sonnet-4-5-20250929 · HH:MM · 2 min 10 s · 41.2k tokens · $0.42${confinement}`,
    );
    assert.equal(await figures.locator('summary').textContent(), '· 1 tool call refused');
    await figures.getByText('1 tool call refused').click();
    await figures.getByText('Bash: rm -rf build').waitFor();

    // The re-review resumes the session, and the API refuses it.
    writeFileSync(followupScript, REFUSED_RUN.join('\n') + '\n');
    await page.getByRole('button', { name: /Re-review/ }).click();
    await waitForStatus(page, 1, 'failed');
    const why = 'The reviewer stopped: API Error: 400 credit balance too low';
    await conversation(page).getByTestId('review-failure').filter({ hasText: why }).waitFor();
    await page.locator('[data-sonner-toast]').filter({ hasText: why }).waitFor();
    await h.screenshot(page, 'figures');

    // Its cost is the session total's step: 0.5013 - 0.4213.
    await page.getByTestId('sidebar').getByRole('button', { name: 'Settings' }).click();
    const month = page.getByRole('row', { name: /^Last 30 days/ });
    await month.waitFor();
    assert.equal(await month.textContent(), 'Last 30 days$0.5041.2k tokens2 reviews');
    // The average of a whole review counts the completed one only ($0.4213).
    assert.equal(
      await page.getByRole('row', { name: /^acme\/widgets/ }).textContent(),
      'acme/widgets$0.5041.2k tokens2 reviews$0.42 a whole review',
    );
  },

  async 'a review the poller starts for the pull request on screen shows at once, live, in a new tab'(
    h,
  ) {
    // Each review thinks, then waits for the gate before it answers.
    const gate = join(h.tempDir('gate'), 'answer');
    const { server, page } = await openReview(h, {
      review: [
        line.init(),
        line.thinking('Looking at the head.'),
        `@wait-for-file ${gate}`,
        line.text(ANSWER),
        line.done(),
      ],
    });
    writeFileSync(gate, '');
    await waitForStatus(page, 0, 'completed');
    await conversation(page)
      .getByTestId('assistant-message')
      .getByText(/reads past the buffer/)
      .waitFor();
    rmSync(gate);

    // The author pushes: the next poll reviews the new head, resuming the session.
    await relist(page, server, [{ ...PR, headRefOid: 'd4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4' }]);
    const tab = page.getByRole('tab', { name: 'Review 2' });
    await tab.waitFor({ timeout: 15000 });
    await waitFor(
      'the new review selected',
      async () => (await tab.getAttribute('aria-selected')) === 'true',
    );
    await conversation(page).getByText('Thinking...').waitFor();
    await page.getByRole('button', { name: 'Stop', exact: true }).waitFor();

    writeFileSync(gate, '');
    await page.getByRole('button', { name: 'Submit' }).waitFor({ timeout: 15000 });
    await waitForStatus(page, 1, 'completed');
  },

  async 'Stop answers for the review it was pressed on, even after the view moved on'(h) {
    const slow = [line.init(), line.thinking('Looking around.'), '@sleep 60', line.done()];
    const { server, page } = await openReview(h, { review: slow });
    await waitForStatus(page, 0, 'in_progress');
    await relist(page, server, [PR, OTHER_PR]);
    const otherEntry = page
      .locator('[data-testid="sidebar"] [data-pr-id]')
      .filter({ hasText: OTHER_PR.title });
    await otherEntry.waitFor({ timeout: 15000 });
    await waitForEveryPr(page, 2, 'in_progress', 15000);

    // The answer to Stop comes late, after the user has moved to the other pull request.
    await page.route('**/api/commands/cancel_review', async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await route.continue();
    });
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await otherEntry.click();
    await page.getByRole('heading', { name: new RegExp(OTHER_PR.title) }).waitFor();
    await page.getByRole('button', { name: 'Stop', exact: true }).waitFor();
    await waitFor(
      'the first review cancelled',
      async () => {
        const prs = await command(page, 'list_pull_requests');
        return prs.find((pr) => pr.pr_number === PR.number)?.latest_review_status === 'cancelled';
      },
      { timeout: 15000 },
    );
    await page.waitForTimeout(300);
    assert.equal(await page.getByRole('button', { name: 'Stop', exact: true }).isVisible(), true);
    assert.equal(await page.getByRole('button', { name: 'Submit' }).count(), 0);
  },
};
