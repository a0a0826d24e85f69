import { describe, expect, it } from 'vitest';
import { tokenRuns, type Token } from './tokenRuns';

const token = (content: string, color?: string, dark?: string): Token =>
  ({
    content,
    offset: 0,
    color,
    htmlStyle: dark ? { '--shiki-dark': dark } : undefined,
  }) as Token;

/** The rule of the style sheet a run's last class names. */
function ruleOf(className: string | null): string | null {
  if (className === null) return null;
  const name = className.split(' ').pop()!;
  for (const sheet of document.styleSheets)
    for (const rule of sheet.cssRules)
      if (rule instanceof CSSStyleRule && rule.selectorText === `.${name}`) return rule.cssText;
  return null;
}

describe('tokenRuns', () => {
  it.each([
    ['plain text', [token('int x;')], [[null, 'int x;']]],
    [
      'neighbours of one colouring are one run',
      [token('foo', '#111', '#eee'), token('_bar', '#111', '#eee'), token('(', '#222')],
      [
        ['#111', 'foo_bar'],
        ['#222', '('],
      ],
    ],
    [
      'blanks join the run before them, a leading blank stays plain',
      [token('  ', '#333'), token('return', '#111'), token(' ', '#222'), token('x', '#111')],
      [
        [null, '  '],
        ['#111', 'return x'],
      ],
    ],
    ['empty tokens are left out', [token(''), token('a', '#111')], [['#111', 'a']]],
  ])('%s', (_, tokens, expected) => {
    const runs = tokenRuns(tokens);
    expect(runs.map((run) => run.text)).toEqual(expected.map(([, text]) => text));
    runs.forEach((run, at) => {
      const colour = expected[at][0];
      if (colour === null) expect(run.className).toBeNull();
      else expect(ruleOf(run.className)).toContain(colour);
    });
  });

  it('makes one class per colouring, light and dark, and writes nothing it cannot trust', () => {
    const [a] = tokenRuns([token('a', '#123456', '#abcdef')]);
    const [b] = tokenRuns([token('b', '#123456', '#abcdef')]);
    const [c] = tokenRuns([token('c', '#123456', '#000000')]);
    expect(a.className).toBe(b.className);
    expect(c.className).not.toBe(a.className);
    expect(ruleOf(a.className)).toMatch(
      /--sdm-c: #123456.*--shiki-dark: #abcdef|--shiki-dark: #abcdef.*--sdm-c: #123456/,
    );
    const [odd] = tokenRuns([token('d', 'red}body{display:none')]);
    expect(odd).toEqual({ className: null, text: 'd' });
  });
});
