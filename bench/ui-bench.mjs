// The review view at scale, in Chromium against the real core in browser mode: stored reviews
// of 200, 2,000 and 20,000 messages (thinking, tool calls, tool results and long answers with
// code, in turn), generated with the sqlite3 program before `ovelo --serve` starts. Figures:
//   - selection: from the click on the pull request in the sidebar to the frame in which the
//     conversation is drawn as the user first sees it: the newest answer drawn by the Markdown
//     renderer with its code block highlighted, and the conversation at its bottom. The view
//     reads only the newest page of messages and draws only the newest entries at once, so this
//     is not the time to read or draw the whole review. Median and worst over repeated
//     selections (a small review is selected in between), for 2,000 and for 20,000 messages;
//     the first selection, which also loads the renderer's code, is shown apart;
//   - append: from a streamed message's arrival in the page to the commit of the entries that
//     show it (the review view's "ovelo:stream-received" and "ovelo:messages-committed" marks),
//     for the messages of a follow-up streamed into the review of 20,000 messages;
//   - heap: the page's JavaScript heap in use (after a garbage collection, through the DevTools
//     protocol) with the review of 20,000 messages shown, against the same with the review of
//     200 shown, medians of alternating rounds.
//
//   node bench/ui-bench.mjs <ovelo binary> [selections]

import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM, startServe, waitFor } from '../ui/e2e/harness.mjs';
import { chromium } from '../ui/node_modules/playwright-core/index.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const BINARY = resolve(process.argv[2] ?? join(here, '..', 'build', 'ovelo'));
const SELECTIONS = Number(process.argv[3] ?? 7);
// The reviews by pull request number: messages stored, and the heading of the newest answer.
const REVIEWS = [
  { number: 41, title: 'Large review', messages: 2000 },
  { number: 43, title: 'Huge review', messages: 20000 },
  { number: 44, title: 'Medium review', messages: 200 },
  { number: 42, title: 'Small review', messages: 1 },
].map((review, index) => ({ ...review, id: index + 1 }));
const byNumber = (number) => REVIEWS.find((review) => review.number === number);
const newestHeading = (review) => `Step ${review.messages === 1 ? 0 : review.messages - 1}:`;
const STREAMED = 30;

const work = mkdtempSync(join(tmpdir(), 'ovelo-ui-bench-'));
const home = join(work, 'home');
const clone = join(work, 'clone');
mkdirSync(home);
mkdirSync(clone);
execFileSync('git', ['init', '-q'], { cwd: clone });
execFileSync('git', ['remote', 'add', 'origin', 'https://github.com/acme/tools.git'], { cwd: clone });

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const quote = (text) => `'${text.replaceAll("'", "''")}'`;

function answerText(n) {
  const code = Array.from(
    { length: 24 },
    (_, i) => `    const value${i} = parseHeader(buffer.subarray(${i * 8}, ${i * 8 + 8}), { strict: ${i % 2 === 0} });`,
  ).join('\n');
  return [
    `### Step ${n}: the header parser`,
    '',
    `The parser reads the **length field** before it checks the buffer's size, so a short input ` +
      `makes it read past the end. See \`parseHeader\` in \`src/parser.ts\`, line ${100 + n}.`,
    '',
    '- The length is trusted as it stands.',
    '- The error path returns `null`, which the caller treats as success.',
    '',
    '```ts',
    `export function readRecords${n}(buffer: Uint8Array) {`,
    code,
    '  return value0;',
    '}',
    '```',
    '',
    'A check of `buffer.length` against the header size before the read closes it.',
  ].join('\n');
}

function messageRow(i) {
  switch (i % 4) {
    case 0:
      return ['thinking', `Looking at part ${i} of the change: the parser, its callers and the tests that cover short input.`];
    case 1:
      return ['tool_use', JSON.stringify({ input: { file_path: `src/module${i}.ts` }, tool: 'Read' })];
    case 2:
      return ['tool_result', `export const value${i} = ${i};\n`.repeat(6)];
    default:
      return ['text', answerText(i)];
  }
}

function seedStore() {
  const sql = ['BEGIN;', `INSERT INTO repos (id, local_path, github_repo) VALUES (1, ${quote(clone)}, 'acme/tools');`];
  for (const review of REVIEWS) {
    sql.push(
      'INSERT INTO pull_requests (id, repo_id, pr_number, pr_title, pr_url, author_handle, session_id, head_sha, created_at) ' +
        `VALUES (${review.id}, 1, ${review.number}, '${review.title}', 'https://github.com/acme/tools/pull/${review.number}', ` +
        `'octocat', 'session-${review.number}', 'abc123', '2025-03-01 10:0${review.id}:00');`,
      `INSERT INTO reviews (id, pr_id, model, status, completed_at) VALUES (${review.id}, ${review.id}, NULL, 'completed', CURRENT_TIMESTAMP);`,
    );
    if (review.messages === 1) {
      sql.push(`INSERT INTO review_messages (review_id, msg_type, content) VALUES (${review.id}, 'text', ${quote(answerText(0))});`);
      continue;
    }
    for (let i = 0; i < review.messages; i++) {
      const [type, content] = messageRow(i);
      sql.push(`INSERT INTO review_messages (review_id, msg_type, content) VALUES (${review.id}, '${type}', ${quote(content)});`);
    }
  }
  sql.push('COMMIT;');
  writeFileSync(join(work, 'seed.sql'), sql.join('\n'));
  execFileSync('sqlite3', [join(home, '.ovelo', 'data.db'), `.read ${join(work, 'seed.sql')}`]);
}

