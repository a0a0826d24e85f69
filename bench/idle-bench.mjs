// A quiet idle: `ovelo --serve` watching five repositories, no review running, the fakes of gh
// and claude first on the search path and a home of its own.
//   - the core: voluntary context switches of all its threads (/proc/<pid>/task/*/status),
//     sampled every second for --seconds (default 120) with no page open; the seconds in which
//     a poll ran (the core logged "Polling for review requests..." or the gh fake's call log
//     grew, and the second after) are counted apart, so the figure is the core's wakes per
//     minute between polls; each thread that woke is named (the core names its threads);
//   - the page in Chromium: Performance.getMetrics (CDP) at the start and the end of 30 s with
//     the interface showing a review and nothing changing: the layout, style and script work it
//     does in that time, and the requests it makes (none: it reads its lists again only when
//     the core says they changed, or after a reconnection).
//
//   node bench/idle-bench.mjs <ovelo binary> [seconds]

import { execFileSync, spawn } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { CHROMIUM, waitFor } from "../ui/e2e/harness.mjs";
import { chromium } from "../ui/node_modules/playwright-core/index.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const BINARY = resolve(process.argv[2] ?? join(here, "..", "build", "ovelo"));
const SECONDS = Number(process.argv[3] ?? 120);
const PAGE_SECONDS = 30;
const FAKES = resolve(here, "..", "tests", "fakes");
const REPOS = 5;
const WAKE_GOAL = 10; // per minute, between polls

const work = mkdtempSync(join(tmpdir(), "ovelo-idle-bench-"));
const home = join(work, "home");
const ghDir = join(work, "gh");
mkdirSync(join(home, ".ovelo"), { recursive: true });
mkdirSync(join(ghDir, "list"), { recursive: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quote = (text) => `'${text.replaceAll("'", "''")}'`;
const pad = (text, width) => text.padEnd(width);
const figure = (name, value, unit, goal, note) =>
  console.log(
    `${pad("idle", 7)} ${pad(name, 40)} ${value.padStart(11)} ${pad(unit, 6)}` +
      (goal ? `  goal ${goal}` : "") +
      (note ? `  (${note})` : ""),
  );

// Five clones whose origin is on GitHub, each with one open pull request reviewed before, and
// the gh fake listing the same head, so that polls find nothing new.
const rows = ["BEGIN;"];
for (let i = 1; i <= REPOS; i++) {
  const clone = join(work, `clone${i}`);
  mkdirSync(clone);
  execFileSync("git", ["init", "-q"], { cwd: clone });
  execFileSync(
    "git",
    ["remote", "add", "origin", `https://github.com/acme/repo${i}.git`],
    { cwd: clone },
  );
  rows.push(
    `INSERT INTO repos (id, local_path, github_repo) VALUES (${i}, ${quote(clone)}, 'acme/repo${i}');`,
    "INSERT INTO pull_requests (id, repo_id, pr_number, pr_title, pr_url, author_handle, session_id, head_sha, created_at) " +
      `VALUES (${i}, ${i}, ${10 + i}, 'Change ${i}', 'https://github.com/acme/repo${i}/pull/${10 + i}', 'octocat', 'session-${i}', 'abc${i}', '2025-03-01 10:00:0${i}');`,
    `INSERT INTO reviews (id, pr_id, model, status, completed_at) VALUES (${i}, ${i}, NULL, 'completed', CURRENT_TIMESTAMP);`,
    `INSERT INTO review_messages (review_id, msg_type, content) VALUES (${i}, 'text', 'The change is sound.');`,
  );
  writeFileSync(
    join(ghDir, "list", `acme__repo${i}.json`),
    JSON.stringify([
      {
        number: 10 + i,
        title: `Change ${i}`,
        url: `https://github.com/acme/repo${i}/pull/${10 + i}`,
        author: { login: "octocat" },
        headRefOid: `abc${i}`,
      },
    ]),
  );
}
rows.push("COMMIT;");

const polls = { started: 0 };
function startServe() {
  const child = spawn(BINARY, ["--serve"], {
    cwd: home,
    env: {
      ...process.env,
      HOME: home,
      PATH: `${FAKES}:/usr/local/bin:/usr/bin:/bin`,
      SHELL: join(FAKES, "login-shell"),
      FAKE_GH_DIR: ghDir,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  // The core says when a poll starts: the polling thread's wake is the poll's, even when the gh
  // fake records its call only in the next second.
  let log = "";
  child.stderr.on("data", (chunk) => {
    log += chunk;
    const lines = log.split("\n");
    log = lines.pop();
    for (const line of lines) {
      if (line.includes("Polling for review requests...")) polls.started += 1;
      else if (/\[(WARN|ERROR)\]/.test(line)) console.error(line);
    }
  });
  const url = new Promise((resolveUrl, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /Ovelo is serving at (\S+)/.exec(out);
      if (match) resolveUrl(match[1]);
    });
    child.on("exit", (code) =>
      reject(new Error(`ovelo --serve ended (${code})`)),
    );
  });
  const stop = () =>
    new Promise((done) => {
      if (child.exitCode !== null) return done();
      child.on("exit", done);
      child.kill("SIGTERM");
    });
  return { child, url, stop };
}

// Voluntary context switches of each of the process's threads, and the threads' names (the
// core names its threads where it starts them).
const names = new Map();
function switches(pid) {
  const counts = new Map();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = readFileSync(`/proc/${pid}/task/${task}/status`, "utf8");
      counts.set(
        task,
        Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(status)[1]),
      );
      names.set(task, /^Name:\s+(.*)$/m.exec(status)[1]);
    } catch {
      // the thread ended between the listing and the read
    }
  }
  return counts;
}

