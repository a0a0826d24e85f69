import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useSubscription } from './useSubscription';

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

// Each call subscribes under the given key; the subscriptions complete when the test says so.
function source() {
  const pending: Array<{ key: string; done: ReturnType<typeof deferred<() => void>> }> = [];
  const ended: string[] = [];
  const subscribe = (key: string) => {
    const done = deferred<() => void>();
    pending.push({ key, done });
    return done.promise;
  };
  const complete = (index: number) =>
    act(async () => pending[index].done.resolve(() => ended.push(pending[index].key)));
  return { pending, ended, subscribe, complete };
}

describe('useSubscription', () => {
  it.each([
    ['before', true],
    ['after', false],
  ])('ends a subscription completed %s unmounting, once', async (_when, completeFirst) => {
    const { pending, ended, subscribe, complete } = source();
    const { unmount } = renderHook(() => useSubscription(() => subscribe('a'), []));
    expect(pending).toHaveLength(1);
    if (completeFirst) await complete(0);
    expect(ended).toEqual([]);
    unmount();
    if (!completeFirst) await complete(0);
    expect(ended).toEqual(['a']);
  });

  it('subscribes again when the deps change, and only then', async () => {
    const { pending, ended, subscribe, complete } = source();
    const { rerender } = renderHook(({ key }) => useSubscription(() => subscribe(key), [key]), {
      initialProps: { key: 'a' },
    });
    await complete(0);
    rerender({ key: 'a' });
    expect(pending).toHaveLength(1);
    rerender({ key: 'b' });
    expect(ended).toEqual(['a']);
    expect(pending.map((p) => p.key)).toEqual(['a', 'b']);
    await complete(1);
    expect(ended).toEqual(['a']);
  });

  it('logs a subscription that fails', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error('no bridge');
    renderHook(() => useSubscription(() => Promise.reject(failure), []));
    await act(async () => {});
    expect(logged).toHaveBeenCalledWith('Failed to subscribe:', failure);
  });
});
