// The lines of one changed file, unified or side by side: each line's numbers (a button that
// chooses the line, named for a screen reader by its number and change kind), its change
// sign and its coloured text; the collapsed unchanged runs; the findings under their lines;
// and, under the lines chosen, what can be done with them.
import { Fragment, useMemo, type KeyboardEvent, type ReactNode } from 'react';
import { MessageSquarePlus, MessagesSquare } from 'lucide-react';
import { cn } from '../lib/cn';
import type { Finding } from '../findings/findings';
import { lineName, nextRead, type DiffLine, type Gap, type Row } from './diffModel';
import type { LineTokens } from './useHighlight';

const KIND_BACKGROUND = {
  added: 'bg-emerald-500/10 dark:bg-emerald-400/10',
  removed: 'bg-red-500/10 dark:bg-red-400/10',
  context: '',
} as const;
const KIND_SIGN = {
  added: { sign: '+', className: 'text-emerald-800 dark:text-emerald-300' },
  removed: { sign: '-', className: 'text-red-800 dark:text-red-300' },
  context: { sign: ' ', className: '' },
} as const;

export interface DiffLinesProps {
  path: string;
  rows: Row[];
  tokens: LineTokens | null;
  sideBySide: boolean;
  /** The rows chosen (inclusive), or null. */
  chosen: { from: number; to: number } | null;
  /** The row whose number holds the file's tab stop. */
  active: number;
  onChoose: (row: number, extend: boolean) => void;
  onClearChoice: () => void;
  onReadGap: (key: number, gap: Gap) => void;
  findingsAt: (line: number) => Finding[] | undefined;
  renderFinding: (finding: Finding) => ReactNode;
  onAsk: () => void;
  /** Null when no chosen line is on the new side (nothing a comment can go on). */
  onComment: (() => void) | null;
}

function Code({ text, tokens }: { text: string; tokens: LineTokens[number] | undefined }) {
  if (!tokens) return <>{text}</>;
  return (
    <>
      {tokens.map((token, index) => {
        const style: Record<string, string> = {};
        if (token.color) style['--sdm-c'] = token.color;
        for (const [name, value] of Object.entries(token.htmlStyle ?? {}))
          if (name === 'color') style['--sdm-c'] = value;
          else if (name !== 'background-color') style[name] = value;
        return (
          <span
            key={index}
            className="text-[var(--sdm-c,inherit)] dark:text-[var(--shiki-dark,var(--sdm-c,inherit))]"
            style={style}
          >
            {token.content}
          </span>
        );
      })}
    </>
  );
}

const numberCell = 'w-10 shrink-0 px-1 text-right tabular-nums select-none';

