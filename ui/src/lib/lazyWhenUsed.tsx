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
  const Loaded = lazy(() => load().then((component) => ({ default: component })));
  return function LazyWhenUsed(props: P) {
    const [used, setUsed] = useState(false);
    if (!used && isUsed(props)) setUsed(true);
    if (!used) return null;
    return (
      <Suspense fallback={fallback(props)}>
        <Loaded {...props} />
      </Suspense>
    );
  };
}
