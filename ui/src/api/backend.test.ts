import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  browserTransport,
  createBackend,
  desktopTransport,
  reconnectDelay,
  type Backend,
  type BrowserDeps,
  type ConnectionState,
  type Transport,
} from './backend';
import type { OveloDesktopBridge } from './desktopBridge';

// Every command operation with the command and wire arguments it must produce.
const COMMANDS: Array<[string, (b: Backend) => Promise<unknown>, string, Record<string, unknown>]> =
  [
    ['listRepos', (b) => b.listRepos(), 'list_repos', {}],
    ['addRepo', (b) => b.addRepo("/home/me/it's here"), 'add_repo', { path: "/home/me/it's here" }],
    ['removeRepo', (b) => b.removeRepo(3), 'remove_repo', { id: 3 }],
    ['refreshRepo', (b) => b.refreshRepo(4), 'refresh_repo', { repoId: 4 }],
    ['listPullRequests', (b) => b.listPullRequests(), 'list_pull_requests', {}],
    ['listIgnoredPrs', (b) => b.listIgnoredPrs(5), 'list_ignored_prs', { repoId: 5 }],
    ['setPrIgnored', (b) => b.setPrIgnored(6, true), 'set_pr_ignored', { prId: 6, ignored: true }],
    ['listReviewsForPr', (b) => b.listReviewsForPr(7), 'list_reviews_for_pr', { prId: 7 }],
    ['getReviewMessages', (b) => b.getReviewMessages(8), 'get_review_messages', { reviewId: 8 }],
    [
      'getReviewMessagesPage',
      (b) => b.getReviewMessagesPage(8, 120, 50),
      'get_review_messages_page',
      { reviewId: 8, before: 120, limit: 50 },
    ],
    [
      'triggerReview model',
      (b) => b.triggerReview(9, 'sonnet'),
      'trigger_review',
      { prId: 9, model: 'sonnet' },
    ],
    [
      'triggerReview default',
      (b) => b.triggerReview(9, null),
      'trigger_review',
      { prId: 9, model: null },
    ],
    ['cancelReview', (b) => b.cancelReview(10), 'cancel_review', { reviewId: 10 }],
    [
      'sendFollowup',
      (b) => b.sendFollowup(11, 'why?'),
      'send_followup',
      { reviewId: 11, message: 'why?' },
    ],
    [
      'getResolvedFindings',
      (b) => b.getResolvedFindings(12),
      'get_resolved_findings',
      { prId: 12 },
    ],
    [
      'setFindingResolved',
      (b) => b.setFindingResolved(12, 'T::a.ts::3', false),
      'set_finding_resolved',
      { prId: 12, findingKey: 'T::a.ts::3', resolved: false },
    ],
    [
      'setTitlebarColor',
      (b) => b.setTitlebarColor(17, 17, 17),
      'set_titlebar_color',
      { r: 17, g: 17, b: 17 },
    ],
    ['getSettings', (b) => b.getSettings(), 'get_settings', {}],
    ['getSpending', (b) => b.getSpending(), 'get_spending', {}],
    ['getPostContext', (b) => b.getPostContext(3), 'get_post_context', { reviewId: 3 }],
    [
      'postReviewComments',
      (b) => b.postReviewComments(3, 'Notes', [], true),
      'post_review_comments',
      { reviewId: 3, body: 'Notes', comments: [], again: true },
    ],
    ['listPostedFindings', (b) => b.listPostedFindings(4), 'list_posted_findings', { prId: 4 }],
    [
      'setSetting',
      (b) => b.setSetting('reviewer_access', 'full'),
      'set_setting',
      { key: 'reviewer_access', value: 'full' },
    ],
  ];

interface Harness {
  backend: Backend;
  /** Commands seen by the transport, as [name, args]. */
  calls: () => Array<[string, unknown]>;
  /** Makes the next command fail the way this transport reports the core's error text. */
  failNext: (text: string) => void;
  emit: (event: string, payload: unknown) => void;
  opened: () => string[];
  pickResult: (path: string | null) => void;
}

