// What the Changes view draws of a changed file: its hunks as numbered lines, the unchanged
// runs between them collapsed (and opened as the user reads them from the checkout), the
// findings placed under their lines, and which files start collapsed.
import type { DiffFile, DiffHunk } from '../api/types';
import { findingKey, type Finding } from '../findings/findings';

export type LineKind = 'context' | 'added' | 'removed';

export interface DiffLine {
  kind: LineKind;
  oldNo: number | null;
  newNo: number | null;
  text: string;
  /** The file's last line here has no line feed after it. */
  noNewline: boolean;
}

/** An unchanged run not yet shown: new-side lines `newFirst`..`newFirst + count - 1`. */
export interface Gap {
  newFirst: number;
  /** The old side's number of the run's first line. */
  oldFirst: number;
  count: number;
}

export type Row =
  | { type: 'hunk'; header: string }
  | { type: 'line'; line: DiffLine }
  /** What is left of a run; `key` is the run's first line, under which its lines are read. */
  | { type: 'gap'; key: number; gap: Gap };

/** How many unchanged lines one "Show N more lines" reads at most. */
export const GAP_STEP = 200;

function hunkHeader(hunk: DiffHunk): string {
  const range = (start: number, count: number) => (count === 1 ? `${start}` : `${start},${count}`);
  const head = `@@ -${range(hunk.old_start, hunk.old_lines)} +${range(hunk.new_start, hunk.new_lines)} @@`;
  return hunk.section ? `${head} ${hunk.section}` : head;
}

/** A hunk's lines with their numbers on each side. */
export function hunkLines(hunk: DiffHunk): DiffLine[] {
  const lines: DiffLine[] = [];
  let oldNo = hunk.old_start;
  let newNo = hunk.new_start;
  for (const raw of hunk.lines) {
    const sign = raw[0];
    const text = raw.slice(1);
    if (sign === '\\') {
      const last = lines[lines.length - 1];
      if (last) last.noNewline = true;
    } else if (sign === '+') {
      lines.push({ kind: 'added', oldNo: null, newNo: newNo++, text, noNewline: false });
    } else if (sign === '-') {
      lines.push({ kind: 'removed', oldNo: oldNo++, newNo: null, text, noNewline: false });
    } else {
      lines.push({ kind: 'context', oldNo: oldNo++, newNo: newNo++, text, noNewline: false });
    }
  }
  return lines;
}

// The first line a hunk covers on a side: a side with no lines names the line before it.
const firstOf = (start: number, count: number) => (count === 0 ? start + 1 : start);
const lastOf = (start: number, count: number) => (count === 0 ? start : start + count - 1);

/**
 * The unchanged runs before each hunk (null before a hunk that follows its neighbour), and,
 * last, the run after the last hunk to the file's end (`lineCount` lines on the new side).
 */
export function gapsBefore(hunks: readonly DiffHunk[], lineCount = 0): Array<Gap | null> {
  let newEnd = 0;
  let oldEnd = 0;
  const gaps = hunks.map((hunk) => {
    const newFirst = firstOf(hunk.new_start, hunk.new_lines);
    const count = newFirst - newEnd - 1;
    const gap = count > 0 ? { newFirst: newEnd + 1, oldFirst: oldEnd + 1, count } : null;
    newEnd = lastOf(hunk.new_start, hunk.new_lines);
    oldEnd = lastOf(hunk.old_start, hunk.old_lines);
    // A side that starts at 0 (an added or deleted file) has no run before it.
    return hunk.new_start === 0 || hunk.old_start === 0 ? null : gap;
  });
  const rest = lineCount - newEnd;
  gaps.push(
    hunks.length > 0 && rest > 0
      ? { newFirst: newEnd + 1, oldFirst: oldEnd + 1, count: rest }
      : null,
  );
  return gaps;
}

/**
 * The rows of a file of `lineCount` lines (on the new side). `opened` maps a run's first
 * new-side line to the lines read for it so far, from its top; what is left of the run stays a
 * gap below them.
 */
export function fileRows(
  hunks: readonly DiffHunk[],
  opened: ReadonlyMap<number, readonly string[]> = new Map(),
  lineCount = 0,
): Row[] {
  const rows: Row[] = [];
  const gaps = gapsBefore(hunks, lineCount);
  const pushGap = (gap: Gap | null) => {
    if (!gap) return;
    const read = (opened.get(gap.newFirst) ?? []).slice(0, gap.count);
    read.forEach((text, i) =>
      rows.push({
        type: 'line',
        line: {
          kind: 'context',
          oldNo: gap.oldFirst + i,
          newNo: gap.newFirst + i,
          text,
          noNewline: false,
        },
      }),
    );
    if (read.length < gap.count)
      rows.push({
        type: 'gap',
        key: gap.newFirst,
        gap: {
          newFirst: gap.newFirst + read.length,
          oldFirst: gap.oldFirst + read.length,
          count: gap.count - read.length,
        },
      });
  };
  hunks.forEach((hunk, index) => {
    pushGap(gaps[index]);
    rows.push({ type: 'hunk', header: hunkHeader(hunk) });
    for (const line of hunkLines(hunk)) rows.push({ type: 'line', line });
  });
  pushGap(gaps[hunks.length] ?? null);
  return rows;
}

