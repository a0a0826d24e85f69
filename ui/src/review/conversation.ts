// Turns the review's entries into what the conversation draws. While the
// reviewer works every entry is shown as it came (live presentation); once
// the review has ended the reasoning and tool calls fold into one summary
// block and the answers lose their findings block (finished presentation).

import { parseFindingsLenient, stripFindings, type Finding } from '../findings/findings';
import { toolIcon, toolSummary, type ToolIcon } from './toolSummary';

export interface Entry {
  msg_type: string;
  content: string;
}

/**
 * One thing the conversation draws. `order` is the position of the entry it comes from, counted
 * from the first entry of the review's first read (older entries read later count below it), and
 * SUMMARY_ORDER for the summary that opens a finished review: items keep their place and their key
 * across presentations and as older entries are read.
 */
export type ConversationItem =
  | {
      kind: 'reasoning';
      key: string;
      order: number;
      text: string;
      streaming: boolean;
      summary: boolean;
    }
  | { kind: 'tool'; key: string; order: number; text: string; icon: ToolIcon; active: boolean }
  | {
      kind: 'answer';
      key: string;
      order: number;
      markdown: string;
      findings: Finding[];
      interactive: boolean;
    }
  | { kind: 'user'; key: string; order: number; text: string };

/** The order of the summary reasoning block, before every entry. */
export const SUMMARY_ORDER = Number.MIN_SAFE_INTEGER;

const RENDERED_TYPES = new Set(['text', 'thinking', 'tool_use', 'tool_result', 'user']);

/** A long tool result carrying a Markdown heading is kept in a finished review. */
const LONG_RESULT = 200;

export function isFinished(streaming: boolean, entries: readonly Entry[]): boolean {
  return !streaming && entries.length > 0;
}

// What an entry yields is worked out once per entry: entries are never changed once made, and
// the conversation is rebuilt on every streamed message, so without this each message would
// parse the findings of every earlier answer again.
interface Derived {
  findings?: Finding[];
  stripped?: string;
  summary?: string | null;
}
const derivedOf = new WeakMap<Entry, Derived>();

function derived(entry: Entry): Derived {
  let found = derivedOf.get(entry);
  if (!found) {
    found = {};
    derivedOf.set(entry, found);
  }
  return found;
}

function findingsOf(entry: Entry): Finding[] {
  const cache = derived(entry);
  return (cache.findings ??= parseFindingsLenient(entry.content));
}

function strippedOf(entry: Entry): string {
  const cache = derived(entry);
  return (cache.stripped ??= stripFindings(entry.content));
}

function summaryOf(entry: Entry): string | null {
  const cache = derived(entry);
  if (cache.summary === undefined) cache.summary = toolSummary(entry.content);
  return cache.summary;
}

function toolText(entry: Entry): string {
  return summaryOf(entry) ?? entry.content;
}

function characters(text: string): number {
  return Array.from(text).length;
}

function answer(order: number, entry: Entry, finished: boolean): ConversationItem | null {
  const markdown = finished ? strippedOf(entry) : entry.content;
  const findings = findingsOf(entry);
  if (markdown === '' && findings.length === 0) return null;
  return {
    kind: 'answer',
    key: `entry-${order}`,
    order,
    markdown,
    findings,
    interactive: finished,
  };
}

/** The text of the one reasoning block that opens a finished review. */
export function reasoningSummary(entries: readonly Entry[]): string {
  const parts: string[] = [];
  for (const entry of entries) {
    if (entry.msg_type === 'thinking') parts.push(entry.content);
    else if (entry.msg_type === 'tool_use') {
      const summary = summaryOf(entry);
      parts.push(summary === null ? entry.content : `Used ${summary}`);
    }
  }
  return parts.join('\n\n');
}

function finishedItems(
  entries: readonly Entry[],
  base: number,
  complete: boolean,
): ConversationItem[] {
  const items: ConversationItem[] = [];
  // The summary opens the whole review: it is made once every entry has been read (it is drawn
  // only when the user has scrolled up to the first entry, which reads them all).
  const summary = complete ? reasoningSummary(entries) : '';
  if (summary !== '') {
    items.push({
      kind: 'reasoning',
      key: 'summary',
      order: SUMMARY_ORDER,
      text: summary,
      streaming: false,
      summary: true,
    });
  }
  entries.forEach((entry, index) => {
    const order = base + index;
    const key = `entry-${order}`;
    if (entry.msg_type === 'text') {
      const item = answer(order, entry, true);
      if (item) items.push(item);
    } else if (entry.msg_type === 'user') {
      items.push({ kind: 'user', key, order, text: entry.content });
    } else if (
      entry.msg_type === 'tool_result' &&
      characters(entry.content) > LONG_RESULT &&
      entry.content.includes('##')
    ) {
      items.push({
        kind: 'answer',
        key,
        order,
        markdown: entry.content,
        findings: [],
        interactive: true,
      });
    }
  });
  return items;
}

function liveItems(entries: readonly Entry[], base: number): ConversationItem[] {
  const shown = entries
    .map((entry, index) => ({ entry, index }))
    .filter(({ entry }) => RENDERED_TYPES.has(entry.msg_type));
  // A tool row stays active until an answer or another tool call follows it.
  let lastStep = -1;
  shown.forEach(({ entry }, position) => {
    if (entry.msg_type === 'text' || entry.msg_type === 'tool_use') lastStep = position;
  });
  const items: ConversationItem[] = [];
  shown.forEach(({ entry, index }, position) => {
    const order = base + index;
    const key = `entry-${order}`;
    switch (entry.msg_type) {
      case 'text': {
        const item = answer(order, entry, false);
        if (item) items.push(item);
        break;
      }
      case 'user':
        items.push({ kind: 'user', key, order, text: entry.content });
        break;
      case 'thinking':
        items.push({
          kind: 'reasoning',
          key,
          order,
          text: entry.content,
          streaming: position === shown.length - 1,
          summary: false,
        });
        break;
      case 'tool_use': {
        const text = toolText(entry);
        items.push({
          kind: 'tool',
          key,
          order,
          text,
          icon: toolIcon(text),
          active: position === lastStep,
        });
        break;
      }
      // A tool's result is not drawn while the reviewer works.
    }
  });
  return items;
}

/**
 * The items the conversation draws for these entries. `base` is the order of the first entry;
 * `complete` says whether the entries start at the review's first one (older ones may not have
 * been read yet).
 */
export function buildConversation(
  entries: readonly Entry[],
  finished: boolean,
  base = 0,
  complete = true,
): ConversationItem[] {
  return finished ? finishedItems(entries, base, complete) : liveItems(entries, base);
}