function desktopHarness(): Harness {
  const calls: Array<[string, unknown]> = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const opened: string[] = [];
  let failure: string | null = null;
  let picked: string | null = null;
  const bridge: OveloDesktopBridge = {
    invoke: async (name, args) => {
      calls.push([name, args]);
      if (failure !== null) {
        const text = failure;
        failure = null;
        throw text;
      }
      return { echoed: name };
    },
    listen: (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    openUrl: async (url) => {
      opened.push(url);
    },
    pickDirectory: async () => picked,
  };
  return {
    backend: createBackend(desktopTransport(bridge)),
    calls: () => calls,
    failNext: (text) => (failure = text),
    emit: (event, payload) => listeners.get(event)?.forEach((h) => h(payload)),
    opened: () => opened,
    pickResult: (path) => (picked = path),
  };
}

class FakeEventSource {
  static instances: FakeEventSource[] = [];
  listeners = new Map<string, Array<(e: { data: string }) => void>>();
  closed = false;
  constructor(public url: string) {
    FakeEventSource.instances.push(this);
  }
  addEventListener(event: string, listener: (e: { data: string }) => void) {
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), listener]);
  }
  dispatch(event: string, data: string) {
    this.listeners.get(event)?.forEach((l) => l({ data }));
  }
  close() {
    this.closed = true;
  }
}

function browserHarness(): Harness & { requests: () => Array<[string, RequestInit]> } {
  FakeEventSource.instances = [];
  const requests: Array<[string, RequestInit]> = [];
  const opened: string[] = [];
  let failure: string | null = null;
  let picked: string | null = null;
  const fetchFake = vi.fn(async (url: string, init: RequestInit) => {
    requests.push([url, init]);
    if (failure !== null) {
      const body = JSON.stringify(failure);
      failure = null;
      return new Response(body, { status: 400, statusText: 'Bad Request' });
    }
    return new Response(JSON.stringify({ echoed: url }), { status: 200 });
  });
  const deps: BrowserDeps = {
    fetch: fetchFake as unknown as typeof fetch,
    EventSource: FakeEventSource as unknown as BrowserDeps['EventSource'],
    openWindow: (url) => opened.push(url),
    pickDirectory: async () => picked,
  };
  return {
    backend: createBackend(browserTransport(deps)),
    requests: () => requests,
    calls: () =>
      requests.map(([url, init]) => [
        url.replace('/api/commands/', ''),
        JSON.parse(init.body as string),
      ]),
    failNext: (text) => (failure = text),
    emit: (event, payload) => {
      for (const source of FakeEventSource.instances)
        source.dispatch(event, JSON.stringify(payload));
    },
    opened: () => opened,
    pickResult: (path) => (picked = path),
  };
}

