// Syntax colours for the Changes view's files, made while the page is idle and a few lines at a
// time, so that drawing and scrolling never wait for them. The highlighter is the one the
// conversation's code blocks use: it carries its grammar's state from a text to a longer text
// that starts with it, so each step colours only the lines added since the last one. Files
// are coloured one after the other, in the order they were asked for; a file no longer wanted
// (scrolled far away) is dropped from the queue.
import { code, type HighlightOptions, type HighlightResult } from '@streamdown/code';
import { CODE_THEMES } from '../markdown/codeThemes';

export type LineTokens = HighlightResult['tokens'];

/** Called with the colours of the file's first lines so far, then with all (`complete`). */
export type ColourListener = (tokens: LineTokens, complete: boolean) => void;

interface Job {
  text: string;
  /** Where each line starts in `text`, and past its end. */
  starts: number[];
  language: string;
  done: number;
  tokens: LineTokens;
  listener: ColourListener;
  cancelled: boolean;
  waiting: boolean;
}

interface Deadline {
  timeRemaining: () => number;
}

const queue: Job[] = [];
let scheduled = false;
/** What a line costs to colour, in ms, as last seen: the size of the next step. */
let msPerLine = 0.05;
/** A step is not started with less time than this left in the idle period. */
const LEAST_MS = 1.5;
/** Without idle callbacks, the work done after each frame. */
const FALLBACK_SLICE_MS = 5;

// Colours of files read whole, for a file drawn again: by language and text, at most
// KEPT_LINES lines in all, the least recently used dropped first.
const KEPT_LINES = 12000;
const kept = new Map<string, LineTokens>();
let keptLines = 0;

const keyOf = (language: string, text: string) => `${language}\n${text}`;

/** The colours of a text coloured before, if still kept. */
export function keptColours(language: string, text: string): LineTokens | null {
  const key = keyOf(language, text);
  const tokens = kept.get(key);
  if (!tokens) return null;
  kept.delete(key);
  kept.set(key, tokens);
  return tokens;
}

function keep(language: string, text: string, tokens: LineTokens) {
  const key = keyOf(language, text);
  if (kept.has(key) || tokens.length > KEPT_LINES) return;
  kept.set(key, tokens);
  keptLines += tokens.length;
  for (const [oldest, old] of kept) {
    if (keptLines <= KEPT_LINES) break;
    kept.delete(oldest);
    keptLines -= old.length;
  }
}

function schedule() {
  if (scheduled || queue.length === 0) return;
  scheduled = true;
  const run = (deadline: Deadline) => {
    scheduled = false;
    work(deadline);
  };
  if (typeof requestIdleCallback === 'function') {
    requestIdleCallback(run);
  } else {
    // Right after a frame is made, a short slice: what is left of the frame is idle enough.
    const slice = () => {
      const end = performance.now() + FALLBACK_SLICE_MS;
      run({ timeRemaining: () => Math.max(0, end - performance.now()) });
    };
    if (typeof requestAnimationFrame === 'function')
      requestAnimationFrame(() => setTimeout(slice, 0));
    else setTimeout(slice, 0);
  }
}

/** Colours the next lines of the first job while the idle period lasts. */
function work(deadline: Deadline) {
  const job = queue[0];
  if (!job) return;
  if (job.waiting) return; // its step's answer will go on
  const left = deadline.timeRemaining();
  if (left < LEAST_MS) {
    schedule();
    return;
  }
  const lineCount = job.starts.length - 1;
  const step = Math.max(4, Math.floor((left * 0.6) / msPerLine));
  const end = Math.min(lineCount, job.done + step);
  const whole = end === lineCount;
  // A step's text ends with its last line's line feed, so the grammar's state after it is kept
  // for the next step; the last step is the whole text, which the highlighter also keeps.
  const text = whole ? job.text : job.text.slice(0, job.starts[end]);
  const started = performance.now();
  job.waiting = true;
  const answer = (result: HighlightResult) => {
    job.waiting = false;
    if (job.cancelled) {
      if (deadline.timeRemaining() >= LEAST_MS) work(deadline);
      else schedule();
      return;
    }
    const lines = end - job.done;
    if (lines > 0) msPerLine = Math.max(0.005, (performance.now() - started) / lines);
    job.tokens = result.tokens.slice(0, end);
    job.done = end;
    if (whole) {
      queue.shift();
      keep(job.language, job.text, job.tokens);
      job.listener(job.tokens, true);
    } else if (deadline.timeRemaining() < LEAST_MS) {
      // The colours so far are shown once per idle period, not after each step.
      job.listener(job.tokens, false);
    }
    if (deadline.timeRemaining() >= LEAST_MS) work(deadline);
    else schedule();
  };
  const ready = code.highlight(
    {
      code: text,
      language: job.language as HighlightOptions['language'],
      themes: CODE_THEMES,
      isIncomplete: !whole,
    },
    answer,
  );
  if (ready) answer(ready);
}

/**
 * Colours `lines` (a file's, in order) in the idle time to come; `listener` gets the colours
 * of its first lines as they are made. Returns what stops it.
 */
export function colourLater(
  lines: readonly string[],
  language: string,
  listener: ColourListener,
): () => void {
  const starts = [0];
  for (const line of lines) starts.push(starts[starts.length - 1] + line.length + 1);
  const job: Job = {
    text: lines.join('\n'),
    starts,
    language,
    done: 0,
    tokens: [],
    listener,
    cancelled: false,
    waiting: false,
  };
  const known = keptColours(language, job.text);
  if (known) {
    listener(known, true);
    return () => {};
  }
  queue.push(job);
  schedule();
  return () => {
    job.cancelled = true;
    const at = queue.indexOf(job);
    if (at >= 0) queue.splice(at, 1);
    // A step under way finds it cancelled when it answers; the next job waits for its turn.
    if (!job.waiting) schedule();
  };
}
