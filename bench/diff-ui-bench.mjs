// The Changes view at scale, in Chromium against the real core in browser mode: a pull request
// of 20,000 changed lines in 200 files (half modified, half added) and one of 200 lines in 2
// files, each reviewed by the fake reviewer in its own checkout. Figures:
//   - first file: from the press of "Changes" to the frame in which the first file's lines are
//     drawn (the view's code is fetched on first use, so the first press is shown apart);
//   - scrolling: the view scrolled from top to bottom, one step per frame; the time between
//     frames (requestAnimationFrame), median and p95, against one frame at 60 Hz;
//   - heap: the page's JavaScript heap in use after a garbage collection (DevTools protocol)
//     with the large pull request's changes shown and scrolled through, against the small one.
//
//   node bench/diff-ui-bench.mjs <ovelo binary> [presses]

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM, command, startServe, waitFor } from '../ui/e2e/harness.mjs';
import { chromium } from '../ui/node_modules/playwright-core/index.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const BINARY = resolve(process.argv[2] ?? join(here, '..', 'build', 'ovelo'));
const PRESSES = Number(process.argv[3] ?? 5);
const REPO = 'acme/tools';

const work = mkdtempSync(join(tmpdir(), 'ovelo-diff-bench-'));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.round(q * (sorted.length - 1)))];
};
const figure = (name, value, unit, goal, met, note = '') =>
  console.log(
    `diffui  ${name.padEnd(40)} ${value.toFixed(3).padStart(11)} ${unit.padEnd(6)}` +
      (goal ? `  goal ${goal}: ${met ? 'met' : 'NOT met'}` : '') +
      (note ? `  (${note})` : ''),
  );

const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=Bench', '-c', 'user.email=b@example.com', ...args], {
    cwd,
    stdio: 'pipe',
    maxBuffer: 1 << 28,
  })
    .toString()
    .trim();
const codeLine = (f, l, v) => `  int value_${l} = compute(${f}, ${l}, "${v}");  // step ${l}\n`;
const fileText = (f, lines, variant) =>
  Array.from({ length: lines }, (_, l) => codeLine(f, l, variant(l))).join('');

// GitHub's side: main, and the heads of #7 (20,000 lines in 200 files) and #8 (200 in 2).
const bare = join(work, 'github.git');
const source = join(work, 'source');
mkdirSync(join(source, 'src'), { recursive: true });
git(work, 'init', '-q', '--bare', bare);
git(source, 'init', '-q', '-b', 'main');
for (let f = 0; f < 100; f++) writeFileSync(join(source, `src/module_${f}.cc`), fileText(f, 100, () => 'old'));
git(source, 'add', '-A');
git(source, 'commit', '-q', '-m', 'base');
git(source, 'push', '-q', bare, 'HEAD:refs/heads/main');
const pullRequest = (number, modified, added, lines) => {
  git(source, 'checkout', '-q', '--detach', 'main');
  for (let f = 0; f < modified; f++)
    writeFileSync(join(source, `src/module_${f}.cc`), fileText(f, lines, (l) => (l % 2 ? 'old' : 'new')));
  for (let f = 0; f < added; f++)
    writeFileSync(join(source, `src/added_${f}.cc`), fileText(f, lines, () => 'added'));
  git(source, 'add', '-A');
  git(source, 'commit', '-q', '-m', `change ${number}`);
  git(source, 'push', '-q', '-f', bare, `HEAD:refs/pull/${number}/head`);
  return git(source, 'rev-parse', 'HEAD');
};
// A modified file of 100 lines changes 100 (50 removed, 50 added); an added one adds 100.
const large = { number: 7, title: 'Large change', head: pullRequest(7, 100, 100, 100) };
const small = { number: 8, title: 'Small change', head: pullRequest(8, 1, 1, 100) };

const clone = join(work, 'clone');
execFileSync('git', ['clone', '-q', bare, clone], { stdio: 'pipe' });
const origin = `https://github.com/${REPO}.git`;
git(clone, 'remote', 'set-url', 'origin', origin);
git(clone, 'config', `url.${bare}.insteadOf`, origin);

const home = join(work, 'home');
mkdirSync(home);
const review = join(work, 'review.txt');
writeFileSync(
  review,
  [
    JSON.stringify({ type: 'system', subtype: 'init', session_id: 's' }),
    JSON.stringify({ type: 'assistant', message: { content: [{ type: 'text', text: 'Looks fine.' }] } }),
    JSON.stringify({ type: 'result', subtype: 'success', result: 'done', session_id: 's' }),
  ].join('\n') + '\n',
);
mkdirSync(join(work, 'gh', 'list'), { recursive: true });
writeFileSync(
  join(work, 'gh', 'list', 'acme__tools.json'),
  JSON.stringify(
    [large, small].map(({ number, title, head }) => ({
      number,
      title,
      url: `https://github.com/${REPO}/pull/${number}`,
      author: { login: 'octocat' },
      headRefOid: head,
    })),
  ),
);

