import { describe, expect, it } from 'vitest';
import type { DiffFile, DiffHunk } from '../api/types';
import type { Finding } from '../findings/findings';
import {
  askText,
  collapsedReason,
  commentLine,
  fileRows,
  GAP_STEP,
  hunkLines,
  nextRead,
  placeFindings,
  type Row,
} from './diffModel';

const hunk = (
  old_start: number,
  old_lines: number,
  new_start: number,
  new_lines: number,
  lines: string[],
): DiffHunk => ({ old_start, old_lines, new_start, new_lines, section: '', lines });

// src/app.c of 40 lines: line 5 changed, a line added after 30 (as git prints it).
const APP_HUNKS = [
  hunk(2, 7, 2, 7, [' 2', ' 3', ' 4', '-5', '+five', ' 6', ' 7', ' 8']),
  hunk(28, 6, 28, 7, [' 28', ' 29', ' 30', '+30b', ' 31', ' 32', ' 33']),
];

const file = (path: string, hunks: DiffHunk[] | null, changed = 2): DiffFile => ({
  path,
  old_path: path,
  status: 'modified',
  binary: false,
  additions: changed,
  deletions: 0,
  patch_bytes: 100,
  new_line_count: 41,
  hunks,
});

const finding = (file: string, line: number | null, title = `at ${file}:${line}`): Finding => ({
  severity: 'HIGH',
  title,
  file,
  line,
  description: 'why',
});

/** The rows as short text: "@@", "+12", "-5/", " 3/3", "…N@first". */
const sketch = (rows: Row[]) =>
  rows.map((row) => {
    if (row.type === 'hunk') return '@@';
    if (row.type === 'gap') return `…${row.gap.count}@${row.gap.newFirst}`;
    const { kind, oldNo, newNo } = row.line;
    return kind === 'added' ? `+${newNo}` : kind === 'removed' ? `-${oldNo}` : ` ${oldNo}/${newNo}`;
  });

describe('fileRows', () => {
  it('numbers each side and collapses the unchanged runs before and between hunks', () => {
    expect(sketch(fileRows(APP_HUNKS))).toEqual([
      '…1@1',
      '@@',
      ' 2/2',
      ' 3/3',
      ' 4/4',
      '-5',
      '+5',
      ' 6/6',
      ' 7/7',
      ' 8/8',
      '…19@9',
      '@@',
      ' 28/28',
      ' 29/29',
      ' 30/30',
      '+31',
      ' 31/32',
      ' 32/33',
      ' 33/34',
    ]);
  });

  it('offers the lines after the last hunk up to the end of the file', () => {
    expect(sketch(fileRows(APP_HUNKS, new Map(), 41)).slice(-2)).toEqual([' 33/34', '…7@35']);
    expect(sketch(fileRows(APP_HUNKS, new Map(), 34)).slice(-1)).toEqual([' 33/34']);
    const end = fileRows(APP_HUNKS, new Map(), 41).at(-1)!;
    expect(end.type === 'gap' && end.gap.oldFirst).toBe(34);
  });

  it('shows the lines read for a run above what is left of it', () => {
    const opened = new Map([[9, ['l9', 'l10', 'l11']]]);
    const rows = fileRows(APP_HUNKS, opened);
    expect(sketch(rows).slice(10, 15)).toEqual([' 9/9', ' 10/10', ' 11/11', '…16@12', '@@']);
    const rest = rows[13];
    expect(rest.type === 'gap' && rest.key).toBe(9);
    // The whole run read: no gap left.
    const all = new Map([[9, Array.from({ length: 19 }, (_, i) => `l${i + 9}`)]]);
    expect(sketch(fileRows(APP_HUNKS, all)).filter((s) => s.startsWith('…'))).toEqual(['…1@1']);
  });

  it('keeps the old side apart after lines were added or removed', () => {
    const hunks = [
      hunk(1, 2, 1, 5, [' a', '+b', '+c', '+d', ' e']),
      hunk(10, 3, 13, 2, [' x', '-y', ' z']),
    ];
    const rows = fileRows(hunks);
    expect(sketch(rows)).toEqual([
      '@@',
      ' 1/1',
      '+2',
      '+3',
      '+4',
      ' 2/5',
      '…7@6',
      '@@',
      ' 10/13',
      '-11',
      ' 12/14',
    ]);
    const gap = rows[6];
    expect(gap.type === 'gap' && gap.gap.oldFirst).toBe(3);
  });

  it('has no run before the hunk of an added or deleted file, and reads long runs in steps', () => {
    expect(sketch(fileRows([hunk(0, 0, 1, 2, ['+a', '+b'])]))).toEqual(['@@', '+1', '+2']);
    expect(sketch(fileRows([hunk(1, 1, 0, 0, ['-a'])]))).toEqual(['@@', '-1']);
    expect(nextRead({ newFirst: 9, oldFirst: 9, count: 1000 })).toEqual({
      first: 9,
      last: 9 + GAP_STEP - 1,
    });
    expect(nextRead({ newFirst: 9, oldFirst: 9, count: 3 })).toEqual({ first: 9, last: 11 });
  });

  it('marks a last line without a line feed', () => {
    const lines = hunkLines(hunk(1, 1, 1, 1, ['-a', '\\ No newline at end of file', '+a']));
    expect(lines.map((l) => [l.kind, l.noNewline])).toEqual([
      ['removed', true],
      ['added', false],
    ]);
  });
});

