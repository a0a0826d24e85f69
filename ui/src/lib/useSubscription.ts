import { useEffect, type DependencyList } from 'react';

/**
 * Holds an event subscription while the component lives and the deps stay
 * the same. Subscribing completes later; a subscription that completes after
 * the component moved on is ended at once. A subscription that fails is logged.
 */
export function useSubscription(subscribe: () => Promise<() => void>, deps: DependencyList) {
  useEffect(() => {
    let active = true;
    let unsubscribe: (() => void) | null = null;
    subscribe()
      .then((stop) => {
        if (active) unsubscribe = stop;
        else stop();
      })
      .catch((error) => console.error('Failed to subscribe:', error));
    return () => {
      active = false;
      unsubscribe?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the caller's deps, checked at each call
  }, deps);
}
