import { beforeEach, describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { THEME_STORAGE_KEY } from '../theme/theme';
import { ThemeChoice } from './ThemeChoice';

beforeEach(() => {
  localStorage.clear();
  document.documentElement.classList.remove('dark');
});

describe('theme choice', () => {
  it('is one tab stop whose arrow keys, Home and End pick the theme they reach', async () => {
    localStorage.setItem(THEME_STORAGE_KEY, 'light');
    render(<ThemeChoice />);
    expect(screen.getByRole('radiogroup', { name: 'Theme' })).toBeInTheDocument();
    await userEvent.tab();
    expect(screen.getByRole('radio', { name: 'Light' })).toHaveFocus();

    const steps: Array<[string, string]> = [
      ['{ArrowRight}', 'Dark'],
      ['{ArrowRight}', 'System'],
      ['{ArrowLeft}', 'Dark'],
      ['{Home}', 'System'],
      ['{End}', 'Dark'],
      ['{ArrowUp}', 'Light'],
    ];
    for (const [key, reached] of steps) {
      await userEvent.keyboard(key);
      const radio = screen.getByRole('radio', { name: reached });
      expect(radio, key).toHaveFocus();
      expect(radio, key).toBeChecked();
    }
    expect(document.documentElement).not.toHaveClass('dark');
    await userEvent.keyboard('{ArrowDown}');
    expect(document.documentElement).toHaveClass('dark');
  });
});