const line = {
  init: () => JSON.stringify({ type: 'system', subtype: 'init', session_id: 'session-43' }),
  text: (text) => JSON.stringify({ type: 'assistant', message: { content: [{ type: 'text', text }] } }),
  thinking: (text) => JSON.stringify({ type: 'assistant', message: { content: [{ type: 'thinking', thinking: text }] } }),
  done: () => JSON.stringify({ type: 'result', subtype: 'success', result: 'done', session_id: 'session-43' }),
};
const followup = [line.init()];
for (let i = 0; i < STREAMED; i++) {
  followup.push('@sleep 0.25', i % 2 ? line.text(answerText(5000 + i)) : line.thinking(`Checking part ${i} again.`));
}
followup.push(line.done());
writeFileSync(join(work, 'followup.txt'), followup.join('\n') + '\n');

// The server on this home, with the gh fake's listing and the follow-up the reviewer streams.
const startServer = () =>
  startServe({
    binary: BINARY,
    home,
    env: { FAKE_GH_DIR: join(work, 'gh'), FAKE_CLAUDE_FOLLOWUP_SCRIPT: join(work, 'followup.txt') },
  });

// The gh fake lists every pull request, so the poller keeps them open.
mkdirSync(join(work, 'gh', 'list'), { recursive: true });
writeFileSync(
  join(work, 'gh', 'list', 'acme__tools.json'),
  JSON.stringify(
    REVIEWS.map(({ number, title }) => ({
      number,
      title,
      url: `https://github.com/acme/tools/pull/${number}`,
      author: { login: 'octocat' },
      headRefOid: 'abc123',
    })),
  ),
);

let server = await startServer(); // creates the store and its schema
await server.stop();
seedStore();
server = await startServer();
const context = await chromium.launchPersistentContext(join(work, 'profile'), {
  executablePath: CHROMIUM,
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  viewport: { width: 1100, height: 700 },
});

