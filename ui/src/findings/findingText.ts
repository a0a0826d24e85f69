// A finding outside the panel: its place in the pull request's changed files on GitHub, and
// its text as Markdown for the clipboard or a review comment.
import { sha256Hex } from '../lib/sha256';
import type { Finding } from './findings';

/**
 * The changed-files view of the pull request at the finding's line on the new side
 * (".../pull/7/files#diff-<sha256 of the path>R12"); the file's anchor alone without a line.
 * Null for a finding that names no file or a pull request that is not on GitHub. A repository
 * on a GitHub Enterprise host is named "host/owner/name" and linked on that host.
 */
export function findingUrl(
  githubRepo: string | null,
  prNumber: number,
  finding: Finding,
): string | null {
  if (!githubRepo || finding.file === '') return null;
  const anchor = `diff-${sha256Hex(finding.file)}`;
  const line = finding.line !== null && finding.line > 0 ? `R${finding.line}` : '';
  const onHost = githubRepo.split('/').length === 3 ? githubRepo : `github.com/${githubRepo}`;
  return `https://${onHost}/pull/${prNumber}/files#${anchor}${line}`;
}

export function findingLocation(finding: Finding): string {
  return finding.line !== null && finding.line !== 0
    ? `${finding.file}:${finding.line}`
    : finding.file;
}

/** "**HIGH** Leak in `src/a.c:4`", then the description. */
export function findingMarkdown(finding: Finding): string {
  const where = finding.file !== '' ? ` in \`${findingLocation(finding)}\`` : '';
  return `**${finding.severity}** ${finding.title}${where}\n\n${finding.description}`.trimEnd();
}

/** The comment a finding becomes on its line: the line is already where it stands. */
export function commentMarkdown(finding: Finding): string {
  return `**${finding.severity}** ${finding.title}\n\n${finding.description}`.trimEnd();
}

/** Several findings, in their order, apart from each other. */
export function findingsMarkdown(findings: Finding[]): string {
  return findings
    .map((finding) => `- ${findingMarkdown(finding).replace(/\n/g, '\n  ')}`)
    .join('\n');
}
