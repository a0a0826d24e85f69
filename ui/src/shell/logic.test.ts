import { describe, expect, it } from 'vitest';
import type { PullRequest } from '../api/types';
import { groupPullRequests, neighbourAfterIgnore } from './logic';

function pr(id: number, repo: string | null): PullRequest {
  return {
    id,
    repo_id: 1,
    pr_number: id * 10,
    pr_title: `PR ${id}`,
    pr_url: `https://github.com/x/y/pull/${id * 10}`,
    author_handle: null,
    session_id: null,
    head_sha: null,
    ignored: false,
    closed: false,
    github_repo: repo,
    latest_review_status: null,
    latest_review_id: null,
  };
}

const shape = (list: PullRequest[]) =>
  groupPullRequests(list).map((g) => [g.name, g.pullRequests.map((p) => p.id)]);

describe('groupPullRequests', () => {
  it.each([
    { name: 'empty list', list: [], groups: [] },
    {
      name: "two repositories interleaved by age, ordered by each group's newest",
      list: [pr(5, 'acme/b'), pr(4, 'acme/a'), pr(3, 'acme/b'), pr(2, 'acme/a'), pr(1, 'acme/b')],
      groups: [
        ['acme/b', [5, 3, 1]],
        ['acme/a', [4, 2]],
      ],
    },
    {
      name: 'null repository goes to "Unknown" in first-occurrence position',
      list: [pr(3, 'acme/a'), pr(2, null), pr(1, 'acme/c')],
      groups: [
        ['acme/a', [3]],
        ['Unknown', [2]],
        ['acme/c', [1]],
      ],
    },
  ])('$name', ({ list, groups }) => {
    expect(shape(list)).toEqual(groups);
  });
});

describe('neighbourAfterIgnore', () => {
  // The flat list's order decides, not the grouped order of the sidebar.
  const list = [pr(5, 'acme/b'), pr(4, 'acme/a'), pr(3, 'acme/b')];
  it.each([
    { name: 'first entry: the next one', ignored: 5, list, expected: 4 },
    {
      name: 'middle entry: the next in the flat list, across groups',
      ignored: 4,
      list,
      expected: 3,
    },
    { name: 'last entry: the one before it', ignored: 3, list, expected: 4 },
    { name: 'only entry: nothing', ignored: 7, list: [pr(7, 'acme/a')], expected: null },
    { name: 'not in the list: nothing', ignored: 99, list, expected: null },
  ])('$name', ({ ignored, list: prs, expected }) => {
    expect(neighbourAfterIgnore(prs, ignored)?.id ?? null).toBe(expected);
  });
});
