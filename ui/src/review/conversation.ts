// Turns the review's entries into what the conversation draws. While the
// reviewer works every entry is shown as it came (live presentation); once
// the review has ended the reasoning and tool calls fold into one summary
// block and the answers lose their findings block (finished presentation).

import {
  parseFindingsLenient,
  parseFindingsStrict,
  stripFindings,
  type Finding,
} from '../findings/findings';
import { refusalText, toolIcon, toolSummary, type ToolIcon } from './toolSummary';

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
  | {
      kind: 'tool';
      key: string;
      order: number;
      text: string;
      icon: ToolIcon;
      active: boolean;
      /** The call's input as the reviewer sent it, and the tool's answer once it came. */
      input: string;
      output: string | null;
      refused: boolean;
    }
  | { kind: 'steps'; key: string; order: number; steps: Step[]; durationMs: number | null }
  | {
      kind: 'answer';
      key: string;
      order: number;
      markdown: string;
      findings: Finding[];
      interactive: boolean;
      /** The answer ended with a findings block that holds none. */
      noFindings?: boolean;
    }
  | { kind: 'user'; key: string; order: number; text: string };

/** One step of a finished review's work: a piece of reasoning or a tool call with its answer. */
export type Step =
  | { kind: 'thinking'; text: string }
  | {
      kind: 'tool';
      text: string;
      icon: ToolIcon;
      input: string;
      output: string | null;
      refused: boolean;
    };

/** What the conversation needs to know of the review beyond its entries. */
export interface RunFacts {
  /** How long the review's run took, as the reviewer reported it. */
  durationMs?: number | null;
  /** The calls the reviewer was refused, each as "Tool: what it asked for". */
  refusedCalls?: readonly string[];
}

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
  const item: ConversationItem = {
    kind: 'answer',
    key: `entry-${order}`,
    order,
    markdown,
    findings,
    interactive: finished,
  };
  if (finished && findings.length === 0 && parseFindingsStrict(entry.content) !== null)
    item.noFindings = true;
  return item;
}

/** The input of a "tool_use" entry, pretty-printed; the raw content when it is not JSON. */
function toolInput(entry: Entry): string {
  try {
    const parsed = JSON.parse(entry.content) as { input?: unknown };
    if (parsed && typeof parsed === 'object' && 'input' in parsed)
      return JSON.stringify(parsed.input, null, 2);
  } catch {
    // shown as it came
  }
  return entry.content;
}

/**
 * The answers of the tool calls: a "tool_result" answers the oldest call still without one.
 * Maps the index of each "tool_use" entry to its answer's text.
 */
function toolOutputs(entries: readonly Entry[]): Map<number, string> {
  const waiting: number[] = [];
  const outputs = new Map<number, string>();
  entries.forEach((entry, index) => {
    if (entry.msg_type === 'tool_use') waiting.push(index);
    else if (entry.msg_type === 'tool_result') {
      const call = waiting.shift();
      if (call !== undefined) outputs.set(call, entry.content);
    }
  });
  return outputs;
}

function isRefused(entry: Entry, refused: ReadonlySet<string>): boolean {
  if (refused.size === 0) return false;
  const described = refusalText(entry.content);
  return described !== null && refused.has(described);
}

/** The steps of a finished review's work, in order. */
export function workSteps(entries: readonly Entry[], refusedCalls: readonly string[] = []): Step[] {
  const outputs = toolOutputs(entries);
  const refused = new Set(refusedCalls);
  const steps: Step[] = [];
  entries.forEach((entry, index) => {
    if (entry.msg_type === 'thinking') steps.push({ kind: 'thinking', text: entry.content });
    else if (entry.msg_type === 'tool_use') {
      const text = toolText(entry);
      steps.push({
        kind: 'tool',
        text,
        icon: toolIcon(text),
        input: toolInput(entry),
        output: outputs.get(index) ?? null,
        refused: isRefused(entry, refused),
      });
    }
  });
  return steps;
}

function finishedItems(
  entries: readonly Entry[],
  base: number,
  complete: boolean,
  facts: RunFacts,
): ConversationItem[] {
  const items: ConversationItem[] = [];
  // The summary opens the whole review: it is made once every entry has been read (it is drawn
  // only when the user has scrolled up to the first entry, which reads them all).
  const steps = complete ? workSteps(entries, facts.refusedCalls) : [];
  if (steps.length > 0) {
    items.push({
      kind: 'steps',
      key: 'summary',
      order: SUMMARY_ORDER,
      steps,
      durationMs: facts.durationMs ?? null,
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

function liveItems(entries: readonly Entry[], base: number, facts: RunFacts): ConversationItem[] {
  const outputs = toolOutputs(entries);
  const refused = new Set(facts.refusedCalls ?? []);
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
          input: toolInput(entry),
          output: outputs.get(index) ?? null,
          refused: isRefused(entry, refused),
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
  facts: RunFacts = {},
): ConversationItem[] {
  return finished ? finishedItems(entries, base, complete, facts) : liveItems(entries, base, facts);
}
