// Support for the end-to-end suites: starts the real core in browser mode with the fake gh
// and claude, a temp HOME and temp fake folders, opens its printed address in Chromium, and
// cleans everything up afterwards. Each suite gets one `Harness`.

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const UI_DIR = resolve(here, '..');
export const REPO_DIR = resolve(UI_DIR, '..');
export const FAKES_DIR = join(REPO_DIR, 'tests', 'fakes');
export const ARTIFACTS_DIR = join(here, 'artifacts');
export const BINARY = resolve(UI_DIR, process.env.OVELO_BINARY ?? '../build/ovelo');
export const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const SERVE_LINE = /Ovelo is serving at (http:\/\/127\.0\.0\.1:(\d+)\/\?token=\S+)/;

/** Polls `probe` until it returns a truthy value; throws with `what` after `timeout` ms. */
export async function waitFor(what, probe, { timeout = 15000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(
        `Timed out waiting for ${what}` + (last instanceof Error ? `: ${last.message}` : ''),
      );
    }
    await new Promise((r) => setTimeout(r, interval));
  }
}

/**
 * Starts `ovelo --serve` with `home` as its home and working folder, the fakes' login shell, and
 * `path` (default: the fakes) ahead of the system's programs; `env` adds variables; `port`, when
 * given, is the port to listen on (default: one the system picks). Resolves once the address is
 * printed, with the address, its standard error so far and a stop function.
 */
export async function startServe({ binary = BINARY, home, path = FAKES_DIR, env = {}, port }) {
  const args = port === undefined ? ['--serve'] : ['--serve', '--port', String(port)];
  const child = spawn(binary, args, {
    cwd: home,
    env: {
      ...process.env,
      HOME: home,
      // Settings that write into the user's configuration (start at login) stay in the temp home.
      XDG_CONFIG_HOME: join(home, '.config'),
      PATH: `${path}:/usr/local/bin:/usr/bin:/bin`,
      SHELL: join(FAKES_DIR, 'login-shell'),
      // The confined reviewer (a fake here) may use the temp folders the fakes work in.
      OVELO_CONFINE_TEST_FOLDERS: [tmpdir(), FAKES_DIR, join(REPO_DIR, 'tests', 'fixtures')].join(
        ':',
      ),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolveExit) =>
    child.on('exit', (code, signal) => resolveExit({ code, signal })),
  );
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`ovelo --serve printed no address in 20 s:\n${stderr}`)),
      20000,
    );
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = SERVE_LINE.exec(stdout);
      if (match) {
        clearTimeout(timer);
        resolveUrl(match[1]);
      }
    });
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(
        new Error(
          `ovelo --serve ended (${code ?? signal}) before printing its address:\n${stderr}`,
        ),
      );
    });
  });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  };
  return { url, stderr: () => stderr, stop };
}

/**
 * A forwarding HTTP proxy on 127.0.0.1 that the browser is sent through, standing in for a
 * network tunnel between the browser and Ovelo: `cut()` closes every connection that passes
 * through it (an event stream included) and refuses new ones until `mend()`, while Ovelo goes on
 * running.
 */
