// Components that the first screen does not show (dialogs, the settings) are kept out of the
// JavaScript of the first paint: their code is fetched the first time they are asked to show.
import { lazy, Suspense, useState, type ComponentType, type ReactNode } from 'react';

/**
 * The component `load` brings, fetched the first time `isUsed(props)` holds and kept mounted
 * from then on, so that it closes and opens again as the component itself would. While its
 * code is on its way `fallback` shows (nothing by default).
 */
export function lazyWhenUsed<P extends object>(
  load: () => Promise<ComponentType<P>>,
  isUsed: (props: P) => boolean,
  fallback: (props: P) => ReactNode = () => null,
): ComponentType<P> {
  const Loaded = lazyWithStandIn(load, fallback);
  return function LazyWhenUsed(props: P) {
    const [used, setUsed] = useState(false);
    if (!used && isUsed(props)) setUsed(true);
    return used ? <Loaded {...props} /> : null;
  };
}

/**
 * The component `load` brings, fetched when it is first drawn (right after the first paint);
 * until its code arrives `standIn(props)` is drawn in its place: a plain version that looks
 * the same (a tooltip's bare trigger, a menu's face).
 */
export function lazyWithStandIn<P extends object>(
  load: () => Promise<ComponentType<P>>,
  standIn: (props: P) => ReactNode,
): ComponentType<P> {
  const Loaded = lazy(() => load().then((component) => ({ default: component })));
  return function LazyWithStandIn(props: P) {
    return (
      <Suspense fallback={standIn(props)}>
        <Loaded {...props} />
      </Suspense>
    );
  };
}