try {
  const page = await context.newPage();
  await page.goto(server.url);
  const entry = (number) => page.locator(`[data-testid="sidebar"] [data-pr-id]`).filter({ hasText: `#${number}` });
  await waitFor('the sidebar', () => entry(43).count(), { timeout: 20000 });
  const cdp = await context.newCDPSession(page);

  // Clicks a pull request and returns the milliseconds until a frame shows its newest answer,
  // known by its heading, drawn by the Markdown renderer with highlighted code, and the
  // conversation at its bottom; and when the core's answer with the stored messages had arrived.
  const select = (number) =>
    entry(number).evaluate(
      (element, heading) =>
        new Promise((done, fail) => {
          performance.clearResourceTimings();
          const started = performance.now();
          element.click();
          const deadline = started + 60000;
          const drawn = () => {
            const box = document.querySelector('[data-testid="conversation"]');
            const answers = box?.querySelectorAll('[data-testid="assistant-message"]') ?? [];
            const newest = answers[answers.length - 1];
            if (!newest?.querySelector('h3')?.textContent.includes(heading)) return false;
            const highlighted = newest.querySelector('[data-streamdown="code-block-body"] span[style*="--sdm-c"]');
            return highlighted !== null && box.scrollHeight - box.clientHeight - box.scrollTop <= 1;
          };
          // What the page showed instead, for the error.
          const seen = () => {
            const box = document.querySelector('[data-testid="conversation"]');
            const answers = box?.querySelectorAll('[data-testid="assistant-message"]') ?? [];
            const newest = answers[answers.length - 1];
            return JSON.stringify({
              answers: answers.length,
              heading: newest?.querySelector('h3')?.textContent ?? null,
              highlighted:
                newest?.querySelector('[data-streamdown="code-block-body"] span[style*="--sdm-c"]') != null,
              scroll: box ? [box.scrollHeight, box.clientHeight, box.scrollTop] : null,
            });
          };
          // When the core's answer with the stored messages had arrived, from the page's resource timing.
          const answered = () => {
            const reads = performance.getEntriesByType('resource').filter(
              (read) => read.name.endsWith('/get_review_messages_page') && read.startTime >= started,
            );
            return reads.length ? reads[reads.length - 1].responseEnd - started : NaN;
          };
          const check = () => {
            if (drawn()) requestAnimationFrame(() => done([performance.now() - started, answered()]));
            else if (performance.now() > deadline) fail(new Error(`the review was not drawn in time: ${seen()}`));
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        }),
      newestHeading(byNumber(number)),
    );

  // Selections of each large review, with the small one selected in between.
  const selections = new Map([41, 43].map((number) => [number, { took: [], reads: [] }]));
  for (let i = 0; i < SELECTIONS; i++) {
    for (const [number, figures] of selections) {
      await select(42);
      const [took, read] = await select(number);
      figures.took.push(took);
      figures.reads.push(read);
      console.error(
        `ui: selection ${i + 1} of #${number}: ${took.toFixed(0)} ms (the newest page of messages had arrived after ${read.toFixed(0)} ms)`,
      );
    }
  }

  // The page's heap with the review of 20,000 messages shown against the one of 200.
  const heapWith = async (number) => {
    await select(number);
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  const heaps = { small: [], large: [] };
  for (let i = 0; i < 5; i++) {
    heaps.small.push(await heapWith(44));
    heaps.large.push(await heapWith(43));
  }
  const heapSmall = median(heaps.small);
  const heapLarge = median(heaps.large);
  const heapRatio = heapLarge / heapSmall;

  // The follow-up streams into the review of 20,000 messages.
  await select(43);

  // A follow-up streams into the large review; each message is one append.
  await page.evaluate(() => performance.clearMarks());
  await page.getByLabel('Follow-up question').fill('Does the fix hold for empty input?');
  await page.getByRole('button', { name: 'Submit' }).evaluate((button) => button.click());
  await waitFor(
    'the streamed messages',
    () => page.evaluate((n) => performance.getEntriesByName('ovelo:stream-received').length >= n, STREAMED),
    { timeout: 60000, interval: 200 },
  );
  await page.waitForTimeout(500);
  const appends = await page.evaluate(() => {
    const received = performance.getEntriesByName('ovelo:stream-received').map((e) => e.startTime);
    const committed = performance.getEntriesByName('ovelo:messages-committed').map((e) => e.startTime);
    return received.map((at) => (committed.find((c) => c >= at) ?? NaN) - at);
  });
  if (appends.some(Number.isNaN)) throw new Error('a streamed message was never committed');
  // The follow-up streams reasoning and answers in turn; each kind's median is shown apart.
  const kinds = (parity) => median(appends.filter((_, i) => i > 0 && i % 2 === parity));
  const reasoningAppend = kinds(0);
  const answerAppend = kinds(1);
  // The first streamed message also switches the view from the finished review to the live one.
  const firstAppend = appends.shift();
  const appendMedian = median(appends);
  const appendWorst = Math.max(...appends);

  const goals = new Map([
    [41, 250],
    [43, 300],
  ]);
  for (const [number, { took, reads }] of selections) {
    const first = took.shift();
    reads.shift();
    const middle = median(took);
    const goal = goals.get(number);
    const { messages } = byNumber(number);
    console.log(
      `ui selection of a review of ${messages} messages (${messages / 4} answers with code) to its newest ` +
        `entries drawn at the bottom: ${middle.toFixed(0)} ms median, ` +
        `${Math.max(...took).toFixed(0)} ms worst of ${took.length}; the newest page of messages arrived ` +
        `after ${median(reads).toFixed(0)} ms median, drawn ${median(took.map((t, i) => t - reads[i])).toFixed(0)} ms ` +
        `median after that (first selection, loading the renderer: ` +
        `${first.toFixed(0)} ms) (goal <= ${goal} ms: ${middle <= goal ? 'met' : 'NOT met'})`,
    );
  }
  const mib = (bytes) => (bytes / 1048576).toFixed(1);
  console.log(
    `ui page heap with a review of 20000 messages shown: ${mib(heapLarge)} MiB against ${mib(heapSmall)} MiB ` +
      `with one of 200: ratio ${heapRatio.toFixed(2)} (medians of 5) (goal <= 1.5: ${heapRatio <= 1.5 ? 'met' : 'NOT met'})`,
  );
  console.log(
    `ui append of one streamed message to the review of 20000 messages: ${appendMedian.toFixed(1)} ms median, ` +
      `${appendWorst.toFixed(1)} ms worst of ${appends.length}; reasoning ${reasoningAppend.toFixed(1)} ms, answers ` +
      `${answerAppend.toFixed(1)} ms median (first, switching to the live view: ` +
      `${firstAppend.toFixed(1)} ms) (goal <= 8 ms: ${appendMedian <= 8 ? 'met' : 'NOT met'})`,
  );
} finally {
  await context.close();
  await server.stop();
  rmSync(work, { recursive: true, force: true });
}
