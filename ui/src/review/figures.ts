// The figures of a review in words: "claude-sonnet-4-5-20250929 · 14:02 · 2 min 10 s · 41.2k tokens · $0.42",
// with "since 1a2b3c4" after the time for a review of the change since the last one.
import type { RetryEvent, Review } from '../api/types';

/** The model as the reviewer reported it ran ("claude-sonnet-4-5-20250929"); the one asked for
 * until a run has reported. */
export function modelName(review: Pick<Review, 'model' | 'model_used'>): string | null {
  return review.model_used || review.model || null;
}

/** The store's UTC time ("2026-12-15 14:02:11") as the user's local hours and minutes. */
export function localTime(storedUtc: string): string | null {
  const when = new Date(storedUtc.replace(' ', 'T') + (storedUtc.endsWith('Z') ? '' : 'Z'));
  if (Number.isNaN(when.getTime())) return null;
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(when.getHours())}:${pad(when.getMinutes())}`;
}

export function duration(ms: number): string {
  const seconds = Math.round(ms / 1000);
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return seconds % 60 ? `${minutes} min ${seconds % 60} s` : `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  return minutes % 60 ? `${hours} h ${minutes % 60} min` : `${hours} h`;
}

export function tokens(count: number): string {
  const unit = (value: number, suffix: string) =>
    `${value >= 100 ? Math.round(value) : Number(value.toFixed(1))}${suffix}`;
  const text =
    count >= 1_000_000
      ? unit(count / 1_000_000, 'M')
      : count >= 1000
        ? unit(count / 1000, 'k')
        : String(count);
  return `${text} tokens`;
}

/** Dollars with cents, or the first significant digits of a cost below a cent. */
export function cost(usd: number): string {
  if (usd === 0) return '$0.00';
  if (usd >= 0.01) return `$${usd.toFixed(2)}`;
  return `$${Number(usd.toPrecision(2))}`;
}

/** The review's figures that are known, in one quiet line. */
export function figureLine(review: Review): string {
  const parts: string[] = [];
  const model = modelName(review);
  if (model) parts.push(model);
  const time = localTime(review.created_at);
  if (time) parts.push(time);
  // A review of the change since the last one names the commit it started from.
  if (review.since_sha) parts.push(`since ${review.since_sha.slice(0, 7)}`);
  if (review.duration_ms != null) parts.push(duration(review.duration_ms));
  if (review.input_tokens != null || review.output_tokens != null)
    parts.push(tokens((review.input_tokens ?? 0) + (review.output_tokens ?? 0)));
  if (review.cost_usd != null) parts.push(cost(review.cost_usd));
  // The system confined the reviewer, as it should: said only when it did not, or only partly.
  if (review.confinement === 'not confined' || review.confinement === 'partly confined')
    parts.push(review.confinement);
  return parts.join(' · ');
}

export function refusedLine(count: number): string {
  return `${count} tool call${count === 1 ? '' : 's'} refused`;
}

/** What the reviewer waits for: "The API is overloaded; retry 3 of 10 in 35 s". */
export function retryLine(retry: RetryEvent, secondsLeft: number): string {
  let what = 'The API did not answer';
  if (retry.error_status === 529 || retry.error.toLowerCase().includes('overloaded'))
    what = 'The API is overloaded';
  else if (retry.error_status === 429 || retry.error.toLowerCase().includes('rate'))
    what = 'The API is limiting requests';
  else if (retry.error_status) what = `The API answered ${retry.error_status}`;
  const when = secondsLeft > 0 ? ` in ${secondsLeft} s` : ' now';
  return `${what}; retry ${retry.attempt} of ${retry.max_retries}${when}`;
}
