// A pull request of acme/widgets under review by the fake reviewer, for the browser tests of
// the review view: the lines the reviewer prints, the core started with them, the page on the
// pull request, and the probes the tests read.

import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { command, waitFor } from './harness.mjs';

export const REPO = 'acme/widgets';
export const PR = {
  number: 7,
  title: 'Parse message headers without copying',
  url: 'https://github.com/acme/widgets/pull/7',
  author: { login: 'alice' },
  headRefOid: 'c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3',
};
// A second pull request of the same repository.
export const OTHER_PR = {
  ...PR,
  number: 8,
  title: 'Cache parsed headers',
  url: `${PR.url.slice(0, -1)}8`,
};
export const SESSION = '5d3c9a1e-7b42-4f0e-9c61-2a8e4b7d1f30';

export const FINDINGS = [
  '```findings',
  'HIGH',
  'Out-of-bounds read in parse_header',
  'src/parser.c:12',
  'The loop reads buf[i + 1] without checking i + 1 < len.',
  '---',
  'medium',
  'Return value of parse_header ignored',
  'src/main.c:41',
  'A failed parse is silently treated as success.',
  '```',
].join('\n');
export const ANSWER = `### Summary\n\nThe PR adds a header parser. It reads past the buffer on short input.\n\n### Findings\n\n${FINDINGS}`;

// One stream-json line of each kind the reviewer prints.
export const line = {
  init: () => JSON.stringify({ type: 'system', subtype: 'init', session_id: SESSION }),
  thinking: (text) =>
    JSON.stringify({
      type: 'assistant',
      message: { content: [{ type: 'thinking', thinking: text }] },
    }),
  tool: (name, input) =>
    JSON.stringify({
      type: 'assistant',
      message: { content: [{ type: 'tool_use', id: 't', name, input }] },
    }),
  result: (text) =>
    JSON.stringify({
      type: 'user',
      message: { content: [{ type: 'tool_result', tool_use_id: 't', content: text }] },
    }),
  text: (text) =>
    JSON.stringify({ type: 'assistant', message: { content: [{ type: 'text', text }] } }),
  done: () =>
    JSON.stringify({ type: 'result', subtype: 'success', result: 'done', session_id: SESSION }),
};

export const QUICK_REVIEW = [
  line.init(),
  line.thinking('Read the diff, then the parser.'),
  line.tool('Read', { file_path: 'src/parser.c' }),
  line.result('int parse_header(const char *buf, size_t len) {'),
  line.text(ANSWER),
  line.done(),
];

/** Starts the core with the given reviewer scripts, one pull request, and the page on it. */
export async function openReview(h, { review = QUICK_REVIEW, followup, env = {} } = {}) {
  const scripts = h.tempDir('scripts');
  const reviewScript = join(scripts, 'review.txt');
  const followupScript = join(scripts, 'followup.txt');
  writeFileSync(reviewScript, review.join('\n') + '\n');
  writeFileSync(
    followupScript,
    (followup ?? [line.init(), line.text('Follow-up answer.'), line.done()]).join('\n') + '\n',
  );
  const server = await h.startServer({
    env: { FAKE_CLAUDE_SCRIPT: reviewScript, FAKE_CLAUDE_FOLLOWUP_SCRIPT: followupScript, ...env },
  });
  server.setGhList(REPO, [PR]);
  const page = await h.openPage(server);
  page.on('dialog', (dialog) => {
    page.dialogs = (page.dialogs ?? 0) + 1;
    dialog.dismiss().catch(() => {});
  });
  const clone = h.makeClone(REPO);
  await command(page, 'add_repo', { path: clone });
  const entry = page.locator('[data-testid="sidebar"] [data-pr-id]').first();
  await entry.waitFor({ state: 'visible', timeout: 20000 });
  await waitFor('a review of the pull request', async () => (await reviews(page)).length > 0);
  await entry.click();
  await page.getByRole('heading', { name: new RegExp(PR.title) }).waitFor();
  return { server, page, scripts, reviewScript, followupScript };
}

export async function reviews(page) {
  const [pr] = await command(page, 'list_pull_requests');
  return pr ? command(page, 'list_reviews_for_pr', { prId: pr.id }) : [];
}

export async function waitForStatus(page, index, status) {
  await waitFor(
    `review ${index + 1} ${status}`,
    async () => (await reviews(page))[index]?.status === status,
    {
      timeout: 20000,
    },
  );
}

/** GitHub lists these pull requests now, and the core polls the repository at once. */
export async function relist(page, server, prs) {
  server.setGhList(REPO, prs);
  const [repo] = await command(page, 'list_repos');
  await command(page, 'refresh_repo', { repoId: repo.id });
}

/** Waits until `count` pull requests are listed, the latest review of each with `status`. */
export async function waitForEveryPr(page, count, status, timeout = 20000) {
  await waitFor(
    `${count} pull requests ${status}`,
    async () => {
      const prs = await command(page, 'list_pull_requests');
      return prs.length === count && prs.every((pr) => pr.latest_review_status === status);
    },
    { timeout },
  );
}

/** The fake reviewer's calls: each the working folder and then the arguments. */
export function claudeCalls(server) {
  const log = join(server.claudeDir, 'calls.log');
  if (!existsSync(log)) return [];
  return readFileSync(log, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((row) => row.split(' ').map((hex) => Buffer.from(hex, 'hex').toString('utf8')));
}

/** The JSON that each `gh api --input -` call read. */
export function ghInputs(server) {
  const log = join(server.ghDir, 'api-input.log');
  if (!existsSync(log)) return [];
  return readFileSync(log, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((hex) => JSON.parse(Buffer.from(hex, 'hex').toString('utf8')));
}

export const conversation = (page) => page.locator('[data-testid="conversation"]');
export const findingRow = (page, title) =>
  conversation(page).getByRole('checkbox', { name: title });

export async function checked(locator) {
  return (await locator.getAttribute('aria-checked')) === 'true';
}

export async function setDark(page, dark) {
  await page.evaluate((on) => document.documentElement.classList.toggle('dark', on), dark);
}
