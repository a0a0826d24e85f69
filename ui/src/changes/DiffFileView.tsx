// One changed file in the Changes view: its header (status, path, +/− counts, open or
// collapsed), the findings outside its changed lines, and its lines. A file far from the
// visible part of the view keeps its height but draws no lines, so a large pull request
// costs what is on screen.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { ChevronDown, ChevronRight } from 'lucide-react';
import type { DiffFile } from '../api/types';
import type { Finding } from '../findings/findings';
import { cn } from '../lib/cn';
import { DiffLines, type DiffLinesProps } from './DiffLines';
import { fileRows, languageOf, type FilePlacement, type Gap } from './diffModel';
import { useHighlight } from './useHighlight';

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
  onToggleOpen: () => void;
  placement: FilePlacement;
  opened: ReadonlyMap<number, readonly string[]>;
  onReadGap: (key: number, gap: Gap) => void;
  sideBySide: boolean;
  chosen: { from: number; to: number } | null;
  onChoose: (row: number, extend: boolean) => void;
  onClearChoice: () => void;
  onAsk: DiffLinesProps['onAsk'];
  onComment: DiffLinesProps['onComment'];
  renderFinding: (finding: Finding) => ReactNode;
  focus: FocusRequest | null;
  scrollRoot: HTMLElement | null;
}

/** The id of a file's section, for the file list's links. */
export const fileAnchor = (index: number) => `changed-file-${index}`;

const LINE_HEIGHT = 20;

/** True while the element is within a screen or two of the visible part of `root`. */
function useNear(element: HTMLElement | null, root: HTMLElement | null, forced: boolean) {
  const [near, setNear] = useState(typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    if (!element || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => setNear(entries[entries.length - 1].isIntersecting),
      { root, rootMargin: '1500px 0px' },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [element, root]);
  return near || forced;
}

export function DiffFileView(props: DiffFileViewProps) {
  const { file, open, placement, opened, focus } = props;
  const [section, setSection] = useState<HTMLElement | null>(null);
  const focused = focus !== null && focus.path === file.path;
  const near = useNear(section, props.scrollRoot, focused);
  const rows = useMemo(
    () => (file.hunks ? fileRows(file.hunks, opened, file.new_line_count) : []),
    [file.hunks, opened, file.new_line_count],
  );
  const texts = useMemo(
    () => rows.flatMap((row) => (row.type === 'line' ? [row.line.text] : [])),
    [rows],
  );
  const drawn = open && near && file.hunks !== null;
  const tokens = useHighlight(drawn ? texts : [], languageOf(file.path));
  // The height a file not drawn keeps: what it had when last drawn, or its lines' estimate.
  const [body, setBody] = useState<HTMLDivElement | null>(null);
  const [measured, setMeasured] = useState<number | null>(null);
  useEffect(() => {
    if (!body || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setMeasured(body.offsetHeight));
    observer.observe(body);
    return () => observer.disconnect();
  }, [body]);

  // Shows the place asked for once the lines are drawn: the finding's tick, or the line, or
  // (for a file whose lines are not drawn) its header.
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
    if (!target && wanted && (waiting || (open && !drawn))) return;
    const shown = target ?? section.querySelector<HTMLElement>('[data-file-header]');
    if (!shown) return;
    shown.scrollIntoView({ block: target ? 'center' : 'start' });
    shown.focus({ preventScroll: true });
    // Only a new request moves the focus again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focus?.seq, drawn, waiting, section]);

  const [active, setActive] = useState(-1);
  const firstLine = rows.findIndex((row) => row.type === 'line');
  const tabStop = active >= 0 && active < rows.length ? active : firstLine;

  const name =
    file.status === 'renamed' && file.old_path !== file.path
      ? `${file.old_path} → ${file.path}`
      : file.path;
  const estimate = Math.max(1, rows.length) * LINE_HEIGHT;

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
  else if (!near) content = <div aria-hidden style={{ height: measured ?? estimate }} />;
  else
    content = (
      <div ref={setBody}>
        <DiffLines
          path={file.path}
          rows={rows}
          tokens={tokens}
          sideBySide={props.sideBySide}
          chosen={props.chosen}
          active={tabStop}
          onChoose={(row, extend) => {
            setActive(row);
            props.onChoose(row, extend);
          }}
          onClearChoice={props.onClearChoice}
          onReadGap={props.onReadGap}
          findingsAt={(line) => placement.atLine.get(line)}
          renderFinding={props.renderFinding}
          onAsk={props.onAsk}
          onComment={props.onComment}
        />
      </div>
    );

  const canToggle = !file.binary && props.collapsed !== null;
  return (
    <section
      ref={setSection}
      id={fileAnchor(props.index)}
      aria-label={file.path}
      data-testid="changed-file"
      data-path={file.path}
      className="overflow-hidden rounded-lg border bg-background"
    >
      <h3 className="sticky top-0 z-10 flex items-center gap-2 border-b bg-card px-3 py-1.5 text-sm text-card-foreground">
        <button
          type="button"
          data-file-header
          aria-expanded={canToggle ? open : undefined}
          onClick={canToggle ? props.onToggleOpen : undefined}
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
          <span className="min-w-0 truncate font-mono text-xs">{name}</span>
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
    </section>
  );
}