export async function openTunnel() {
  const sockets = new Set();
  let refusing = false;
  const track = (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  };
  const proxy = createServer((req, res) => {
    // The browser asks a proxy for the absolute address; Ovelo sees the same request as without.
    const target = new URL(req.url);
    const upstream = httpRequest(
      {
        host: target.hostname,
        port: target.port,
        path: target.pathname + target.search,
        method: req.method,
        headers: req.headers,
        agent: false,
      },
      (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      },
    );
    upstream.on('socket', track);
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  proxy.on('connection', (socket) => {
    if (refusing) socket.destroy();
    else track(socket);
  });
  await new Promise((resolveListen) => proxy.listen(0, '127.0.0.1', resolveListen));
  return {
    address: `http://127.0.0.1:${proxy.address().port}`,
    cut: () => {
      refusing = true;
      for (const socket of sockets) socket.destroy();
    },
    mend: () => {
      refusing = false;
    },
    close: () =>
      new Promise((resolveClose) => {
        for (const socket of sockets) socket.destroy();
        proxy.close(() => resolveClose());
      }),
  };
}

export class Harness {
  constructor(suiteName) {
    this.suiteName = suiteName;
    this.cleanups = [];
    this.servers = [];
    this.context = null;
    this.pages = [];
    this.tunnel = null;
  }

  /** Sends this test's browser through a tunnel (see openTunnel); call before opening a page. */
  async throughTunnel() {
    if (this.context) throw new Error('throughTunnel() must come before the first page');
    this.tunnel = await openTunnel();
    return this.tunnel;
  }

  tempDir(prefix) {
    const dir = mkdtempSync(join(tmpdir(), `ovelo-e2e-${prefix}-`));
    this.cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
    return dir;
  }

  /**
   * A real git clone-like folder whose origin names a GitHub repository. Its origin address is
   * mapped (url.<base>.insteadOf) onto an empty local bare repository, so nothing ever asks
   * github.com: fetching a pull request's head fails at once and the review runs in the clone.
   */
  makeClone(githubRepo, { remote } = {}) {
    const dir = this.tempDir(githubRepo.replace('/', '-'));
    const bare = this.tempDir(`${githubRepo.replace('/', '-')}-github`);
    const origin = remote ?? `https://github.com/${githubRepo}.git`;
    execFileSync('git', ['init', '-q', '--bare', bare], { stdio: 'pipe' });
    const git = (...args) => execFileSync('git', args, { cwd: dir, stdio: 'pipe' });
    git('init', '-q');
    git('remote', 'add', 'origin', origin);
    git('config', `url.${bare}.insteadOf`, origin);
    return dir;
  }

  /**
   * Starts `ovelo --serve`. Options:
   *   withoutClaude: the search path holds the fake gh but no claude;
   *   env: extra environment variables (FAKE_CLAUDE_SCRIPT, FAKE_CLAUDE_LINE_DELAY, ...);
   *   restartOf: a server started before and stopped since: the new one takes its home (and so
   *     its store), its fake folders and its port, as when the user starts Ovelo again.
   * Returns { url, origin, port, home, ghDir, claudeDir, stderr(), setGhList(repo, prs), stop() }.
   */
  async startServer({ withoutClaude = false, env = {}, restartOf } = {}) {
    const home = restartOf?.home ?? this.tempDir('home');
    const ghDir = restartOf?.ghDir ?? this.tempDir('gh');
    const claudeDir = restartOf?.claudeDir ?? this.tempDir('claude');
    let fakePath = FAKES_DIR;
    if (withoutClaude) {
      fakePath = this.tempDir('bin');
      symlinkSync(join(FAKES_DIR, 'gh'), join(fakePath, 'gh'));
    }
    const { url, stderr, stop } = await startServe({
      home,
      path: fakePath,
      env: { FAKE_GH_DIR: ghDir, FAKE_CLAUDE_DIR: claudeDir, ...env },
      port: restartOf?.port,
    });
    const server = {
      url,
      origin: new URL(url).origin,
      port: Number(new URL(url).port),
      home,
      ghDir,
      claudeDir,
      stderr,
      /** Sets what the fake gh lists as review requests of `repo` ("owner/name"). */
      setGhList: (repo, prs) => {
        mkdirSync(join(ghDir, 'list'), { recursive: true });
        writeFileSync(join(ghDir, 'list', `${repo.replace('/', '__')}.json`), JSON.stringify(prs));
      },
      stop,
    };
    this.servers.push(server);
    return server;
  }

  /** One fresh browser profile per suite. */
  async browserContext() {
    if (!this.context) {
      const profile = this.tempDir('profile');
      // Loopback addresses bypass a proxy unless told otherwise.
      const proxy = this.tunnel
        ? [`--proxy-server=${this.tunnel.address}`, '--proxy-bypass-list=<-loopback>']
        : [];
      this.context = await chromium.launchPersistentContext(profile, {
        executablePath: CHROMIUM,
        headless: true,
        args: [...CHROMIUM_ARGS, ...proxy],
        viewport: { width: 1100, height: 700 },
        colorScheme: 'light',
      });
    }
    return this.context;
  }

  /** Opens the server's printed address; the page collects console messages in `consoleLines`. */
  async openPage(server) {
    const context = await this.browserContext();
    const page = await context.newPage();
    this.pages.push(page);
    page.consoleLines = [];
    page.pageErrors = [];
    page.on('console', (message) => page.consoleLines.push(`${message.type()}: ${message.text()}`));
    page.on('pageerror', (error) => page.pageErrors.push(String(error)));
    await page.goto(server.url);
    return page;
  }

  async screenshot(page, name) {
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    const path = join(ARTIFACTS_DIR, `${this.suiteName}-${name}.png`);
    // Park the pointer and let transitions settle, so the picture shows the resting state.
    await page.mouse.move(1, 1).catch(() => {});
    await page.waitForTimeout(400);
    await page.screenshot({ path });
    return path;
  }

  async close() {
    if (this.context) await this.context.close().catch(() => {});
    if (this.tunnel) await this.tunnel.close();
    for (const server of this.servers) await server.stop().catch(() => {});
    for (const cleanup of this.cleanups.reverse()) {
      try {
        cleanup();
      } catch {
        // A temp folder that cannot be removed is left behind; nothing else depends on it.
      }
    }
  }
}

/** Calls a command of the core from the test itself, with the launch's token: no page needed. */
export async function serverCommand(server, name, args = {}) {
  const token = new URL(server.url).searchParams.get('token');
  const response = await fetch(`${server.origin}/api/commands/${name}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const body = await response.json();
  if (!response.ok) throw new Error(`${name}: ${body}`);
  return body;
}

/** Calls a command of the core the way the page does. */
export async function command(page, name, args = {}) {
  return page.evaluate(
    async ([name, args]) => {
      const response = await fetch(`/api/commands/${name}`, {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      const body = await response.json();
      if (!response.ok) throw new Error(`${name}: ${body}`);
      return body;
    },
    [name, args],
  );
}