describe('placeFindings', () => {
  it('puts a finding under its line, or at the top of its file, or apart', () => {
    const files = [file('src/app.c', APP_HUNKS), file('big.json', null, 9000)];
    const findings = [
      finding('src/app.c', 5), // the changed line
      finding('src/app.c', 33), // unchanged context in a hunk
      finding('src/app.c', 20), // in a collapsed run: outside
      finding('src/app.c', null), // no line
      finding('big.json', 3), // hunks not read yet
      finding('README.md', 1), // a file the pull request does not change
      finding('', null), // no file
      finding('src/app.c', 5), // the same finding again, from a later answer
    ];
    const { byFile, elsewhere } = placeFindings(files, findings);
    const app = byFile.get('src/app.c')!;
    expect([...app.atLine.keys()]).toEqual([5, 33]);
    expect(app.atLine.get(5)).toHaveLength(1);
    expect(app.outside.map((f) => f.line)).toEqual([20, null]);
    expect(byFile.get('big.json')!.outside.map((f) => f.line)).toEqual([3]);
    expect(elsewhere.map((f) => f.file)).toEqual(['README.md', '']);
  });

  it('does not place a finding on a removed line of the old side', () => {
    const { byFile } = placeFindings(
      [file('a.c', [hunk(3, 1, 3, 0, ['-gone'])])],
      [finding('a.c', 3)],
    );
    expect(byFile.get('a.c')!.outside).toHaveLength(1);
  });
});

describe('collapsedReason', () => {
  it.each([
    ['package-lock.json', 10, [], 'generated'],
    ['web/yarn.lock', 10, [], 'generated'],
    ['dist/app.min.js', 10, [], 'generated'],
    ['src/app.c', 5001, [], 'large'],
    ['src/app.c', 10, null, 'large'],
    ['src/app.c', 5000, [], null],
    ['src/lock.c', 10, [], null],
  ] as const)('%s with %i changed lines', (path, changed, hunks, reason) => {
    expect(collapsedReason(file(path, hunks === null ? null : [], changed))).toBe(reason);
  });
});

describe('asking and commenting about lines', () => {
  const lines = hunkLines(APP_HUNKS[0]).slice(2, 5); // 4, -5, +five
  it('puts the file, the numbers and the lines into the question', () => {
    expect(askText('src/app.c', lines)).toBe(
      'In `src/app.c`, lines 4-5:\n```diff\n 4\n-5\n+five\n```\n\n',
    );
    expect(
      askText('a.md', [{ kind: 'added', oldNo: null, newNo: 2, text: '```', noNewline: false }]),
    ).toBe('In `a.md`, line 2:\n````diff\n+```\n````\n\n');
  });
  it('comments on the last chosen line of the new side', () => {
    expect(commentLine(lines)).toBe(5);
    expect(commentLine(lines.slice(1, 2))).toBe(null);
  });
});
