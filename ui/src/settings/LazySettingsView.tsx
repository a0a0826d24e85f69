// The settings view, fetched when the user first opens it; its toolbar shows meanwhile.
import { lazyWhenUsed } from '../lib/lazyWhenUsed';

export const SettingsView = lazyWhenUsed<{ toolbar?: React.ReactNode }>(
  () => import('./SettingsView').then((module) => module.SettingsView),
  () => true,
  (props) => props.toolbar ?? null,
);
