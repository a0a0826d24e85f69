import { describe, expect, it } from 'vitest';
import type { PullRequest } from '../api/types';
import {
  filterPullRequests,
  groupPullRequests,
  neighbourAfterIgnore,
  stepPullRequest,
} from './logic';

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
    skipped: null,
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

describe('keyboard walk and filter of the sidebar', () => {
  const list = [
    { ...pr(1, 'acme/a'), pr_title: 'Fix the parser', author_handle: 'alice' },
    { ...pr(2, 'acme/b'), pr_title: 'Add a cache', author_handle: 'bob' },
    { ...pr(3, 'acme/a'), pr_title: 'Parser speed', author_handle: 'carol' },
  ];

  it.each([
    ['', [1, 2, 3]],
    ['parser', [1, 3]],
    ['PARSER alice', [1]],
    ['#20', [2]],
    ['30', [3]],
    ['acme/b', [2]],
    ['nothing', []],
  ])('the filter %j keeps %j', (filter, ids) => {
    expect(filterPullRequests(list, filter as string).map((p) => p.id)).toEqual(ids);
  });

  it('steps in the order the sidebar shows, groups in turn, and stops at the ends', () => {
    // acme/a holds 1 and 3, then acme/b holds 2.
    expect(stepPullRequest(list, null, 1)?.id).toBe(1);
    expect(stepPullRequest(list, 1, 1)?.id).toBe(3);
    expect(stepPullRequest(list, 3, 1)?.id).toBe(2);
    expect(stepPullRequest(list, 2, 1)).toBeNull();
    expect(stepPullRequest(list, 2, -1)?.id).toBe(3);
    expect(stepPullRequest(list, null, -1)?.id).toBe(2);
  });
});
