import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import { Conversation } from './Conversation';
import type { ConversationItem } from './conversation';
import type { Finding } from '../findings/findings';
import { answerAnnouncement } from './useAnswerAnnouncement';

vi.mock('../markdown/Markdown', () => ({
  Markdown: ({ text }: { text: string }) => <div>{text}</div>,
}));

const answer = (order: number, markdown: string, findings: Finding[] = []) => ({
  kind: 'answer' as const,
  key: `entry-${order}`,
  order,
  markdown,
  findings,
  interactive: true,
});
const tool = (order: number): ConversationItem => ({
  kind: 'tool',
  key: `entry-${order}`,
  order,
  text: 'Read parser.c',
  icon: 'file',
  input: '{}',
  output: null,
  refused: false,
  active: true,
});
const question = (order: number): ConversationItem => ({
  kind: 'user',
  key: `entry-${order}`,
  order,
  text: 'Why?',
});
const leak: Finding = { severity: 'HIGH', title: 'Leak', file: 'a.c', line: 1, description: '' };

function conversation() {
  const view = render(
    <Conversation items={[]} generation={0} starting={false} streaming={false} />,
  );
  const show = (items: ConversationItem[], streaming: boolean, generation = 0) =>
    view.rerender(
      <Conversation items={items} generation={generation} starting={false} streaming={streaming} />,
    );
  const announcer = screen.getByTestId('announcer');
  return { show, announcer, said: () => announcer.textContent };
}

describe('the announcement of an answer', () => {
  it('is made once, when the run ends, with the first words of its newest answer', () => {
    const { show, announcer, said } = conversation();
    const stored = [answer(0, 'An old answer.')];
    show(stored, false, 1);
    expect(announcer).toHaveAttribute('aria-live', 'polite');

    // A follow-up: the question, then the run with its steps and answers as they stream.
    const asked = [...stored, question(1)];
    show(asked, false, 1);
    show([...asked, tool(2)], true, 1);
    show([...asked, tool(2), answer(3, 'Looking at the parser first.')], true, 1);
    const streamed = [
      ...asked,
      tool(2),
      answer(3, 'Looking.'),
      answer(4, 'The **loop** reads past'),
    ];
    show(streamed, true, 1);
    expect(said()).toBe('');

    show(
      [...asked, answer(3, 'Looking.'), answer(4, 'The **loop** reads past the end.', [leak])],
      false,
      1,
    );
    expect(said()).toBe('Reviewer answered: The loop reads past the end. 1 finding');
    const node = announcer.firstChild;
    // Drawing the finished conversation again says nothing new.
    show(
      [...asked, answer(3, 'Looking.'), answer(4, 'The **loop** reads past the end.', [leak])],
      false,
      1,
    );
    expect(announcer.childNodes).toHaveLength(1);
    expect(announcer.firstChild).toBe(node);
  });

  it('is not made for the answers of a review opened, nor for a run that answered nothing', () => {
    const { show, said } = conversation();
    show([answer(0, 'First review.')], false, 1);
    show([answer(0, 'First review.'), tool(1)], true, 1);
    // Another review is chosen while this one runs: the list is emptied, then read, and only
    // then is the other review known to have ended.
    show([], true, 2);
    show([answer(0, 'Second review, finished long ago.')], true, 3);
    show([answer(0, 'Second review, finished long ago.')], false, 3);
    expect(said()).toBe('');
    // A run stopped before it answered.
    show([answer(0, 'Second review, finished long ago.'), question(1)], true, 3);
    show([answer(0, 'Second review, finished long ago.'), question(1)], false, 3);
    expect(said()).toBe('');
  });

  it('counts the answer that arrived with the first message of its run', () => {
    const { show, announcer, said } = conversation();
    show([question(0)], false, 1);
    show([question(0), answer(1, 'Yes.')], true, 1);
    show([question(0), answer(1, 'Yes.')], false, 1);
    expect(said()).toBe('Reviewer answered: Yes.');
    const first = announcer.firstChild;
    // The same words again for the next run are a new announcement.
    show([question(0), answer(1, 'Yes.'), question(2), answer(3, 'Yes.')], true, 1);
    show([question(0), answer(1, 'Yes.'), question(2), answer(3, 'Yes.')], false, 1);
    expect(said()).toBe('Reviewer answered: Yes.');
    expect(announcer.firstChild).not.toBe(first);
  });
});

describe('answerAnnouncement', () => {
  it.each([
    [
      '## Summary\n\nThe `parse` call leaks.',
      [],
      'Reviewer answered: Summary The parse call leaks.',
    ],
    [
      'The _parse_header_ call in `read_all` leaks.',
      [],
      'Reviewer answered: The parse_header call in read_all leaks.',
    ],
    [
      'one two three four five six seven eight nine ten eleven twelve thirteen',
      [],
      'Reviewer answered: one two three four five six seven eight nine ten eleven twelve…',
    ],
    [
      'See [the docs](https://x.test) and\n```c\nint x;\n```\ndone',
      [],
      'Reviewer answered: See the docs and done',
    ],
    ['', [leak, leak], 'Reviewer answered: 2 findings'],
    ['Two problems', [leak, leak], 'Reviewer answered: Two problems. 2 findings'],
    ['', [], 'Reviewer answered'],
  ])('says %j with findings %j as %j', (markdown, findings, expected) => {
    expect(answerAnnouncement(answer(0, markdown, findings))).toBe(expected);
  });
});
