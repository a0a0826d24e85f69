import { useCallback, useLayoutEffect, useRef } from 'react';

/**
 * Wraps a read of the core so that requests for it never overlap and bursts cost little: the
 * requests made in one task are served by one read, started once that task is over; those made
 * while a read is on its way, by one more read after it. The last read therefore always starts
 * after the last request, and answers are applied in the order the reads were made. `read` must
 * settle (it handles its own failures).
 */
export function coalescedRead(read: () => Promise<unknown>): () => void {
  // busy: a read is on its way or about to start; again: a request came since it started.
  let busy = false;
  let again = false;
  const run = () => {
    again = false;
    void read().finally(() => {
      if (again) run();
      else busy = false;
    });
  };
  return () => {
    if (busy) {
      again = true;
      return;
    }
    busy = true;
    queueMicrotask(run);
  };
}

/** `coalescedRead` for a component: one stable request function for its whole life. */
export function useCoalescedRead(read: () => Promise<unknown>): () => void {
  const latest = useRef(read);
  useLayoutEffect(() => {
    latest.current = read;
  });
  const reader = useRef<(() => void) | null>(null);
  return useCallback(() => {
    reader.current ??= coalescedRead(() => latest.current());
    reader.current();
  }, []);
}
