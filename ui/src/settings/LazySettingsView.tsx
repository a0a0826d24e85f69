// The settings view, fetched when the user first opens it; its toolbar shows meanwhile.
import { lazyWithStandIn } from '../lib/lazyWhenUsed';

export const SettingsView = lazyWithStandIn<{ toolbar?: React.ReactNode }>(
  () => import('./SettingsView').then((module) => module.SettingsView),
  (props) => props.toolbar ?? null,
);
