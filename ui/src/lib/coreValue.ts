// A value read from the core that several components show: read once for all of them when the
// first one appears, and again whenever the core says that what the sidebar shows changed, or
// the event stream is back after a loss. Nothing is read while no component shows it.
import { useSyncExternalStore } from 'react';
import { onConnectionChange, onPullRequestsChanged, whenListening } from '../api/backend';
import { coalescedRead } from './coalescedRead';

export interface CoreValue<T> {
  /** The value as last read (`initial` until the first read answers); re-renders on change. */
  use: () => T;
  /** Reads the value again now (after the page changed it itself). */
  refresh: () => void;
}

export function coreValue<T>(what: string, read: () => Promise<T>, initial: T): CoreValue<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  let stops: Array<Promise<() => void>> = [];

  const refresh = coalescedRead(() =>
    read().then(
      (next) => {
        value = next;
        for (const listener of listeners) listener();
      },
      (error) => console.error(`Failed to load ${what}:`, error),
    ),
  );

  const start = () => {
    const guarded = (subscribe: () => Promise<() => void>) =>
      subscribe().catch((error) => {
        console.error('Failed to subscribe:', error);
        return () => {};
      });
    stops = [
      guarded(() => onPullRequestsChanged(refresh)),
      guarded(() =>
        onConnectionChange((state) => {
          if (state === 'connected') refresh();
        }),
      ),
    ];
    void whenListening().then(refresh, () => refresh());
  };

  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    if (listeners.size === 1) start();
    return () => {
      listeners.delete(listener);
      if (listeners.size > 0) return;
      for (const stop of stops) void stop.then((unsubscribe) => unsubscribe());
      stops = [];
    };
  };

  return {
    use: () => useSyncExternalStore(subscribe, () => value),
    refresh,
  };
}
