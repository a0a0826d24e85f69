// The comments a post would make of the chosen findings: on its line when the diff has that
// line, else in the review's own text (and why).
import type { PostComment, PostContext } from '../api/types';
import { commentMarkdown } from './findingText';
import { findingKey, type Finding } from './findings';

export interface Draft {
  finding: Finding;
  key: string;
  body: string;
  /** Null: a comment on its line. Otherwise why it goes into the review's text. */
  inBody: null | 'no line' | 'not in the diff';
}

/** With `blank`, the findings are the user's own comments on lines: their text starts empty. */
export function makeDrafts(findings: Finding[], context: PostContext, blank = false): Draft[] {
  return findings.map((finding) => {
    const line = finding.line !== null && finding.line > 0 ? finding.line : null;
    const ranges = context.commentable[finding.file] ?? [];
    const inDiff = line !== null && ranges.some(([first, last]) => first <= line && line <= last);
    return {
      finding,
      key: findingKey(finding),
      body: blank ? '' : commentMarkdown(finding),
      inBody: line === null ? 'no line' : inDiff ? null : 'not in the diff',
    };
  });
}

export function toComments(drafts: Draft[]): PostComment[] {
  return drafts.map((draft) => ({
    findingKey: draft.key,
    path: draft.finding.file,
    line: draft.inBody === 'no line' ? null : draft.finding.line,
    body: draft.body,
  }));
}
