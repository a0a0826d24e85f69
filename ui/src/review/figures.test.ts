import { describe, expect, it } from 'vitest';
import type { Review } from '../api/types';
import { makeReview } from '../test/fixtures';
import { cost, duration, figureLine, modelName, retryLine, tokens } from './figures';

const review = (changes: Partial<Review>): Review =>
  makeReview(1, { created_at: '2026-12-15 14:02:11', ...changes });

describe('the figures of a review', () => {
  it('reads as one line of what is known', () => {
    const hours = String(new Date(Date.UTC(2026, 11, 15, 14, 2)).getHours()).padStart(2, '0');
    expect(
      figureLine(
        review({
          model: 'sonnet',
          model_used: 'claude-sonnet-4-5-20250929',
          duration_ms: 130_400,
          input_tokens: 41_000,
          output_tokens: 200,
          cost_usd: 0.4213,
        }),
      ),
    ).toBe(`claude-sonnet-4-5-20250929 · ${hours}:02 · 2 min 10 s · 41.2k tokens · $0.42`);
    // A review of an older build: the time alone; the chosen model before the run reported.
    expect(figureLine(review({ created_at: 'not a time' }))).toBe('');
    expect(figureLine(review({ model: 'opus', created_at: 'x' }))).toBe('opus');
  });

  it('names the commit a review of the change since the last one started from', () => {
    const hours = String(new Date(Date.UTC(2026, 11, 15, 14, 2)).getHours()).padStart(2, '0');
    const since = '1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d';
    expect(figureLine(review({ model: 'opus', since_sha: since, cost_usd: 0.1 }))).toBe(
      `opus · ${hours}:02 · since 1a2b3c4 · $0.10`,
    );
    expect(figureLine(review({ model: 'opus', since_sha: null, cost_usd: 0.1 }))).toBe(
      `opus · ${hours}:02 · $0.10`,
    );
  });

  it.each([
    ['not confined', 'opus · not confined'],
    ['partly confined', 'opus · partly confined'],
    ['confined', 'opus'],
    [null, 'opus'],
  ] as const)('says when the system did not confine the reviewer (%s)', (confinement, line) => {
    expect(figureLine(review({ model: 'opus', created_at: 'x', confinement }))).toBe(line);
  });

  it.each([
    [duration(45_000), '45 s'],
    [duration(120_000), '2 min'],
    [duration(3_900_000), '1 h 5 min'],
    [tokens(950), '950 tokens'],
    [tokens(41_249), '41.2k tokens'],
    [tokens(312_000), '312k tokens'],
    [tokens(1_250_000), '1.3M tokens'],
    [cost(0), '$0.00'],
    [cost(1.5), '$1.50'],
    [cost(0.0042), '$0.0042'],
    [modelName({ model: null, model_used: 'some-new-model' }), 'some-new-model'],
  ])('%s is %s', (shown, expected) => expect(shown).toBe(expected));

  it('says what the reviewer waits for', () => {
    const retry = {
      review_id: 1,
      attempt: 3,
      max_retries: 10,
      retry_delay_ms: 35_000,
      error_status: 529,
      error: 'overloaded',
    };
    expect(retryLine(retry, 35)).toBe('The API is overloaded; retry 3 of 10 in 35 s');
    expect(retryLine({ ...retry, error_status: 429, error: 'rate_limit' }, 0)).toBe(
      'The API is limiting requests; retry 3 of 10 now',
    );
    expect(retryLine({ ...retry, error_status: 500, error: 'api_error' }, 2)).toBe(
      'The API answered 500; retry 3 of 10 in 2 s',
    );
  });
});
