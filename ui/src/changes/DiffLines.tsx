// The lines of one changed file, unified or side by side: each line's numbers (a button that
// chooses the line, named for a screen reader by its number and change kind), its change
// sign and its coloured text; the collapsed unchanged runs; the findings under their lines;
// and, under the lines chosen, what can be done with them.
import { Fragment, memo, useMemo, useState, type KeyboardEvent, type ReactNode } from 'react';
import { MessageSquarePlus, MessagesSquare } from 'lucide-react';
import { cn } from '../lib/cn';
import type { Finding } from '../findings/findings';
import { lineName, nextRead, type DiffLine, type Gap, type Row } from './diffModel';
import type { LineTokens } from './useHighlight';
import { tokenRuns } from './tokenRuns';
import { useHeldHeight } from './useHeldHeight';
import { useInView } from './useInView';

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
  /** A row drawn whatever is in view (a line asked for), or -1. */
  forcedRow: number;
  /** The row of `active` is drawn whatever is in view (the user chose it). */
  keepActive: boolean;
  /** The first lines are drawn at once, before the view is observed. */
  eager: boolean;
  scrollRoot: HTMLElement | null;
}

// A line's text in its colours; redrawn only when its own colours change.
const Code = memo(function Code({
  text,
  tokens,
}: {
  text: string;
  tokens: LineTokens[number] | undefined;
}) {
  if (!tokens) return <>{text}</>;
  return (
    <>
      {tokenRuns(tokens).map((run, index) =>
        run.className === null ? (
          run.text
        ) : (
          <span key={index} className={run.className}>
            {run.text}
          </span>
        ),
      )}
    </>
  );
});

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

  // What the file shows, in order: each row unified; side by side, each pair of rows (a run of
  // removed lines faces the run of added lines after it) or a row that spans both sides.
  const units = useMemo(
    () => (sideBySide ? sideBySideUnits(rows) : unifiedUnits(rows)),
    [rows, sideBySide],
  );
  const { findingsAt } = props;
  const blocks = useMemo(() => splitBlocks(units, rows, findingsAt), [units, rows, findingsAt]);

  const unifiedRow = (index: number) => {
    const row = rows[index];
    if (row.type === 'hunk') return <Fragment key={index}>{hunkRow(row.header)}</Fragment>;
    if (row.type === 'gap') return <Fragment key={index}>{gapRow(row.key, row.gap)}</Fragment>;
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
  };

  const side = (index: number | null, which: 'old' | 'new') => {
    if (index === null) return <div className="flex min-w-0 flex-1 bg-muted/40" />;
    const line = (rows[index] as { line: DiffLine }).line;
    return (
      <div className={cn('flex min-w-0 flex-1', lineClass(index, line.kind))}>
        {lineButton(
          index,
          line,
          <span className={numberCell}>{which === 'old' ? line.oldNo : line.newNo}</span>,
        )}
        {code(index, line)}
      </div>
    );
  };
  const pairRow = (unit: Unit, at: number) => {
    if (unit.other !== undefined) {
      const row = rows[unit.other];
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
    const right = unit.right === null ? null : (rows[unit.right] as { line: DiffLine }).line;
    const ends = chosen !== null && (unit.left === chosen.to || unit.right === chosen.to);
    return (
      <Fragment key={at}>
        <div className="flex divide-x divide-border" data-new-line={right?.newNo ?? undefined}>
          {unit.left === unit.right ? (
            <>
              {side(unit.left, 'old')}
              <div className="flex min-w-0 flex-1">
                <span className={cn(numberCell, 'text-muted-foreground')}>{right?.newNo}</span>
                {code(unit.right!, right!)}
              </div>
            </>
          ) : (
            <>
              {side(unit.left, 'old')}
              {side(unit.right, 'new')}
            </>
          )}
        </div>
        {right && findingsUnder(right)}
        {ends && toolbar(chosen.to)}
      </Fragment>
    );
  };

  // The rows that must be drawn whatever is in view: the line asked for, the line holding the
  // file's tab stop once the user chose one.
  const forced = (block: Block) =>
    block.rows.some((index) => index === props.forcedRow || (props.keepActive && index === active));

  return (
    <div className="font-mono text-xs leading-5" onKeyDown={onKeyDown}>
      {blocks.map((block, at) => (
        <DiffBlock
          key={at}
          estimate={block.estimate}
          eager={props.eager && at < EAGER_BLOCKS}
          forced={forced(block)}
          root={props.scrollRoot}
          draw={() =>
            block.units.map((unit) =>
              sideBySide ? pairRow(units[unit], unit) : unifiedRow(units[unit].right!),
            )
          }
        />
      ))}
    </div>
  );
}