const ghCalls = () =>
  existsSync(join(ghDir, "calls.log"))
    ? statSync(join(ghDir, "calls.log")).size
    : 0;

let server = startServe(); // creates the store and its schema
await server.url;
await server.stop();
writeFileSync(join(work, "seed.sql"), rows.join("\n"));
execFileSync("sqlite3", [
  join(home, ".ovelo", "data.db"),
  `.read ${join(work, "seed.sql")}`,
]);

server = startServe();
const url = await server.url;
const pid = server.child.pid;
let failed = false;
try {
  // The core alone: after the first poll has run.
  await waitFor("the first poll", () => ghCalls() > 0, { timeout: 20000 });
  await sleep(3000);
  let quiet = 0;
  let quietSeconds = 0;
  let polled = 0;
  let pollSeconds = 0;
  let before = switches(pid);
  let calls = ghCalls();
  let afterPoll = false;
  let pollsSeen = polls.started;
  const perThread = new Map();
  const quietPerThread = new Map();
  for (let s = 0; s < SECONDS; s++) {
    await sleep(1000);
    const now = switches(pid);
    let woke = 0;
    const nowCalls = ghCalls();
    const nowPolls = polls.started;
    const polling = nowCalls !== calls || nowPolls !== pollsSeen;
    pollsSeen = nowPolls;
    for (const [task, count] of now) {
      // A thread born within the second counts its wakes from its start.
      const delta = count - (before.get(task) ?? 0);
      woke += delta;
      if (!polling && !afterPoll)
        quietPerThread.set(task, (quietPerThread.get(task) ?? 0) + delta);
      perThread.set(task, (perThread.get(task) ?? 0) + delta);
    }
    if (polling || afterPoll) {
      polled += woke;
      pollSeconds += 1;
    } else {
      quiet += woke;
      quietSeconds += 1;
    }
    afterPoll = polling;
    calls = nowCalls;
    before = now;
  }
  const perMinute = quietSeconds > 0 ? (quiet * 60) / quietSeconds : 0;
  const named = (task) => `${names.get(task) ?? "?"} (${task})`;
  const busiest = [...perThread]
    .filter(([, count]) => count > 0)
    .sort((a, b) => b[1] - a[1])
    .slice(0, 4)
    .map(([task, count]) => `${named(task)}: ${count}`)
    .join(", ");
  figure(
    "core wakes between polls, 5 repositories",
    perMinute.toFixed(1),
    "/min",
    `<= ${WAKE_GOAL}: ${perMinute <= WAKE_GOAL ? "met" : "NOT met"}`,
    `${quiet} in ${quietSeconds} s; polls: ${polled} in ${pollSeconds} s; ` +
      `${before.size} threads; busiest over ${SECONDS} s: ${busiest || "none"}`,
  );
  // Every thread that woke between polls, by name, with its wakes there.
  const quietThreads = [...quietPerThread].filter(([, count]) => count > 0);
  console.log(
    `${pad("idle", 7)} threads that woke between polls: ` +
      (quietThreads.length === 0
        ? "none"
        : quietThreads
            .sort((a, b) => b[1] - a[1])
            .map(([task, count]) => `${named(task)}: ${count}`)
            .join(", ")),
  );

  // The page, showing a review, while nothing changes.
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
    ],
  });
  try {
    const page = await browser.newPage({
      viewport: { width: 1100, height: 700 },
    });
    await page.goto(url);
    const entry = page.locator('[data-testid="sidebar"] [data-pr-id]').first();
    await waitFor("the sidebar", () => entry.count(), { timeout: 20000 });
    await entry.click();
    await page
      .getByText("The change is sound.")
      .first()
      .waitFor({ timeout: 20000 });
    await sleep(6000); // the renderer's code loaded, a reload done
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const read = async () =>
      Object.fromEntries(
        (await cdp.send("Performance.getMetrics")).metrics.map((m) => [
          m.name,
          m.value,
        ]),
      );
    const start = await read();
    const requests = [];
    page.on("request", (request) => requests.push(request.url()));
    await sleep(PAGE_SECONDS * 1000);
    const end = await read();
    const delta = (name) => end[name] - start[name];
    const layouts = delta("LayoutCount");
    const styles = delta("RecalcStyleCount");
    const scriptMs = delta("ScriptDuration") * 1000;
    const taskMs = delta("TaskDuration") * 1000;
    if (process.env.IDLE_BENCH_REQUESTS) console.error(requests.join("\n"));
    const reloads = requests.filter((r) =>
      r.includes("/api/commands/list_pull_requests"),
    ).length;
    figure(
      `page requests in ${PAGE_SECONDS} s idle`,
      String(requests.length),
      "",
      `0: ${requests.length === 0 ? "met" : "NOT met"}`,
      `${reloads} of them reads of the pull requests`,
    );
    figure(
      `page layouts in ${PAGE_SECONDS} s idle`,
      String(layouts),
      "",
      `0: ${layouts === 0 ? "met" : "NOT met"}`,
      `style recalculations ${styles}; script ${scriptMs.toFixed(1)} ms, all tasks ` +
        `${taskMs.toFixed(1)} ms; ${reloads} reloads of the lists asked for`,
    );
  } finally {
    await browser.close();
  }
} catch (error) {
  console.error(error);
  failed = true;
} finally {
  await server.stop();
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