describe.each([
  ['desktop bridge', desktopHarness],
  ['browser', browserHarness],
] as const)('over the %s', (_name, makeHarness) => {
  it('sends every command under its wire name and keys and returns the result unchanged', async () => {
    const h = makeHarness();
    for (const [, call, command, args] of COMMANDS) {
      const result = await call(h.backend);
      expect(result).toEqual({ echoed: expect.stringContaining(command) });
      expect(h.calls().at(-1)).toEqual([command, args]);
    }
    expect(h.calls()).toHaveLength(COMMANDS.length);
  });

  it("rejects with the core's error text", async () => {
    const h = makeHarness();
    h.failNext('Not a git repository or no origin remote: fatal: not a git repository');
    await expect(h.backend.addRepo('/tmp/x')).rejects.toBe(
      'Not a git repository or no origin remote: fatal: not a git repository',
    );
  });

  it('delivers event payloads to each subscriber until it unsubscribes', async () => {
    const h = makeHarness();
    const streamed: unknown[] = [];
    const done: unknown[] = [];
    const errors: string[] = [];
    const navigated: number[] = [];
    let changes = 0;
    const offStream = await h.backend.onReviewStream((e) => streamed.push(e));
    await h.backend.onReviewDone((id, review) => done.push([id, review?.status]));
    await h.backend.onPullRequestsChanged(() => changes++);
    await h.backend.onReviewError((m) => errors.push(m));
    await h.backend.onPrNotListed((m) => errors.push(`not listed: ${m}`));
    const offNav1 = await h.backend.onNavigateToPr((id) => navigated.push(id));
    await h.backend.onNavigateToPr((id) => navigated.push(id * 100));

    const event = { review_id: 4, msg_type: 'text', content: 'hello' };
    h.emit('review-stream', event);
    h.emit('review-done', { review_id: 4, review: { id: 4, status: 'failed' } });
    h.emit('pull-requests-changed', {});
    h.emit('review-error', { message: 'Review failed: boom' });
    h.emit('navigate-to-pr', { pr_id: 2 });
    h.emit('pr-not-listed', { url: 'https://github.com/a/b/pull/1', message: 'Not waiting' });
    expect(streamed).toEqual([event]);
    expect(done).toEqual([[4, 'failed']]);
    expect(changes).toBe(1);
    expect(errors).toEqual(['Review failed: boom', 'not listed: Not waiting']);
    expect(navigated).toEqual([2, 200]);

    offStream();
    offNav1();
    h.emit('review-stream', event);
    h.emit('navigate-to-pr', { pr_id: 3 });
    expect(streamed).toHaveLength(1);
    expect(navigated).toEqual([2, 200, 300]);
  });

  it('opens only http and https addresses', async () => {
    const h = makeHarness();
    await h.backend.openUrl('https://github.com/acme/widgets/pull/1');
    await h.backend.openUrl('http://example.com/');
    for (const bad of [
      'javascript:alert(1)',
      'file:///etc/passwd',
      'data:text/html,x',
      'not a url',
    ]) {
      await expect(h.backend.openUrl(bad)).rejects.toMatch(/^Only http and https addresses/);
    }
    expect(h.opened()).toEqual(['https://github.com/acme/widgets/pull/1', 'http://example.com/']);
  });

  it('yields the picked folder, and null when the picker is cancelled', async () => {
    const h = makeHarness();
    h.pickResult('/home/me/widgets');
    await expect(h.backend.openDirectoryPicker()).resolves.toBe('/home/me/widgets');
    h.pickResult(null);
    await expect(h.backend.openDirectoryPicker()).resolves.toBeNull();
  });
});

describe('browser transport', () => {
  it('posts JSON with same-origin credentials', async () => {
    const h = browserHarness();
    await h.backend.triggerReview(1, null);
    const [url, init] = h.requests()[0];
    expect(url).toBe('/api/commands/trigger_review');
    expect(init.method).toBe('POST');
    expect(init.credentials).toBe('same-origin');
    expect(init.body).toBe('{"prId":1,"model":null}');
  });

  it('shares one event connection among all subscriptions', async () => {
    const h = browserHarness();
    await h.backend.onReviewStream(() => {});
    await h.backend.onReviewDone(() => {});
    await h.backend.onReviewStream(() => {});
    expect(FakeEventSource.instances.map((s) => s.url)).toEqual(['/api/events']);
    // One listener per event name on the connection; handlers fan out from it.
    expect(FakeEventSource.instances[0].listeners.get('review-stream')).toHaveLength(1);
  });

  it.each([
    {
      name: 'JSON string body',
      response: () => new Response('"Repo not found"', { status: 400 }),
      text: 'Repo not found',
    },
    {
      name: 'body that is not a JSON string',
      response: () =>
        new Response('<h1>oops</h1>', { status: 500, statusText: 'Internal Server Error' }),
      text: 'Internal Server Error',
    },
    {
      name: 'JSON object body',
      response: () => new Response('{"error":1}', { status: 401, statusText: 'Unauthorized' }),
      text: 'Unauthorized',
    },
  ])('a failed call with a $name rejects with $text', async ({ response, text }) => {
    const backend = createBackend(
      browserTransport({
        fetch: (async () => response()) as unknown as typeof fetch,
        EventSource: FakeEventSource as unknown as BrowserDeps['EventSource'],
        openWindow: () => {},
        pickDirectory: async () => null,
      }),
    );
    await expect(backend.refreshRepo(1)).rejects.toBe(text);
  });

  it('says it listens once the event stream first opened, and no sooner', async () => {
    const h = browserHarness();
    let listening = false;
    void h.backend.whenListening().then(() => (listening = true));
    await Promise.resolve();
    expect(FakeEventSource.instances).toHaveLength(1);
    expect(listening).toBe(false);
    FakeEventSource.instances[0].dispatch('open', '');
    await Promise.resolve();
    expect(listening).toBe(true);
  });

  it('ignores an event whose data is not JSON', async () => {
    const h = browserHarness();
    const seen = vi.fn();
    await h.backend.onReviewDone(seen);
    FakeEventSource.instances[0].dispatch('review-done', 'not json');
    FakeEventSource.instances[0].dispatch('review-done', '{"review_id":9}');
    expect(seen.mock.calls).toEqual([[9, null]]);
  });
});