/** The lines a "Show N more lines" reads next: from the top of what is left of the run. */
export function nextRead(gap: Gap): { first: number; last: number } {
  return { first: gap.newFirst, last: gap.newFirst + Math.min(GAP_STEP, gap.count) - 1 };
}

const LOCK_FILES = new Set([
  'package-lock.json',
  'npm-shrinkwrap.json',
  'yarn.lock',
  'pnpm-lock.yaml',
  'bun.lockb',
  'cargo.lock',
  'gemfile.lock',
  'composer.lock',
  'poetry.lock',
  'pipfile.lock',
  'uv.lock',
  'go.sum',
  'flake.lock',
  'podfile.lock',
  'mix.lock',
  'packages.lock.json',
]);

/** Files with more changed lines than this start collapsed. */
export const LARGE_FILE_LINES = 5000;

/**
 * Why a file starts collapsed: a lock file or minified code ("generated"), more than 5,000
 * changed lines or hunks too large to come with the others ("large"); null when it opens.
 */
export function collapsedReason(file: DiffFile): 'generated' | 'large' | null {
  const name = (file.path.split('/').pop() ?? '').toLowerCase();
  if (LOCK_FILES.has(name) || /\.min\.(js|mjs|css)$/.test(name) || name.endsWith('.map'))
    return 'generated';
  if (file.hunks === null || file.additions + file.deletions > LARGE_FILE_LINES) return 'large';
  return null;
}

/** Where a file's findings go: under a new-side line of its hunks, or above the file. */
export interface FilePlacement {
  atLine: Map<number, Finding[]>;
  outside: Finding[];
}

export interface Placement {
  byFile: Map<string, FilePlacement>;
  /** Findings of no file, or of a file the pull request does not change. */
  elsewhere: Finding[];
}

/**
 * Each finding (once per key) placed: under the line it names when the hunks of its file show
 * that line on the new side (added or unchanged), otherwise at the top of its file ("Outside
 * the changed lines"), or apart when the diff has no such file.
 */
export function placeFindings(files: readonly DiffFile[], findings: readonly Finding[]): Placement {
  const shown = new Map<string, Set<number>>();
  const byFile = new Map<string, FilePlacement>();
  for (const file of files) {
    const lines = new Set<number>();
    for (const hunk of file.hunks ?? [])
      for (const line of hunkLines(hunk)) if (line.newNo !== null) lines.add(line.newNo);
    shown.set(file.path, lines);
    byFile.set(file.path, { atLine: new Map(), outside: [] });
  }
  const elsewhere: Finding[] = [];
  const seen = new Set<string>();
  for (const finding of findings) {
    const key = findingKey(finding);
    if (seen.has(key)) continue;
    seen.add(key);
    const place = byFile.get(finding.file);
    if (!place) {
      elsewhere.push(finding);
    } else if (finding.line !== null && shown.get(finding.file)!.has(finding.line)) {
      const list = place.atLine.get(finding.line) ?? [];
      list.push(finding);
      place.atLine.set(finding.line, list);
    } else {
      place.outside.push(finding);
    }
  }
  return { byFile, elsewhere };
}

/** What a screen reader calls a line: "Line 12, added", "Old line 5, removed". */
export function lineName(line: DiffLine): string {
  if (line.kind === 'added') return `Line ${line.newNo}, added`;
  if (line.kind === 'removed') return `Old line ${line.oldNo}, removed`;
  return `Line ${line.newNo}, unchanged`;
}

/** The follow-up question's start for lines chosen in a file: where they are, then the lines. */
export function askText(path: string, lines: readonly DiffLine[]): string {
  const numbers = lines.map((line) => line.newNo ?? line.oldNo ?? 0);
  const first = Math.min(...numbers);
  const last = Math.max(...numbers);
  const where = first === last ? `line ${first}` : `lines ${first}-${last}`;
  const sign = { added: '+', removed: '-', context: ' ' } as const;
  const fence = lines.some((line) => line.text.includes('```')) ? '````' : '```';
  const body = lines.map((line) => `${sign[line.kind]}${line.text}`).join('\n');
  return `In \`${path}\`, ${where}:\n${fence}diff\n${body}\n${fence}\n\n`;
}

/** The new-side line a comment on chosen lines goes on: the last of them that has one. */
export function commentLine(lines: readonly DiffLine[]): number | null {
  for (let i = lines.length - 1; i >= 0; i--) if (lines[i].newNo !== null) return lines[i].newNo;
  return null;
}

/** The language the highlighter is asked for, from a file's name. */
export function languageOf(path: string): string {
  const name = (path.split('/').pop() ?? '').toLowerCase();
  if (name === 'makefile') return 'make';
  if (name === 'dockerfile') return 'docker';
  if (name === 'cmakelists.txt') return 'cmake';
  const dot = name.lastIndexOf('.');
  const ext = dot < 0 ? '' : name.slice(dot + 1);
  const aliases: Record<string, string> = {
    h: 'c',
    hh: 'cpp',
    hpp: 'cpp',
    hxx: 'cpp',
    cc: 'cpp',
    cxx: 'cpp',
    mjs: 'js',
    cjs: 'js',
    mts: 'ts',
    cts: 'ts',
    yml: 'yaml',
    txt: 'text',
  };
  return aliases[ext] ?? (ext || 'text');
}
