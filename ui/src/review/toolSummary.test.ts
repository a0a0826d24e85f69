import { describe, expect, it } from 'vitest';
import { toolIcon, toolSummary } from './toolSummary';

const use = (tool: unknown, input?: unknown) =>
  JSON.stringify(input === undefined ? { tool } : { input, tool });
const longCommand = 'x'.repeat(200);

describe('tool summary', () => {
  it.each([
    ['Read with a path', use('Read', { file_path: 'src/main.c' }), 'Read src/main.c'],
    ['Read without file_path', use('Read', { path: 'a.txt' }), 'Read file'],
    ['Glob', use('Glob', { pattern: '**/*.ts' }), 'Glob **/*.ts'],
    ['Glob without pattern', use('Glob', {}), 'Glob '],
    [
      'Grep with pattern and path',
      use('Grep', { pattern: 'TODO', path: 'src' }),
      'Grep "TODO" in src',
    ],
    ['Grep path without pattern', use('Grep', { path: 'src' }), 'Grep  in src'],
    ['Grep pattern without path', use('Grep', { pattern: 'TODO' }), 'Grep "TODO"'],
    ['Bash', use('Bash', { command: 'git diff main' }), '$ git diff main'],
    ['Bash of 200 characters', use('Bash', { command: longCommand }), `$ ${'x'.repeat(80)}`],
    ['Bash without a text command', use('Bash', { command: ['ls'] }), '$ ...'],
    ['Agent', use('Agent', { description: 'Check tests' }), 'Agent Check tests'],
    ['unknown tool', use('WebSearch', { query: 'x' }), 'WebSearch'],
    ['unknown tool with null input', use('unknown', null), 'unknown'],
    ['non-JSON content', 'not json {', null],
    ['JSON that is not an object', '[1,2]', null],
    ['named tool with null input', use('Read', null), null],
    ['named tool with no input', use('Bash'), null],
  ])('%s', (_name, content, expected) => {
    expect(toolSummary(content)).toBe(expected);
  });

  it('cuts a long command by characters, never inside one', () => {
    const summary = toolSummary(use('Bash', { command: '😀'.repeat(100) }))!;
    expect(Array.from(summary.slice(2))).toHaveLength(80);
    expect(summary.endsWith('😀')).toBe(true);
  });
});

describe('tool icon', () => {
  it.each([
    ['Read src/a.c', 'file'],
    ['Glob *.c', 'folder-search'],
    ['Grep "x"', 'search'],
    ['$ ls', 'terminal'],
    ['Agent review', 'bot'],
    ['WebSearch', 'terminal'],
  ])('%s -> %s', (summary, icon) => {
    expect(toolIcon(summary)).toBe(icon);
  });
});
