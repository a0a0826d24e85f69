// The Changes view, fetched the first time the user opens it: its code (and the highlighter's)
// stays out of the first paint.
import { lazyWithStandIn } from '../lib/lazyWhenUsed';
import type { ChangesViewProps } from './ChangesView';

export const ChangesView = lazyWithStandIn<ChangesViewProps>(
  () => import('./ChangesView').then((module) => module.ChangesView),
  () => null,
);
