// The colour theme: the stored preference, the rule that picks the effective theme, and
// applying it to the page and the native title bar.

import { setTitlebarColor } from '../api/backend';

export type ThemePreference = 'system' | 'light' | 'dark';
export type Theme = 'light' | 'dark';

export const THEME_STORAGE_KEY = 'ovelo-theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

/** Title-bar colour per theme: the page's background colour. */
export const TITLEBAR_COLORS: Record<Theme, [number, number, number]> = {
  dark: [17, 17, 17],
  light: [249, 249, 249],
};

export function parsePreference(value: string | null | undefined): ThemePreference {
  return value === 'light' || value === 'dark' || value === 'system' ? value : 'system';
}

export function effectiveTheme(preference: ThemePreference, systemPrefersDark: boolean): Theme {
  if (preference === 'system') return systemPrefersDark ? 'dark' : 'light';
  return preference;
}

export function readPreference(): ThemePreference {
  try {
    return parsePreference(window.localStorage.getItem(THEME_STORAGE_KEY));
  } catch {
    return 'system';
  }
}

export function storePreference(preference: ThemePreference): void {
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, preference);
  } catch {
    // Storage can be unavailable (private windows); the choice then lasts for this page.
  }
}

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

/** Calls the handler whenever the system's light or dark appearance changes. */
export function watchSystemAppearance(handler: () => void): () => void {
  if (typeof window.matchMedia !== 'function') return () => {};
  const query = window.matchMedia(DARK_QUERY);
  query.addEventListener('change', handler);
  return () => query.removeEventListener('change', handler);
}

/** Switches the dark palette on or off and sets the title bar to the page's background.
 * A failing title-bar call changes nothing else. */
export function applyTheme(preference: ThemePreference): Theme {
  const theme = effectiveTheme(preference, systemPrefersDark());
  document.documentElement.classList.toggle('dark', theme === 'dark');
  const [r, g, b] = TITLEBAR_COLORS[theme];
  setTitlebarColor(r, g, b).catch(() => {});
  return theme;
}

/** From launch: the stored preference is applied to the page and the title bar, and while it
 * is "system" they follow the system's appearance (whichever view is shown). */
export function followTheme(): () => void {
  applyTheme(readPreference());
  return watchSystemAppearance(() => {
    if (readPreference() === 'system') applyTheme('system');
  });
}