describe('desktop transport', () => {
  it('turns an Error rejection into its text', async () => {
    const transport: Transport = desktopTransport({
      invoke: async () => {
        throw new Error('PR not found');
      },
      listen: () => () => {},
      openUrl: async () => {},
      pickDirectory: async () => null,
    });
    await expect(createBackend(transport).triggerReview(1, null)).rejects.toBe('PR not found');
  });
});

describe('browser connection', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  // What the core answers to the probe made after the stream dropped: a status, or 'away' when
  // it cannot be reached. Commands answer 200 unless `commandStatus` says otherwise.
  function connectionHarness(probes: Array<number | 'away'>, commandStatus = 200) {
    vi.useFakeTimers();
    FakeEventSource.instances = [];
    const probed: string[] = [];
    const fetchFake = async (url: string) => {
      if (url !== '/api/commands/list_repos') {
        return new Response('"Unauthorized"', { status: commandStatus });
      }
      probed.push(url);
      const answer = probes.shift() ?? 200;
      if (answer === 'away') throw new TypeError('Failed to fetch');
      return new Response('[]', { status: answer });
    };
    const backend = createBackend(
      browserTransport({
        fetch: fetchFake as unknown as typeof fetch,
        EventSource: FakeEventSource as unknown as BrowserDeps['EventSource'],
        openWindow: () => {},
        pickDirectory: async () => null,
      }),
    );
    const states: ConnectionState[] = [];
    const sources = () => FakeEventSource.instances;
    const latest = () => sources()[sources().length - 1];
    return { backend, states, probed, sources, latest };
  }

  it('replaces a dropped stream, keeps its subscriptions and says when it is back', async () => {
    const h = connectionHarness(['away', 'away', 200]);
    await h.backend.onConnectionChange((state) => h.states.push(state));
    const done: number[] = [];
    await h.backend.onReviewDone((id) => done.push(id));
    h.latest().dispatch('open', '');
    expect(h.states).toEqual([]);

    h.latest().dispatch('error', '');
    expect(h.sources()[0].closed).toBe(true);
    expect(h.states).toEqual(['reconnecting']);
    // The core stays away for two attempts; each waits longer than the one before.
    for (let attempt = 0; attempt < 3; attempt++) {
      await vi.advanceTimersByTimeAsync(reconnectDelay(attempt));
      expect(h.sources()).toHaveLength(attempt + 2);
      if (attempt < 2) h.latest().dispatch('error', '');
    }
    expect(h.probed).toHaveLength(3);
    expect(h.states).toEqual(['reconnecting']);

    h.latest().dispatch('open', '');
    expect(h.states).toEqual(['reconnecting', 'connected']);
    h.latest().dispatch('review-done', '{"review_id":7}');
    expect(done).toEqual([7]);
    expect(h.latest().listeners.get('review-done')).toHaveLength(1);
  });

  it('gives up when the core refuses the token after the stream dropped', async () => {
    const h = connectionHarness([401]);
    await h.backend.onConnectionChange((state) => h.states.push(state));
    h.latest().dispatch('error', '');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.states).toEqual(['reconnecting', 'restarted']);
    expect(h.sources()).toHaveLength(1);
  });

  it('gives up when a command is refused for the token', async () => {
    const h = connectionHarness([], 401);
    await h.backend.onConnectionChange((state) => h.states.push(state));
    await expect(h.backend.refreshRepo(1)).rejects.toBe('Unauthorized');
    expect(h.states).toEqual(['restarted']);
    expect(h.latest().closed).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.sources()).toHaveLength(1);
  });
});
