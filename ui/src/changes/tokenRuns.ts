// A coloured line's text as runs of the same colours, each colouring one class of a style sheet
// the page makes as it meets them: thousands of tokens share a few dozen colourings, and an
// element styled by classes alone costs the browser less to style than one with its own
// inline style. Neighbouring tokens of the same colouring are one run, and blank ones join the
// run before them (a colour does not show on spaces).
import type { LineTokens } from './colourQueue';

export type Token = LineTokens[number][number];

export interface Run {
  /** The run's classes, or null for text in the line's own colour. */
  className: string | null;
  text: string;
}

/** The colour a token class shows: its light colour, or in the dark palette its dark one. */
const TOKEN_COLOUR =
  'text-[var(--sdm-c,inherit)] dark:text-[var(--shiki-dark,var(--sdm-c,inherit))]';

/** The class of each token met (null: its own colour), and of each colouring. */
const classOfToken = new WeakMap<Token, string | null>();
const classOf = new Map<string, string | null>();
let sheet: CSSStyleSheet | null = null;

/** The declarations a token's colouring sets (as its inline style did), in a stable order. */
function declarations(token: Token): string {
  const style = new Map<string, string>();
  if (token.color) style.set('--sdm-c', token.color);
  for (const [name, value] of Object.entries(token.htmlStyle ?? {}))
    if (name === 'color') style.set('--sdm-c', value);
    else if (name !== 'background-color') style.set(name, value);
  return [...style]
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([name, value]) => `${name}:${value}`)
    .join(';');
}

/** Only what a highlighter gives is written into the sheet: a name and a value of colour. */
const SAFE = /^[-\w]+:[-#\w.,%() ]+(;[-\w]+:[-#\w.,%() ]+)*$/;

function classOfColouring(body: string): string | null {
  if (body === '' || !SAFE.test(body)) return null;
  const name = `tk${classOf.size}`;
  if (!sheet && typeof document !== 'undefined') {
    const element = document.createElement('style');
    element.dataset.tokenColours = '';
    document.head.append(element);
    sheet = element.sheet;
  }
  sheet?.insertRule(`.${name}{${body}}`, sheet.cssRules.length);
  return `${TOKEN_COLOUR} ${name}`;
}

function classFor(token: Token): string | null {
  let className = classOfToken.get(token);
  if (className !== undefined) return className;
  const body = declarations(token);
  className = classOf.get(body);
  if (className === undefined) {
    className = classOfColouring(body);
    classOf.set(body, className);
  }
  classOfToken.set(token, className);
  return className;
}

export function tokenRuns(tokens: readonly Token[]): Run[] {
  const runs: Run[] = [];
  for (const token of tokens) {
    if (token.content === '') continue;
    const last = runs[runs.length - 1];
    const blank = token.content.trim() === '';
    const className = blank ? (last?.className ?? null) : classFor(token);
    if (last && last.className === className) last.text += token.content;
    else runs.push({ className, text: token.content });
  }
  return runs;
}