/** A unified row (`left` and `right` the same row), a side-by-side pair, or a row that spans. */
export interface Unit {
  left: number | null;
  right: number | null;
  other?: number;
}

export function unifiedUnits(rows: readonly Row[]): Unit[] {
  return rows.map((_, index) => ({ left: index, right: index }));
}

export function sideBySideUnits(rows: readonly Row[]): Unit[] {
  const units: Unit[] = [];
  const kindAt = (index: number) => {
    const row = rows[index];
    return row.type === 'line' ? row.line.kind : null;
  };
  for (let index = 0; index < rows.length; index++) {
    const row = rows[index];
    if (row.type !== 'line') {
      units.push({ left: null, right: null, other: index });
    } else if (row.line.kind === 'context') {
      units.push({ left: index, right: index });
    } else if (row.line.kind === 'added') {
      units.push({ left: null, right: index });
    } else {
      const removed: number[] = [];
      while (index < rows.length && kindAt(index) === 'removed') removed.push(index++);
      const added: number[] = [];
      while (index < rows.length && kindAt(index) === 'added') added.push(index++);
      index--;
      for (let i = 0; i < Math.max(removed.length, added.length); i++)
        units.push({ left: removed[i] ?? null, right: added[i] ?? null });
    }
  }
  return units;
}

/** How many units a block of lines holds: what is drawn or not at once. */
export const BLOCK_UNITS = 20;
/** The first blocks of the first files are drawn before anything is observed. */
const EAGER_BLOCKS = 2;
/** Blocks within this distance of the view are drawn: a fast scroll finds them ready. */
const BLOCK_MARGIN = '800px';
const ROW_HEIGHT = 20;
const GAP_HEIGHT = 24;
const FINDING_HEIGHT = 96;

export interface Block {
  /** The indexes of its units. */
  units: number[];
  /** The indexes of the rows it shows. */
  rows: number[];
  /** Its height before it is first drawn, in px. */
  estimate: number;
}

/** The units cut into blocks of BLOCK_UNITS, each with the rows it shows and its height. */
export function splitBlocks(
  units: readonly Unit[],
  rows: readonly Row[],
  findingsAt: (line: number) => readonly unknown[] | undefined,
): Block[] {
  const blocks: Block[] = [];
  for (let first = 0; first < units.length; first += BLOCK_UNITS) {
    const block: Block = { units: [], rows: [], estimate: 0 };
    for (let at = first; at < Math.min(units.length, first + BLOCK_UNITS); at++) {
      const unit = units[at];
      block.units.push(at);
      const shown = unit.other !== undefined ? [unit.other] : [unit.left, unit.right];
      for (const index of new Set(shown)) if (index !== null) block.rows.push(index);
      const row = rows[unit.other ?? unit.right ?? unit.left ?? 0];
      block.estimate += row?.type === 'gap' ? GAP_HEIGHT : ROW_HEIGHT;
      if (row?.type === 'line' && row.line.kind !== 'removed' && row.line.newNo !== null)
        block.estimate += (findingsAt(row.line.newNo)?.length ?? 0) * FINDING_HEIGHT;
    }
    blocks.push(block);
  }
  return blocks;
}

/**
 * A block of a file's lines: drawn while near the view (or when `forced`), otherwise an empty
 * box of the height it had when last drawn (or of its estimate).
 */
function DiffBlock(props: {
  estimate: number;
  eager: boolean;
  forced: boolean;
  root: HTMLElement | null;
  draw: () => ReactNode;
}) {
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  const inView = useInView(element, props.root, BLOCK_MARGIN, props.eager);
  const drawn = inView || props.forced;
  useHeldHeight(element, drawn, props.estimate);
  return (
    // Contained: drawing or dropping a block leaves the layout and painting of the others as
    // they were.
    <div ref={setElement} aria-hidden={drawn ? undefined : true} className="[contain:content]">
      {drawn ? props.draw() : null}
    </div>
  );
}
