import { describe, expect, it } from 'vitest';
import type { Finding } from './findings';
import { makeDrafts, toComments } from './postDrafts';

const finding = (file: string, line: number | null): Finding => ({
  severity: 'MEDIUM',
  title: `T ${file}:${line}`,
  file,
  line,
  description: 'Why.',
});

describe('the comments a post would make', () => {
  it('puts each finding on its line when the diff has it, else into the review’s text', () => {
    const context = {
      commit_id: 'abc',
      head_moved: false,
      commentable: { 'src/a.c': [[10, 14]] as Array<[number, number]> },
      posted: [],
    };
    const drafts = makeDrafts(
      [
        finding('src/a.c', 12),
        finding('src/a.c', 40),
        finding('src/b.c', 3),
        finding('src/a.c', null),
        finding('', null),
      ],
      context,
    );
    expect(drafts.map((draft) => draft.inBody)).toEqual([
      null,
      'not in the diff',
      'not in the diff',
      'no line',
      'no line',
    ]);
    expect(toComments(drafts).map(({ path, line }) => [path, line])).toEqual([
      ['src/a.c', 12],
      ['src/a.c', 40],
      ['src/b.c', 3],
      ['src/a.c', null],
      ['', null],
    ]);
    expect(drafts[0].body).toBe('**MEDIUM** T src/a.c:12\n\nWhy.');
  });
});
