import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../api/backend', () => ({ setTitlebarColor: vi.fn() }));

import { setTitlebarColor } from '../api/backend';
import {
  applyTheme,
  effectiveTheme,
  followTheme,
  parsePreference,
  THEME_STORAGE_KEY,
} from './theme';

const titlebar = vi.mocked(setTitlebarColor);

function fakeSystemAppearance(dark: boolean) {
  window.matchMedia = ((query: string) => ({
    matches: dark && query === '(prefers-color-scheme: dark)',
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  })) as unknown as typeof window.matchMedia;
}

beforeEach(() => {
  document.documentElement.className = '';
  window.localStorage.clear();
  titlebar.mockReset();
});

afterEach(() => {
  // jsdom has no matchMedia of its own.
  delete (window as { matchMedia?: unknown }).matchMedia;
});

describe('effective theme', () => {
  it.each([
    ['system', false, 'light'],
    ['system', true, 'dark'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ] as const)('%s with system dark=%s is %s', (preference, systemDark, expected) => {
    expect(effectiveTheme(preference, systemDark)).toBe(expected);
  });

  it.each([
    [null, 'system'],
    ['dark', 'dark'],
    ['light', 'light'],
    ['DARK', 'system'],
    ['', 'system'],
  ])('stored %j reads as %s', (stored, expected) => {
    expect(parsePreference(stored)).toBe(expected);
  });
});

describe('applyTheme', () => {
  it.each([
    { preference: 'dark', systemDark: false, dark: true, rgb: [17, 17, 17] },
    { preference: 'light', systemDark: true, dark: false, rgb: [249, 249, 249] },
    { preference: 'system', systemDark: true, dark: true, rgb: [17, 17, 17] },
    { preference: 'system', systemDark: false, dark: false, rgb: [249, 249, 249] },
  ] as const)('$preference (system dark=$systemDark)', ({ preference, systemDark, dark, rgb }) => {
    fakeSystemAppearance(systemDark);
    titlebar.mockResolvedValue(null);
    applyTheme(preference);
    expect(document.documentElement.classList.contains('dark')).toBe(dark);
    expect(titlebar).toHaveBeenCalledExactlyOnceWith(...rgb);
  });

  it('a failing title-bar call changes nothing else', async () => {
    fakeSystemAppearance(false);
    titlebar.mockRejectedValue('no window');
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      expect(applyTheme('dark')).toBe('dark');
      await new Promise((r) => setTimeout(r, 0));
      expect(document.documentElement.classList.contains('dark')).toBe(true);
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });
});

describe('pre-paint step', () => {
  const script = readFileSync(resolve(process.cwd(), 'public/theme-init.js'), 'utf8');
  const run = () => new Function(script)();

  it.each([
    { stored: null, systemDark: true, dark: true },
    { stored: null, systemDark: false, dark: false },
    { stored: 'system', systemDark: true, dark: true },
    { stored: 'dark', systemDark: false, dark: true },
    { stored: 'light', systemDark: true, dark: false },
    { stored: 'bogus', systemDark: true, dark: true },
  ])('stored $stored, system dark=$systemDark -> dark=$dark', ({ stored, systemDark, dark }) => {
    fakeSystemAppearance(systemDark);
    if (stored !== null) window.localStorage.setItem(THEME_STORAGE_KEY, stored);
    run();
    expect(document.documentElement.classList.contains('dark')).toBe(dark);
  });

  it('never calls the title-bar command and removes a stale dark class', () => {
    fakeSystemAppearance(true);
    window.localStorage.setItem(THEME_STORAGE_KEY, 'light');
    document.documentElement.classList.add('dark');
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    run();
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(titlebar).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });
});

describe('following the theme from launch', () => {
  it('applies the stored choice, and follows the system only while "system" is chosen', () => {
    let dark = false;
    const listeners = new Set<() => void>();
    window.matchMedia = ((query: string) => ({
      get matches() {
        return dark && query === '(prefers-color-scheme: dark)';
      },
      media: query,
      addEventListener: (_: string, handler: () => void) => listeners.add(handler),
      removeEventListener: (_: string, handler: () => void) => listeners.delete(handler),
    })) as unknown as typeof window.matchMedia;
    const systemTurns = (toDark: boolean) => {
      dark = toDark;
      for (const handler of listeners) handler();
    };
    const isDark = () => document.documentElement.classList.contains('dark');

    titlebar.mockResolvedValue(null);
    window.localStorage.setItem(THEME_STORAGE_KEY, 'system');
    const stop = followTheme();
    expect(isDark()).toBe(false);
    systemTurns(true);
    expect(isDark()).toBe(true);
    expect(titlebar).toHaveBeenLastCalledWith(17, 17, 17);

    window.localStorage.setItem(THEME_STORAGE_KEY, 'light');
    applyTheme('light');
    systemTurns(true);
    systemTurns(false);
    systemTurns(true);
    expect(isDark()).toBe(false);
    expect(titlebar).toHaveBeenLastCalledWith(249, 249, 249);

    stop();
    expect(listeners.size).toBe(0);
  });
});
