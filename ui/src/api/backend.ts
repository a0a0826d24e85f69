// The one module through which the interface reaches the core. Every operation passes its
// arguments under the command's wire keys and hands the result back unchanged; a failure
// rejects with the core's error text (a string). The transport is chosen once, at load: the
// desktop bridge when the desktop shell injected one, otherwise HTTP and Server-Sent Events
// of browser mode.

import type { OveloDesktopBridge } from './desktopBridge';
import { requestDirectory } from './directoryPicker';
import { isWebAddress } from './webAddress';
import { errorText } from './errorText';
import { bindCommandCalls, commandCalls, type EventPayloads, type Invoke } from './protocol';
import type { RepoPolicy, Settings } from './types';

export const DIRECTORY_PICKER_TITLE = 'Select a Git Repository';

export { errorText };

export type Unlisten = () => void;

/**
 * Whether the page hears the core's events. "reconnecting": the event stream dropped (the core
 * stopped, a tunnel closed, or the core closed a stream that fell behind) and the page tries
 * again; "restarted": the core refuses this page's access token, as it does after it was
 * started again with a new one, so trying again is pointless.
 */
export type ConnectionState = 'connected' | 'reconnecting' | 'restarted';

export interface Transport {
  /** Runs a command; rejects with the error text as a string. */
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  /** Calls the handler at each change of the connection's state (never on the desktop). */
  watchConnection(handler: (state: ConnectionState) => void): Unlisten;
  /** Settles once the page hears events: at once on the desktop, in a browser once the event
   * stream first opened. What is read after it cannot miss the event of a later change. */
  listening(): Promise<void>;
  openUrl(url: string): Promise<void>;
  /** `accept`, where the picker can stay open, tries a chosen path first (see directoryPicker). */
  pickDirectory(
    title: string,
    accept?: (path: string) => Promise<string | null>,
  ): Promise<string | null>;
}

export function desktopTransport(bridge: OveloDesktopBridge): Transport {
  return {
    invoke: async (name, args) => {
      try {
        return await bridge.invoke(name, args);
      } catch (error) {
        throw errorText(error);
      }
    },
    listen: async (event, handler) => bridge.listen(event, handler),
    // The bridge lives as long as the page: it cannot drop.
    watchConnection: () => () => {},
    listening: async () => {},
    openUrl: (url) => bridge.openUrl(url),
    pickDirectory: async (title) => (await bridge.pickDirectory(title)) ?? null,
  };
}

export interface BrowserDeps {
  fetch: typeof fetch;
  EventSource: new (url: string) => EventSource;
  openWindow: (url: string) => void;
  pickDirectory: (
    title: string,
    accept?: (path: string) => Promise<string | null>,
  ) => Promise<string | null>;
}

const EVENTS_PATH = '/api/events';
const UNAUTHORIZED = 401;
// Asked after the event stream dropped, to tell a core that is away from one that refuses the
// token: a read that changes nothing.
const PROBE_COMMAND = 'list_repos';

/** How long to wait before the given attempt (from 0) to open the event stream again. */
export function reconnectDelay(attempt: number): number {
  return Math.min(500 * 2 ** attempt, 5000);
}

type Handlers = Set<(payload: unknown) => void>;

