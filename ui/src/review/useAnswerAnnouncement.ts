// What the conversation says aloud, politely, when the reviewer has answered: once per run of the
// reviewer (a review or a follow-up), when the run ends, naming the newest answer that arrived
// during it by its first words. The messages streaming in are never read out one by one, and the
// answers already there when a review is opened are not announced again.
import { useState } from 'react';
import type { ConversationItem } from './conversation';

type Answer = Extract<ConversationItem, { kind: 'answer' }>;

/** A message to announce; a new id makes it a new announcement even with the same words. */
export interface Announcement {
  id: number;
  text: string;
}

const WORDS = 12;

/** "Reviewer answered: " and the answer's first words as plain text, and its findings. */
export function answerAnnouncement(answer: Answer): string {
  const plain = answer.markdown
    .replace(/```[\s\S]*?(```|$)/g, ' ')
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/[#*`>~|]+/g, ' ')
    // Underscores mark emphasis at the edges of words; inside one (snake_case) they are its own.
    .replace(/(^|\s)_+|_+(?=[\s.,;:!?]|$)/g, '$1')
    .split(/\s+/)
    .filter(Boolean);
  const words = plain.slice(0, WORDS).join(' ') + (plain.length > WORDS ? '…' : '');
  const count = answer.findings.length;
  const findings = count === 0 ? '' : `${count} ${count === 1 ? 'finding' : 'findings'}`;
  const joint = /[.!?…]$/.test(words) ? ' ' : '. ';
  const said = words !== '' && findings !== '' ? words + joint + findings : words + findings;
  return said === '' ? 'Reviewer answered' : `Reviewer answered: ${said}`;
}

interface State {
  generation: number;
  streaming: boolean;
  /** The first entry order not yet accounted for: answers from it on are new. */
  from: number;
  announcement: Announcement | null;
}

function nextOrder(items: readonly ConversationItem[]): number {
  return items.reduce((next, item) => Math.max(next, item.order + 1), 0);
}

function advance(
  state: State,
  items: readonly ConversationItem[],
  streaming: boolean,
  generation: number,
): State {
  // A list read afresh (another review shown, or the same one read again) is not news: only
  // what arrives after it is.
  if (generation !== state.generation) {
    return { ...state, generation, streaming, from: nextOrder(items) };
  }
  if (streaming === state.streaming) return state;
  // A run starts (its first entries may come with it) or ends: at its end, its newest answer is
  // announced.
  if (streaming) return { ...state, streaming };
  const answer = items.findLast(
    (item): item is Answer => item.kind === 'answer' && item.order >= state.from,
  );
  return {
    ...state,
    streaming,
    from: nextOrder(items),
    announcement: answer
      ? { id: (state.announcement?.id ?? 0) + 1, text: answerAnnouncement(answer) }
      : state.announcement,
  };
}

/** The announcement of the reviewer's latest answer; `generation` changes whenever the items
 * are replaced rather than appended to. */
export function useAnswerAnnouncement(
  items: readonly ConversationItem[],
  streaming: boolean,
  generation: number,
): Announcement | null {
  const [state, setState] = useState<State>(() => ({
    generation,
    streaming,
    from: nextOrder(items),
    announcement: null,
  }));
  const next = advance(state, items, streaming, generation);
  if (next !== state) setState(next);
  return next.announcement;
}
