// The settings view, fetched when the user first opens it; its toolbar shows meanwhile.
import { lazyWithStandIn } from '../lib/lazyWhenUsed';

import type { SettingsViewProps } from './SettingsView';

export const SettingsView = lazyWithStandIn<SettingsViewProps>(
  () => import('./SettingsView').then((module) => module.SettingsView),
  (props) => props.toolbar ?? null,
);
