import { describe, expect, it, vi } from 'vitest';
import { code, type HighlightOptions, type HighlightResult } from '@streamdown/code';
import { CODE_THEMES } from '../markdown/codeThemes';
import { colourLater, keptColours, type LineTokens } from './colourQueue';

// A C file whose block comments and strings run across many lines: a colouring cut in steps
// must carry the grammar's state from one step to the next to colour them as a whole file.
function sourceLines(seed: number, count: number): string[] {
  const lines: string[] = [];
  for (let i = 0; lines.length < count; i++) {
    lines.push(`/* note ${seed}.${i} starts`);
    for (let k = 0; k < 37; k++) lines.push(`   still inside ${k} "quote" int x = ${k};`);
    lines.push('*/');
    for (let k = 0; k < 23; k++) lines.push(`int value_${seed}_${i}_${k} = compute(${k}, "text");`);
  }
  return lines.slice(0, count);
}

const shown = (tokens: LineTokens) =>
  tokens.map((line) =>
    line.map((token) => `${token.content}|${token.htmlStyle?.color ?? token.color}`),
  );

function wholeAtOnce(lines: string[]): Promise<LineTokens> {
  return new Promise((done) => {
    const ready = code.highlight(
      {
        code: lines.join('\n'),
        language: 'c' as HighlightOptions['language'],
        themes: CODE_THEMES,
        isIncomplete: true,
      },
      (result: HighlightResult) => done(result.tokens),
    );
    if (ready) done(ready.tokens);
  });
}

function colourAll(lines: string[], seen: LineTokens[] = []): Promise<LineTokens> {
  return new Promise((done) => {
    colourLater(lines, 'c', (tokens, complete) => {
      seen.push(tokens);
      if (complete) done(tokens);
    });
  });
}

describe('colourLater', () => {
  it('colours a file in steps exactly as the whole file at once, its first lines first', async () => {
    const lines = sourceLines(1, 1500);
    const expected = await wholeAtOnce(lines);
    const steps = vi.spyOn(code, 'highlight');
    const seen: LineTokens[] = [];
    const tokens = await colourAll(lines, seen);
    expect(steps.mock.calls.length).toBeGreaterThan(1);
    steps.mockRestore();
    expect(tokens).toHaveLength(1500);
    expect(shown(tokens)).toEqual(shown(expected));
    // Each delivery holds more lines than the last, the lines of the last one unchanged (the
    // same objects, so that they are not drawn again); the last holds them all.
    expect(seen.length).toBeGreaterThan(1);
    for (let at = 1; at < seen.length; at++) {
      expect(seen[at].length).toBeGreaterThan(seen[at - 1].length);
      expect(seen[at - 1].every((line, row) => seen[at][row] === line)).toBe(true);
    }
    expect(seen.at(-1)).toHaveLength(1500);
    // A file coloured whole is kept for when it is drawn again.
    expect(keptColours('c', lines.join('\n'))).toBe(tokens);
  });

  it('drops a file no longer wanted and goes on with the next', async () => {
    const dropped = vi.fn();
    const stop = colourLater(sourceLines(2, 400), 'c', dropped);
    stop();
    const next = await colourAll(sourceLines(3, 120));
    expect(next).toHaveLength(120);
    expect(dropped).not.toHaveBeenCalled();
  });
});
