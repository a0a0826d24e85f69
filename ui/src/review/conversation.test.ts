import { describe, expect, it } from 'vitest';
import { buildConversation, isFinished, SUMMARY_ORDER, type Entry } from './conversation';

const e = (msg_type: string, content: string): Entry => ({ msg_type, content });
const tool = (name: string, input: object) => e('tool_use', JSON.stringify({ input, tool: name }));
const findingsBlock = '```findings\nHIGH\nLeak\nsrc/a.c:4\nMemory is never freed.\n```';

describe('finished conversation', () => {
  it('folds two thinking and three tool calls into one summary of five steps, each call with its answer', () => {
    const entries = [
      e('thinking', 'Let me look at the diff.'),
      tool('Read', { file_path: 'src/a.c' }),
      e('tool_result', 'int main() {}'),
      tool('Grep', { pattern: 'malloc', path: 'src' }),
      e('thinking', 'The allocation leaks.'),
      e('tool_use', 'garbage'),
      e('text', `## Review\nLooks mostly fine.\n\n${findingsBlock}`),
    ];
    const items = buildConversation(entries, true, 0, true, {
      durationMs: 19_000,
      refusedCalls: ['Grep: malloc'],
    });
    const call = (text: string, input: string, output: string | null, refused = false) => ({
      kind: 'tool',
      text,
      icon: expect.any(String),
      input,
      output,
      refused,
    });
    expect(items[0]).toEqual({
      kind: 'steps',
      key: 'summary',
      order: SUMMARY_ORDER,
      durationMs: 19_000,
      steps: [
        { kind: 'thinking', text: 'Let me look at the diff.' },
        call('Read src/a.c', '{\n  "file_path": "src/a.c"\n}', 'int main() {}'),
        call('Grep "malloc" in src', '{\n  "pattern": "malloc",\n  "path": "src"\n}', null, true),
        { kind: 'thinking', text: 'The allocation leaks.' },
        call('garbage', 'garbage', null),
      ],
    });
    expect(items.slice(1)).toEqual([
      {
        kind: 'answer',
        key: 'entry-6',
        order: 6,
        markdown: '## Review\nLooks mostly fine.',
        findings: [expect.objectContaining({ title: 'Leak', line: 4 })],
        interactive: true,
      },
    ]);
  });

  it.each([
    ['150 characters with ##', `## Heading\n${'a'.repeat(139)}`, false],
    ['300 characters with ##', `## Heading\n${'a'.repeat(289)}`, true],
    ['300 characters without ##', 'a'.repeat(300), false],
    ['201 characters with ##', `##${'a'.repeat(199)}`, true],
    ['200 characters with ##', `##${'a'.repeat(198)}`, false],
  ])('shows a tool result of %s: %s', (_name, content, shown) => {
    const items = buildConversation([e('tool_result', content), e('text', 'Done.')], true);
    expect(items.some((item) => item.kind === 'answer' && item.markdown === content)).toBe(shown);
  });

  it('draws nothing for an answer that is only an empty findings block, and keeps user questions in place', () => {
    const items = buildConversation(
      [e('text', '```findings\n```'), e('user', 'Why?'), e('text', 'Because.'), e('system', 'x')],
      true,
    );
    expect(items).toEqual([
      { kind: 'user', key: 'entry-1', order: 1, text: 'Why?' },
      {
        kind: 'answer',
        key: 'entry-2',
        order: 2,
        markdown: 'Because.',
        findings: [],
        interactive: true,
      },
    ]);
  });

  it('shows only the findings panel for an answer that is a whole findings block', () => {
    const [item] = buildConversation([e('text', findingsBlock)], true);
    expect(item).toMatchObject({ kind: 'answer', markdown: '', interactive: true });
    expect(item.kind === 'answer' && item.findings).toHaveLength(1);
  });
});

describe('a review read in pages', () => {
  const entries = [
    e('thinking', 'Reading.'),
    e('text', 'First answer'),
    e('user', 'Why?'),
    e('text', 'Second answer'),
  ];
  const keys = (items: ReturnType<typeof buildConversation>) =>
    items.map((item) => [item.key, item.order]);

  it('keeps the keys and orders of entries when older ones are put in front', () => {
    const newest = buildConversation(entries.slice(2), true, 0, false);
    const whole = buildConversation(entries, true, -2, true);
    expect(keys(newest)).toEqual([
      ['entry-0', 0],
      ['entry-1', 1],
    ]);
    expect(keys(whole)).toEqual([
      ['summary', SUMMARY_ORDER],
      ['entry--1', -1],
      ['entry-0', 0],
      ['entry-1', 1],
    ]);
    expect(keys(buildConversation(entries, false, -2, true))).toEqual([
      ['entry--2', -2],
      ['entry--1', -1],
      ['entry-0', 0],
      ['entry-1', 1],
    ]);
  });

  it('opens a finished review with the summary only once its first entry has been read', () => {
    expect(buildConversation(entries, true, 0, false).map((item) => item.kind)).toEqual([
      'answer',
      'user',
      'answer',
    ]);
  });
});

describe('live conversation', () => {
  it('shows every entry as it came, with the raw findings block and read-only findings', () => {
    const answer = `Summary so far.\n\n${findingsBlock}`;
    const items = buildConversation(
      [
        e('thinking', 'Hmm'),
        tool('Read', { file_path: 'a.c' }),
        e('tool_result', 'body'),
        e('text', answer),
      ],
      false,
    );
    expect(items).toEqual([
      {
        kind: 'reasoning',
        key: 'entry-0',
        order: 0,
        text: 'Hmm',
        streaming: false,
        summary: false,
      },
      {
        kind: 'tool',
        key: 'entry-1',
        order: 1,
        text: 'Read a.c',
        icon: 'file',
        active: false,
        input: '{\n  "file_path": "a.c"\n}',
        output: 'body',
        refused: false,
      },
      {
        kind: 'answer',
        key: 'entry-3',
        order: 3,
        markdown: answer,
        findings: [expect.objectContaining({ title: 'Leak' })],
        interactive: false,
      },
    ]);
  });

  it.each([
    ['the last entry', [tool('Bash', { command: 'ls' })], true],
    ['followed by its result', [tool('Bash', { command: 'ls' }), e('tool_result', 'a')], true],
    ['followed by thinking', [tool('Bash', { command: 'ls' }), e('thinking', 'so')], true],
    [
      'followed by another tool',
      [tool('Bash', { command: 'ls' }), tool('Glob', { pattern: '*' })],
      false,
    ],
    ['followed by an answer', [tool('Bash', { command: 'ls' }), e('text', 'ok')], false],
  ])('a tool row is active when it is %s: %s', (_name, entries, active) => {
    const [first] = buildConversation(entries, false);
    expect(first).toMatchObject({ kind: 'tool', text: '$ ls', active });
  });

  it('counts a reasoning block as streaming only while it is the last entry shown', () => {
    const thinking = e('thinking', 'Working');
    expect(buildConversation([thinking], false)[0]).toMatchObject({ streaming: true });
    expect(buildConversation([thinking, e('unknown', 'x')], false)[0]).toMatchObject({
      streaming: true,
    });
    expect(buildConversation([thinking, e('tool_result', 'r')], false)[0]).toMatchObject({
      streaming: false,
    });
  });

  it('is finished only when not streaming and something is loaded', () => {
    expect(isFinished(false, [e('text', 'a')])).toBe(true);
    expect(isFinished(true, [e('text', 'a')])).toBe(false);
    expect(isFinished(false, [])).toBe(false);
  });
});
