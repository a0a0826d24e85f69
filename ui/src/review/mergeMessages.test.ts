import { describe, expect, it } from 'vitest';
import type { ReviewMessage } from '../api/types';
import { mergeStored, type ShownMessage } from './mergeMessages';

const message = (id: number, content: string, extra: Partial<ShownMessage> = {}): ShownMessage => ({
  id,
  review_id: 7,
  msg_type: 'text',
  content,
  created_at: '',
  ...extra,
});

describe('merging the stored messages with the shown ones', () => {
  it.each<[string, ReviewMessage[], ShownMessage[], string[]]>([
    [
      'streamed ones newer than the read are kept',
      [message(1, 'a'), message(2, 'b')],
      [message(3, 'c')],
      ['a', 'b', 'c'],
    ],
    [
      'streamed ones in the read appear once',
      [message(1, 'a'), message(2, 'b')],
      [message(2, 'b'), message(3, 'c')],
      ['a', 'b', 'c'],
    ],
    [
      'a read again replaces the earlier read',
      [message(1, 'a'), message(2, 'b')],
      [message(1, 'a')],
      ['a', 'b'],
    ],
    [
      'an older message missing from the read stays out',
      [message(5, 'e')],
      [message(4, 'd')],
      ['e'],
    ],
    [
      'the user’s question is kept until the store has it',
      [message(1, 'a')],
      [message(1e12, 'why?', { msg_type: 'user', local: true })],
      ['a', 'why?'],
    ],
    [
      'and then shown once',
      [message(1, 'a'), message(2, 'why?', { msg_type: 'user' })],
      [message(1e12, 'why?', { msg_type: 'user', local: true })],
      ['a', 'why?'],
    ],
    ['nothing stored yet keeps what streamed', [], [message(1, 'a')], ['a']],
  ])('%s', (_, stored, shown, expected) => {
    expect(mergeStored(stored, shown).map((m) => m.content)).toEqual(expected);
  });
});
