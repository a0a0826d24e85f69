// One changed file in the Changes view: its header (status, path, +/− counts, open or
// collapsed), the findings outside its changed lines, and its lines. A file far from the
// visible part of the view is only its name in a box of the height it had when last drawn (or
// of an estimate), and of a file near it only the blocks of lines near the view are drawn, so
// a large pull request costs what is on screen.
import { memo, useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { ChevronDown, ChevronRight } from 'lucide-react';
import type { DiffFile } from '../api/types';
import { findingKey, type Finding } from '../findings/findings';
import { cn } from '../lib/cn';
import { DiffLines, type DiffLinesProps } from './DiffLines';
import { fileRows, languageOf, type FilePlacement, type Gap } from './diffModel';
import { useHighlight } from './useHighlight';
import { useHeldHeight } from './useHeldHeight';
import { useInView } from './useInView';
import { keepInView } from './keepInView';

export const STATUS_LABEL = {
  added: 'Added',
  modified: 'Modified',
  renamed: 'Renamed',
  deleted: 'Deleted',
} as const;

const STATUS_CLASS = {
  added: 'text-emerald-800 dark:text-emerald-300',
  modified: 'text-amber-800 dark:text-amber-300',
  renamed: 'text-sky-800 dark:text-sky-300',
  deleted: 'text-red-800 dark:text-red-300',
} as const;

/** A request to show a place of the file: a finding (by key) or a line. */
export interface FocusRequest {
  path: string;
  line: number | null;
  key: string | null;
  seq: number;
}

export interface DiffFileViewProps {
  file: DiffFile;
  index: number;
  open: boolean;
  /** Why it starts collapsed, when it does. */
  collapsed: 'generated' | 'large' | null;
  onToggleOpen: (path: string) => void;
  placement: FilePlacement;
  opened: ReadonlyMap<number, readonly string[]>;
  onReadGap: (path: string, key: number, gap: Gap) => void;
  sideBySide: boolean;
  chosen: { from: number; to: number } | null;
  onChoose: (path: string, row: number, extend: boolean) => void;
  onClearChoice: () => void;
  onAsk: DiffLinesProps['onAsk'];
  onComment: DiffLinesProps['onComment'];
  renderFinding: (finding: Finding) => ReactNode;
  /** The place asked for, when it is in this file. */
  focus: FocusRequest | null;
  scrollRoot: HTMLElement | null;
}

/** The id of a file's section, for the file list's links. */
export const fileAnchor = (index: number) => `changed-file-${index}`;

const LINE_HEIGHT = 20;
/** The first files lay out their lines before the view is observed. */
const EAGER_FILES = 2;
/** Files within this distance of the view are drawn (their lines block by block). */
const FILE_MARGIN = '1500px';

const HEADER_HEIGHT = 33;
const NOTE_HEIGHT = 36;
const FINDING_HEIGHT = 96;

/** A file's rows before they are made: its hunks' lines, their headers and the runs between. */
function estimateRows(file: DiffFile): number {
  if (!file.hunks) return 1;
  return file.hunks.reduce((sum, hunk) => sum + hunk.lines.length + 2, 1);
}

/** The height of a file's section before it is first drawn, in px. */
export function estimateHeight(file: DiffFile, placement: FilePlacement, open: boolean): number {
  const lines =
    file.binary || !open || !file.hunks
      ? NOTE_HEIGHT
      : estimateRows(file) * LINE_HEIGHT +
        [...placement.atLine.values()].reduce((n, at) => n + at.length, 0) * FINDING_HEIGHT;
  const outside = placement.outside.length
    ? NOTE_HEIGHT + placement.outside.length * FINDING_HEIGHT
    : 0;
  return HEADER_HEIGHT + outside + lines + 2;
}

/** The new-side line of the finding with this key, if it sits at a line of the file. */
function lineOfFinding(placement: FilePlacement, key: string): number | null {
  for (const [line, findings] of placement.atLine)
    if (findings.some((finding) => findingKey(finding) === key)) return line;
  return null;
}

export const DiffFileView = memo(function DiffFileView(props: DiffFileViewProps) {
  const { file, open, placement, focus } = props;
  const [section, setSection] = useState<HTMLElement | null>(null);
  const focused = focus !== null && focus.path === file.path;
  const near =
    useInView(section, props.scrollRoot, FILE_MARGIN, props.index < EAGER_FILES) || focused;
  useHeldHeight(section, near, estimateHeight(file, placement, open));

  return (
    <section
      ref={setSection}
      id={fileAnchor(props.index)}
      aria-label={file.path}
      data-testid="changed-file"
      data-path={file.path}
      className="overflow-hidden rounded-lg border bg-background"
    >
      {near ? (
        <FileContent {...props} section={section} />
      ) : (
        <h3 className={cn(HEADER_CLASS, 'font-mono text-xs')}>{fileName(file)}</h3>
      )}
    </section>
  );
});

const HEADER_CLASS =
  'flex items-center gap-2 border-b bg-card px-3 py-1.5 text-sm text-card-foreground';

const fileName = (file: DiffFile) =>
  file.status === 'renamed' && file.old_path !== file.path
    ? `${file.old_path} → ${file.path}`
    : file.path;

/** What a file near the view shows: its header, the findings outside its lines, its lines. */
function FileContent(props: DiffFileViewProps & { section: HTMLElement | null }) {
  const { file, open, placement, opened, focus, section } = props;
  const focused = focus !== null && focus.path === file.path;
  const laidOut = open && file.hunks !== null;
  const rows = useMemo(
    () => (laidOut && file.hunks ? fileRows(file.hunks, opened, file.new_line_count) : []),
    [laidOut, file.hunks, opened, file.new_line_count],
  );
  const texts = useMemo(
    () => rows.flatMap((row) => (row.type === 'line' ? [row.line.text] : [])),
    [rows],
  );
  const tokens = useHighlight(texts, languageOf(file.path), laidOut);

  // The row asked for (a finding's line, or a line), drawn whatever is in view.
  const focusLine = !focused
    ? null
    : focus.key !== null
      ? (lineOfFinding(placement, focus.key) ?? focus.line)
      : focus.line;
  const forcedRow =
    focusLine === null
      ? -1
      : rows.findIndex(
          (row) =>
            row.type === 'line' && row.line.kind !== 'removed' && row.line.newNo === focusLine,
        );

  // Shows the place asked for once the lines are drawn: the finding's tick, or the line, or
  // (for a file whose lines are not drawn) its header; it is kept in view while the lines
  // around it are drawn.
  const waiting = open && file.hunks === null;
  useEffect(() => {
    if (!focused || !section) return;
    const target =
      (focus.key !== null &&
        [...section.querySelectorAll<HTMLElement>('[data-finding-key]')]
          .find((card) => card.dataset.findingKey === focus.key)
          ?.querySelector<HTMLElement>('[role="checkbox"]')) ||
      (focus.line !== null &&
        section.querySelector<HTMLElement>(`[data-new-line="${focus.line}"] button[data-row]`)) ||
      null;
    const wanted = focus.key !== null || focus.line !== null;
    if (!target && wanted && waiting) return;
    const shown = target ?? section.querySelector<HTMLElement>('[data-file-header]');
    if (!shown) return;
    const block = target ? 'center' : 'start';
    shown.scrollIntoView({ block });
    shown.focus({ preventScroll: true });
    return keepInView(shown, props.scrollRoot, block);
    // Only a new request moves the focus again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focus?.seq, laidOut, waiting, section]);

  const [active, setActive] = useState(-1);
  const firstLine = rows.findIndex((row) => row.type === 'line');
  const tabStop = active >= 0 && active < rows.length ? active : firstLine;

  const findingsAt = useCallback((line: number) => placement.atLine.get(line), [placement]);
  const onChoose = props.onChoose;
  const choose = useCallback(
    (row: number, extend: boolean) => {
      setActive(row);
      onChoose(file.path, row, extend);
    },
    [onChoose, file.path],
  );

  let content: ReactNode;
  if (file.binary)
    content = <p className="px-3 py-2 text-sm text-muted-foreground">Binary file not shown</p>;
  else if (!open)
    content = (
      <p className="px-3 py-2 text-sm text-muted-foreground">
        {props.collapsed === 'generated'
          ? 'A generated file: its changes are collapsed.'
          : `A large change (${file.additions + file.deletions} lines): collapsed.`}
      </p>
    );
  else if (file.hunks === null)
    content = <p className="px-3 py-2 text-sm text-muted-foreground">Reading the changes…</p>;
  else if (rows.length === 0)
    content = (
      <p className="px-3 py-2 text-sm text-muted-foreground">
        {file.status === 'renamed' ? 'Renamed without changes' : 'No changed lines'}
      </p>
    );
  else
    content = (
      <DiffLines
        path={file.path}
        rows={rows}
        tokens={tokens}
        sideBySide={props.sideBySide}
        chosen={props.chosen}
        active={tabStop}
        onChoose={choose}
        onClearChoice={props.onClearChoice}
        onReadGap={(key, gap) => props.onReadGap(file.path, key, gap)}
        findingsAt={findingsAt}
        renderFinding={props.renderFinding}
        onAsk={props.onAsk}
        onComment={props.onComment}
        forcedRow={forcedRow}
        keepActive={active >= 0}
        eager={props.index < EAGER_FILES}
        scrollRoot={props.scrollRoot}
      />
    );

  const canToggle = !file.binary && props.collapsed !== null;
  return (
    <>
      <h3 className={HEADER_CLASS}>
        <button
          type="button"
          data-file-header
          aria-expanded={canToggle ? open : undefined}
          onClick={canToggle ? () => props.onToggleOpen(file.path) : undefined}
          className={cn(
            'flex min-w-0 flex-1 items-center gap-2 rounded text-left outline-none focus-visible:ring-2 focus-visible:ring-ring',
            !canToggle && 'cursor-default',
          )}
        >
          {canToggle &&
            (open ? (
              <ChevronDown className="size-4 shrink-0" aria-hidden />
            ) : (
              <ChevronRight className="size-4 shrink-0" aria-hidden />
            ))}
          <span className="min-w-0 truncate font-mono text-xs">{fileName(file)}</span>
          <span className={cn('shrink-0 text-xs font-medium', STATUS_CLASS[file.status])}>
            {STATUS_LABEL[file.status]}
            {file.binary && ', binary'}
          </span>
        </button>
        {!file.binary && (
          <span className="shrink-0 font-mono text-xs">
            <span className="text-emerald-800 dark:text-emerald-300">+{file.additions}</span>{' '}
            <span className="text-red-800 dark:text-red-300">−{file.deletions}</span>
            <span className="sr-only">
              {' '}
              ({file.additions} added, {file.deletions} removed)
            </span>
          </span>
        )}
      </h3>
      {placement.outside.length > 0 && (
        <div className="border-b px-3 py-2" data-testid="outside-findings">
          <p className="text-xs font-medium text-muted-foreground">Outside the changed lines</p>
          {placement.outside.map((finding) => props.renderFinding(finding))}
        </div>
      )}
      {content}
    </>
  );
}