const server = await startServe({
  binary: BINARY,
  home,
  env: { FAKE_GH_DIR: join(work, 'gh'), FAKE_CLAUDE_SCRIPT: review },
});
const context = await chromium.launchPersistentContext(join(work, 'profile'), {
  executablePath: CHROMIUM,
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  viewport: { width: 1100, height: 700 },
});

try {
  const page = await context.newPage();
  await page.goto(server.url);
  await command(page, 'add_repo', { path: clone });
  await waitFor(
    'both reviews done',
    async () => {
      const prs = await command(page, 'list_pull_requests');
      return prs.length === 2 && prs.every((pr) => pr.latest_review_status === 'completed');
    },
    { timeout: 120000 },
  );
  const entry = (number) =>
    page.locator('[data-testid="sidebar"] [data-pr-id]').filter({ hasText: `#${number}` });
  const cdp = await context.newCDPSession(page);

  // Opens a pull request's conversation, then presses Changes: the milliseconds until a frame
  // shows the first file's lines.
  const press = async (number) => {
    await page.getByRole('button', { name: 'Conversation' }).click().catch(() => {});
    await entry(number).click();
    await page.locator('[data-testid="conversation"]').waitFor();
    return page.getByRole('button', { name: 'Changes' }).evaluate(
      (button) =>
        new Promise((done, fail) => {
          const started = performance.now();
          button.click();
          const check = () => {
            if (document.querySelector('[data-testid="changed-file"] [data-row]'))
              requestAnimationFrame(() => done(performance.now() - started));
            else if (performance.now() - started > 60000) fail(new Error('no file drawn'));
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        }),
    );
  };

  // Scrolls the Changes view from top to bottom one step per frame; the frames' intervals.
  const scrollThrough = () =>
    page.evaluate(
      () =>
        new Promise((done) => {
          const scroller = document.querySelector('[data-testid="changes"] .overflow-y-auto:not(nav)');
          const intervals = [];
          let last = performance.now();
          const step = (now) => {
            intervals.push(now - last);
            last = now;
            if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) {
              done(intervals.slice(1));
              return;
            }
            scroller.scrollTop += 400;
            requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        }),
    );

  const firstPress = await press(large.number);
  const presses = [];
  for (let i = 0; i < PRESSES; i++) {
    await press(small.number);
    presses.push(await press(large.number));
  }
  const frames = await scrollThrough();
  const heapNow = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  const heapLarge = await heapNow();
  await press(small.number);
  await scrollThrough();
  const heapSmall = await heapNow();

  const load = execFileSync('cat', ['/proc/loadavg']).toString().split(' ')[0];
  figure('Changes to first file drawn, first press', firstPress, 'ms', '', false, 'loads the view code');
  figure('Changes to first file drawn, median', median(presses), 'ms', '<= 300 ms', median(presses) <= 300, `${PRESSES} presses, load ${load}`);
  figure('Changes to first file drawn, worst', Math.max(...presses), 'ms', '<= 300 ms', Math.max(...presses) <= 300);
  figure('scroll frame interval median', median(frames), 'ms', '', false, `${frames.length} frames`);
  // At 60 Hz a frame that keeps up follows the last one after 16.7 ms, give or take the timer's
  // jitter of a few tenths; one that misses its turn follows after 33.3 ms or more. The goal,
  // frames within 16 ms at p95, is met when the p95 interval is one period (under 20 ms).
  const p95 = quantile(frames, 0.95);
  figure('scroll frame interval p95', p95, 'ms', 'one 60 Hz frame', p95 < 20);
  const late = frames.filter((interval) => interval >= 20).length;
  figure('scroll frames late (a frame or more missed)', (100 * late) / frames.length, '%', '<= 5 %', late <= 0.05 * frames.length,
    `${late} frames; the shortest interval ${Math.min(...frames).toFixed(1)} ms`);
  figure('heap 20,000 lines / 200 lines', heapLarge / heapSmall, 'x', '<= 1.5', heapLarge / heapSmall <= 1.5,
    `${(heapLarge / 1e6).toFixed(1)} MB against ${(heapSmall / 1e6).toFixed(1)} MB`);
} finally {
  await context.close();
  await server.stop();
  rmSync(work, { recursive: true, force: true });
}
