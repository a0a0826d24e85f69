import { describe, expect, it } from 'vitest';
import type { TriageCounts } from '../api/types';
import { parseDollars } from '../settings/SpendingLimitSection';
import { makePr } from '../test/fixtures';
import { sortPullRequests, triageLabel, triageText } from './triage';

const counts = (pr_id: number, high: number, medium: number, low: number): TriageCounts => ({
  pr_id,
  high,
  medium,
  low,
});

describe('triage text', () => {
  it.each([
    [counts(1, 2, 1, 0), '2 high · 1 med', 'Open findings: 2 high, 1 medium'],
    [counts(1, 0, 0, 3), '3 low', 'Open findings: 3 low'],
    [counts(1, 1, 2, 3), '1 high · 2 med · 3 low', 'Open findings: 1 high, 2 medium, 3 low'],
    [counts(1, 0, 0, 0), '', ''],
    [undefined, '', ''],
  ])('%j reads "%s"', (given, text, label) => {
    expect(triageText(given)).toBe(text);
    expect(triageLabel(given)).toBe(label);
  });
});

describe('the order of the list', () => {
  // Newest first, as the core lists them.
  const prs = [
    makePr(5, { github_repo: 'acme/widgets' }),
    makePr(4, { github_repo: null }),
    makePr(3, { github_repo: 'acme/api' }),
    makePr(2, { github_repo: 'acme/widgets' }),
    makePr(1, { github_repo: 'acme/api' }),
  ];
  const triage = new Map([
    [5, counts(5, 0, 3, 0)],
    [3, counts(3, 1, 0, 0)],
    [2, counts(2, 1, 0, 4)],
    [1, counts(1, 0, 3, 0)],
  ]);
  const ids = (order: 'newest' | 'severity' | 'repository') =>
    sortPullRequests(prs, order, triage).map((pr) => pr.id);

  it.each([
    ['newest', [5, 4, 3, 2, 1]],
    // High first, then medium, then low; equal counts keep the newest first; none last.
    ['severity', [2, 3, 5, 1, 4]],
    // By name, "Unknown" last, newest first within.
    ['repository', [3, 1, 5, 2, 4]],
  ] as const)('%s', (order, expected) => {
    expect(ids(order)).toEqual(expected);
  });

  it('leaves the list it was given as it was', () => {
    sortPullRequests(prs, 'severity', triage);
    expect(prs.map((pr) => pr.id)).toEqual([5, 4, 3, 2, 1]);
  });
});

describe('an amount typed as a limit', () => {
  it.each([
    ['', null],
    ['  ', null],
    ['5', 5],
    ['$5', 5],
    ['$ 0.50', 0.5],
    ['.5', 0.5],
    ['12.34', 12.34],
    ['0.01', 0.01],
    ['0', undefined],
    ['0.001', undefined],
    ['-1', undefined],
    ['5 dollars', undefined],
    ['1e3', undefined],
    ['1,50', undefined],
  ])('"%s" is %s', (text, amount) => {
    expect(parseDollars(text)).toBe(amount);
  });
});
