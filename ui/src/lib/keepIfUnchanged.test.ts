import { describe, expect, it } from 'vitest';
import { keepIfUnchanged } from './keepIfUnchanged';

describe('keepIfUnchanged', () => {
  const shown = [{ id: 1, title: 'Fix parser', latest_review_id: 3 }];
  it.each([
    ['the same data read again', [{ id: 1, title: 'Fix parser', latest_review_id: 3 }], true],
    ['a changed field', [{ id: 1, title: 'Fix parser', latest_review_id: 4 }], false],
    ['an added row', [...shown, { id: 2, title: 'Docs', latest_review_id: 5 }], false],
    ['an empty list', [], false],
  ])('%s', (_, next, kept) => {
    expect(keepIfUnchanged(shown, next)).toBe(kept ? shown : next);
  });
});