export function DiffLines(props: DiffLinesProps) {
  const { rows, tokens, sideBySide, chosen, active } = props;
  // The highlighter's row of each line row.
  const tokenRow = useMemo(() => {
    const map = new Map<number, number>();
    let at = 0;
    rows.forEach((row, index) => row.type === 'line' && map.set(index, at++));
    return map;
  }, [rows]);

  const isChosen = (index: number) => chosen !== null && index >= chosen.from && index <= chosen.to;

  const lineButton = (index: number, line: DiffLine, numbers: ReactNode) => (
    <button
      type="button"
      data-row={index}
      aria-pressed={isChosen(index)}
      tabIndex={index === active ? 0 : -1}
      onClick={(event) => props.onChoose(index, event.shiftKey)}
      className="flex shrink-0 text-muted-foreground outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-inset"
    >
      {/* Named by its number and change kind; the figures shown are for the eye. */}
      <span className="sr-only">{lineName(line)}</span>
      <span aria-hidden className="flex">
        {numbers}
      </span>
    </button>
  );

  const code = (index: number, line: DiffLine) => (
    <>
      <span
        aria-hidden
        className={cn('w-4 shrink-0 text-center select-none', KIND_SIGN[line.kind].className)}
      >
        {KIND_SIGN[line.kind].sign}
      </span>
      <code className="min-w-0 flex-1 pr-3 break-all whitespace-pre-wrap">
        <Code text={line.text} tokens={tokens?.[tokenRow.get(index) ?? -1]} />
        {line.noNewline && (
          <span className="ml-2 text-xs text-muted-foreground" title="No newline at end of file">
            ⏎̸
            <span className="sr-only">No newline at end of file</span>
          </span>
        )}
      </code>
    </>
  );

  const lineClass = (index: number, kind: DiffLine['kind']) =>
    cn(
      'flex min-h-5 items-start',
      KIND_BACKGROUND[kind],
      isChosen(index) && 'bg-primary/15 dark:bg-primary/25',
    );

  const findingsUnder = (line: DiffLine) => {
    if (line.kind === 'removed' || line.newNo === null) return null;
    const here = props.findingsAt(line.newNo);
    if (!here) return null;
    return <div className="px-2">{here.map((finding) => props.renderFinding(finding))}</div>;
  };

  const toolbar = (index: number) =>
    chosen !== null && index === chosen.to ? (
      <div
        role="toolbar"
        aria-label="Chosen lines"
        className="sticky left-0 flex items-center gap-2 border-y bg-popover px-3 py-1.5 font-sans text-popover-foreground"
      >
        <button
          type="button"
          onClick={props.onAsk}
          className="inline-flex h-7 items-center gap-1.5 rounded-md bg-primary px-2.5 text-xs text-primary-foreground hover:opacity-90 focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
        >
          <MessagesSquare className="size-3.5" aria-hidden />
          Ask about these lines
        </button>
        {props.onComment && (
          <button
            type="button"
            onClick={props.onComment}
            className="inline-flex h-7 items-center gap-1.5 rounded-md border px-2.5 text-xs hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
          >
            <MessageSquarePlus className="size-3.5" aria-hidden />
            Comment
          </button>
        )}
        <button
          type="button"
          onClick={props.onClearChoice}
          className="ml-auto h-7 rounded-md px-2 text-xs text-muted-foreground hover:bg-accent hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
        >
          Clear
        </button>
      </div>
    ) : null;

  const gapRow = (key: number, gap: Gap) => {
    const { first, last } = nextRead(gap);
    const count = last - first + 1;
    return (
      <div className="flex bg-muted/60 font-sans">
        <button
          type="button"
          onClick={() => props.onReadGap(key, gap)}
          className="w-full px-3 py-1 text-left text-xs text-muted-foreground hover:bg-accent hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none focus-visible:ring-inset"
        >
          Show {count} more {count === 1 ? 'line' : 'lines'}
          {count < gap.count && ` of ${gap.count}`}
        </button>
      </div>
    );
  };

  const hunkRow = (header: string) => (
    <div className="bg-sky-500/10 px-3 py-0.5 text-xs text-muted-foreground select-none dark:bg-sky-400/10">
      {header}
    </div>
  );

  // Up and down move among the lines' numbers; with Shift they extend the choice.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape' && chosen) {
      props.onClearChoice();
      event.preventDefault();
      return;
    }
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const from = Number((event.target as HTMLElement).dataset.row);
    if (!Number.isInteger(from)) return;
    const step = event.key === 'ArrowDown' ? 1 : -1;
    let to = from + step;
    while (to >= 0 && to < rows.length && rows[to].type !== 'line') to += step;
    if (to < 0 || to >= rows.length) return;
    event.preventDefault();
    const container = event.currentTarget;
    props.onChoose(to, event.shiftKey);
    requestAnimationFrame(() =>
      container.querySelector<HTMLElement>(`[data-row="${to}"]`)?.focus(),
    );
  };

  if (!sideBySide) {
    return (
      <div className="font-mono text-xs leading-5" onKeyDown={onKeyDown}>
        {rows.map((row, index) => {
          if (row.type === 'hunk') return <Fragment key={index}>{hunkRow(row.header)}</Fragment>;
          if (row.type === 'gap')
            return <Fragment key={index}>{gapRow(row.key, row.gap)}</Fragment>;
          const { line } = row;
          return (
            <Fragment key={index}>
              <div className={lineClass(index, line.kind)} data-new-line={line.newNo ?? undefined}>
                {lineButton(
                  index,
                  line,
                  <>
                    <span className={numberCell}>{line.oldNo ?? ''}</span>
                    <span className={numberCell}>{line.newNo ?? ''}</span>
                  </>,
                )}
                {code(index, line)}
              </div>
              {findingsUnder(line)}
              {toolbar(index)}
            </Fragment>
          );
        })}
      </div>
    );
  }

  // Side by side: a run of removed lines faces the run of added lines after it.
  const pairs: Array<{ left: number | null; right: number | null } | { other: number }> = [];
  for (let index = 0; index < rows.length; index++) {
    const row = rows[index];
    if (row.type !== 'line') {
      pairs.push({ other: index });
    } else if (row.line.kind === 'context') {
      pairs.push({ left: index, right: index });
    } else if (row.line.kind === 'added') {
      pairs.push({ left: null, right: index });
    } else {
      const removed: number[] = [];
      while (
        index < rows.length &&
        rows[index].type === 'line' &&
        (rows[index] as { line: DiffLine }).line.kind === 'removed'
      )
        removed.push(index++);
      const added: number[] = [];
      while (
        index < rows.length &&
        rows[index].type === 'line' &&
        (rows[index] as { line: DiffLine }).line.kind === 'added'
      )
        added.push(index++);
      index--;
      for (let i = 0; i < Math.max(removed.length, added.length); i++)
        pairs.push({ left: removed[i] ?? null, right: added[i] ?? null });
    }
  }
  const side = (index: number | null, which: 'old' | 'new') => {
    if (index === null) return <div className="flex min-w-0 flex-1 bg-muted/40" />;
    const line = (rows[index] as { line: DiffLine }).line;
    const shownKind = line.kind === 'context' ? 'context' : line.kind;
    return (
      <div className={cn('flex min-w-0 flex-1', lineClass(index, shownKind))}>
        {lineButton(
          index,
          line,
          <span className={numberCell}>{which === 'old' ? line.oldNo : line.newNo}</span>,
        )}
        {code(index, line)}
      </div>
    );
  };
  return (
    <div className="font-mono text-xs leading-5" onKeyDown={onKeyDown}>
      {pairs.map((pair, at) => {
        if ('other' in pair) {
          const row = rows[pair.other];
          return (
            <Fragment key={at}>
              {row.type === 'hunk'
                ? hunkRow(row.header)
                : row.type === 'gap'
                  ? gapRow(row.key, row.gap)
                  : null}
            </Fragment>
          );
        }
        const right = pair.right === null ? null : (rows[pair.right] as { line: DiffLine }).line;
        const ends = chosen !== null && (pair.left === chosen.to || pair.right === chosen.to);
        return (
          <Fragment key={at}>
            <div className="flex divide-x divide-border" data-new-line={right?.newNo ?? undefined}>
              {pair.left === pair.right ? (
                <>
                  {side(pair.left, 'old')}
                  <div className="flex min-w-0 flex-1">
                    <span className={cn(numberCell, 'text-muted-foreground')}>{right?.newNo}</span>
                    {code(pair.right!, right!)}
                  </div>
                </>
              ) : (
                <>
                  {side(pair.left, 'old')}
                  {side(pair.right, 'new')}
                </>
              )}
            </div>
            {right && findingsUnder(right)}
            {ends && toolbar(chosen.to)}
          </Fragment>
        );
      })}
    </div>
  );
}