export function browserTransport(deps: BrowserDeps): Transport {
  // One shared connection for every subscription, opened at the first one; each event name
  // gets one listener on it that fans the payload out to the handlers. A connection that drops
  // is replaced by a new one with the same listeners.
  let source: EventSource | null = null;
  let started = false;
  const handlers = new Map<string, Handlers>();
  let state: ConnectionState = 'connected';
  const watchers = new Set<(state: ConnectionState) => void>();
  let attempt = 0;
  let retry: ReturnType<typeof setTimeout> | null = null;
  let heard: () => void = () => {};
  const firstOpen = new Promise<void>((resolve) => (heard = resolve));

  function setState(next: ConnectionState) {
    if (next === state) return;
    state = next;
    for (const watcher of [...watchers]) watcher(next);
  }

  function post(name: string, args: Record<string, unknown>): Promise<Response> {
    return deps.fetch(`/api/commands/${encodeURIComponent(name)}`, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
  }

  function attach(target: EventSource, event: string, fanOut: Handlers) {
    target.addEventListener(event, (message) => {
      let payload: unknown;
      try {
        payload = JSON.parse((message as MessageEvent<string>).data);
      } catch {
        return;
      }
      for (const handler of [...fanOut]) handler(payload);
    });
  }

  function open() {
    const opened = new deps.EventSource(EVENTS_PATH);
    source = opened;
    for (const [event, fanOut] of handlers) attach(opened, event, fanOut);
    opened.addEventListener('open', () => {
      if (source !== opened) return;
      attempt = 0;
      heard();
      setState('connected');
    });
    opened.addEventListener('error', () => {
      if (source !== opened) return;
      // The browser's own retries cannot tell a core that is away from one that refuses this
      // page: the page closes the stream and finds out itself.
      opened.close();
      source = null;
      setState('reconnecting');
      void probe();
    });
  }

  async function probe() {
    let status: number | null;
    try {
      status = (await post(PROBE_COMMAND, {})).status;
    } catch {
      status = null; // not reachable
    }
    if (state === 'restarted') return;
    if (status === UNAUTHORIZED) {
      giveUp();
      return;
    }
    retry = setTimeout(() => {
      retry = null;
      if (state !== 'restarted') open();
    }, reconnectDelay(attempt++));
  }

  function giveUp() {
    if (retry !== null) clearTimeout(retry);
    retry = null;
    source?.close();
    source = null;
    setState('restarted');
  }

  function start() {
    if (started) return;
    started = true;
    open();
  }

  function channel(event: string): Handlers {
    let fanOut = handlers.get(event);
    if (fanOut) return fanOut;
    fanOut = new Set();
    handlers.set(event, fanOut);
    if (source) attach(source, event, fanOut);
    start();
    return fanOut;
  }

  return {
    invoke: async (name, args) => {
      let response: Response;
      try {
        response = await post(name, args);
      } catch (error) {
        throw errorText(error);
      }
      if (response.ok) return response.json();
      if (response.status === UNAUTHORIZED) giveUp();
      let body: unknown;
      try {
        body = await response.json();
      } catch {
        body = undefined;
      }
      if (typeof body === 'string') throw body;
      throw response.statusText || `HTTP ${response.status}`;
    },
    listen: async (event, handler) => {
      const fanOut = channel(event);
      // A wrapper per subscription, so the same function subscribed twice unsubscribes once.
      const entry = (payload: unknown) => handler(payload);
      fanOut.add(entry);
      return () => {
        fanOut.delete(entry);
      };
    },
    watchConnection: (handler) => {
      start();
      const entry = (next: ConnectionState) => handler(next);
      watchers.add(entry);
      return () => {
        watchers.delete(entry);
      };
    },
    listening: () => {
      start();
      return firstOpen;
    },
    openUrl: async (url) => deps.openWindow(url),
    pickDirectory: deps.pickDirectory,
  };
}

/** A transport's invoke as the generated calls take it. */
function invokeThrough(transport: Transport): Invoke {
  return <T>(name: string, args: Record<string, unknown>) =>
    transport.invoke(name, args) as Promise<T>;
}

/**
 * The core's commands (generated in ./protocol from the core's declaration) and what the page
 * does besides: opening addresses, picking a folder, and the core's events.
 */
export function createBackend(transport: Transport) {
  const calls = commandCalls(invokeThrough(transport));
  const listen = <E extends keyof EventPayloads>(
    event: E,
    handler: (payload: EventPayloads[E]) => void,
  ) => transport.listen(event, (p) => handler(p as EventPayloads[E]));

  return {
    ...calls,
    /** The core refuses an unknown key or a value the setting does not accept. */
    setSetting: <K extends keyof Settings>(key: K, value: Settings[K]) =>
      calls.setSetting(key, value),
    /** Changes the keys given and answers the whole policy; a bad value refuses the change. */
    setRepoPolicy: (repoId: number, policy: Partial<RepoPolicy>) =>
      calls.setRepoPolicy(repoId, policy),

    /** Opens an http or https address outside the page; anything else is refused. */
    openUrl: async (url: string): Promise<void> => {
      if (!isWebAddress(url)) throw `Only http and https addresses can be opened: ${url}`;
      await transport.openUrl(url);
    },
    /** The chosen folder, or null when the user cancelled. `accept`, where the picker can stay
     * open (browser mode), tries the path first and keeps the picker open on what it says. */
    openDirectoryPicker: async (
      accept?: (path: string) => Promise<string | null>,
    ): Promise<string | null> => {
      const path = await transport.pickDirectory(DIRECTORY_PICKER_TITLE, accept);
      return path === undefined || path === null ? null : path;
    },

    onNavigateToPr: (handler: (prId: number) => void) =>
      listen('navigate-to-pr', (p) => handler(p.pr_id)),
    onReviewError: (handler: (message: string) => void) =>
      listen('review-error', (p) => handler(p.message)),
    /** A pull request asked for from outside (a launch with its address) is not in the list. */
    onPrNotListed: (handler: (message: string) => void) =>
      listen('pr-not-listed', (p) => handler(p.message)),
    onReviewStream: (handler: (event: EventPayloads['review-stream']) => void) =>
      listen('review-stream', handler),
    /** A review reached its end (or a follow-up to it did): its id and the record as it ended. */
    onReviewDone: (
      handler: (reviewId: number, review: EventPayloads['review-done']['review']) => void,
    ) => listen('review-done', (p) => handler(p.review_id, p.review ?? null)),
    /**
     * What the sidebar shows changed in the core (a pull request new, updated, closed, skipped,
     * ignored or taken back, a repository added or removed, a review's status): the lists are
     * to be read again.
     */
    onPullRequestsChanged: (handler: () => void) =>
      listen('pull-requests-changed', () => handler()),
    /** A repository's poll failed or recovered, or its polls were slowed or resumed. */
    onReposChanged: (handler: () => void) => listen('repos-changed', () => handler()),
    /** A repository's first failed poll (after a success, or since start). */
    onRepoPollFailed: (handler: (event: EventPayloads['repo-poll-failed']) => void) =>
      listen('repo-poll-failed', handler),
    onReviewEnded: (handler: (event: EventPayloads['review-ended']) => void) =>
      listen('review-ended', handler),
    onReviewRetry: (handler: (event: EventPayloads['review-retry']) => void) =>
      listen('review-retry', handler),
    /**
     * Follows the event stream: the handler runs at each change of its state. "connected"
     * after a loss means that events may have been missed meanwhile: what they would have
     * changed must be read again.
     */
    onConnectionChange: async (handler: (state: ConnectionState) => void) =>
      transport.watchConnection(handler),
    /** Settles once the page hears the core's events (see Transport.listening). */
    whenListening: () => transport.listening(),
  };
}

export type Backend = ReturnType<typeof createBackend>;

function selectTransport(): Transport {
  if (typeof window !== 'undefined' && window.oveloDesktop) {
    return desktopTransport(window.oveloDesktop);
  }
  return browserTransport({
    fetch: (...args) => window.fetch(...args),
    EventSource: window.EventSource,
    openWindow: (url) => {
      window.open(url, '_blank', 'noopener');
    },
    pickDirectory: requestDirectory,
  });
}

const transport = selectTransport();
const backend: Backend = createBackend(transport);
// The commands' calls exported by ./protocol go through the same transport.
bindCommandCalls(invokeThrough(transport));

export * from './protocol';
export const {
  setSetting,
  setRepoPolicy,
  openUrl,
  openDirectoryPicker,
  onNavigateToPr,
  onReviewError,
  onPrNotListed,
  onReviewStream,
  onReviewDone,
  onPullRequestsChanged,
  onReposChanged,
  onRepoPollFailed,
  onReviewRetry,
  onReviewEnded,
  onConnectionChange,
  whenListening,
} = backend;

/** The desktop shell tells the ends of reviews itself; the page does in a browser. */
export const inDesktopShell = typeof window !== 'undefined' && Boolean(window.oveloDesktop);
