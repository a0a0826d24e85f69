// The reviewer ends every answer with a fenced block of language "findings":
// four lines per finding (severity, title, "file:line", description), the
// findings separated by a line holding only "---". This module finds that
// block in an answer, parses it, takes it out of the displayed text and
// computes the key under which a finding's resolved state is stored. A review
// that builds on an earlier one puts a line "status: new | still present |
// fixed" after the location. The core
// parses the same block with the same rules to tell a re-review which findings
// the user resolved (src/claude/findings.cpp); the cases in
// tests/fixtures/findings-cases.json hold both parsers to one table.

export type Severity = 'HIGH' | 'MEDIUM' | 'LOW';
export type FindingStatus = 'new' | 'still present' | 'fixed';

export interface Finding {
  severity: Severity;
  title: string;
  file: string;
  line: number | null;
  description: string;
  /** From the line after the location; absent when the finding has none. */
  status?: FindingStatus;
}

// The marker is "```findings" followed by a whitespace run holding at least
// one line feed; a complete block's body ends just before the next "```".
const COMPLETE_BLOCK = /```findings\s*\n([\s\S]*?)```/;
const COMPLETE_BLOCKS = new RegExp(COMPLETE_BLOCK.source, 'g');
const OPEN_BLOCK = /```findings\s*\n([\s\S]*)$/;

const SEPARATOR = '\n---\n';

function parseSeverity(line: string): Severity {
  const upper = line.trim().toUpperCase();
  return upper === 'HIGH' || upper === 'MEDIUM' || upper === 'LOW' ? upper : 'MEDIUM';
}

// Reads a number the lenient way: leading whitespace skipped, an optional
// sign, then the longest run of digits; anything after it is ignored.
function leadingInteger(text: string): number | null {
  const match = /^\s*([+-]?\d+)/.exec(text);
  if (!match) return null;
  const value = Number(match[1]);
  return Number.isFinite(value) ? value : null;
}

function splitLocation(location: string): { file: string; line: number | null } {
  const colon = location.lastIndexOf(':');
  if (colon > 0) {
    const line = leadingInteger(location.slice(colon + 1));
    if (line !== null) return { file: location.slice(0, colon), line };
  }
  return { file: location, line: null };
}

// The state a line "status: <state>" gives, in any case and with white space
// around; null for any other line.
function parseStatus(line: string): FindingStatus | null {
  const lowered = line.trim().toLowerCase();
  if (!lowered.startsWith('status:')) return null;
  const state = lowered.slice('status:'.length).trim();
  return state === 'new' || state === 'still present' || state === 'fixed' ? state : null;
}

function parseBody(body: string): Finding[] {
  const trimmed = body.trim();
  if (trimmed === '') return [];
  const findings: Finding[] = [];
  for (const piece of trimmed.split(SEPARATOR)) {
    const lines = piece.trim().split('\n');
    if (lines.length < 4) continue;
    // A status line counts only when a description follows it.
    const status = lines.length >= 5 ? parseStatus(lines[3]) : null;
    findings.push({
      severity: parseSeverity(lines[0]),
      title: lines[1].trim(),
      ...splitLocation(lines[2].trim()),
      description: lines
        .slice(status ? 4 : 3)
        .join('\n')
        .trim(),
      ...(status ? { status } : {}),
    });
  }
  return findings;
}

/** The findings of the first complete block, or null when the text has none. */
export function parseFindingsStrict(text: string): Finding[] | null {
  const match = COMPLETE_BLOCK.exec(text);
  return match ? parseBody(match[1]) : null;
}

/**
 * The findings to show: those of the first complete block, or, while the
 * answer is still being written, those of an open block so far.
 */
export function parseFindingsLenient(text: string): Finding[] {
  const strict = parseFindingsStrict(text);
  if (strict !== null) return strict;
  const open = OPEN_BLOCK.exec(text);
  return open ? parseBody(open[1]) : [];
}

/** The text without its complete findings blocks, trimmed; an open block stays. */
export function stripFindings(text: string): string {
  return text.replace(COMPLETE_BLOCKS, '').trim();
}

function formatLine(line: number): string {
  return Number.isSafeInteger(line) ? String(line) : BigInt(line).toString();
}

/**
 * The key of a finding's resolved state in its pull request: title, "::",
 * file, "::", line. It carries no review identity, so the same finding shares
 * one state across the reviews of one pull request.
 */
export function findingKey(finding: Pick<Finding, 'title' | 'file' | 'line'>): string {
  const line = finding.line === null ? '' : formatLine(finding.line);
  return `${finding.title}::${finding.file}::${line}`;
}
