// How many reviews may run at the same time, read from and written to the core. A change
// applies at once: a higher number starts waiting reviews. A failed command shows the core's
// error text in a notification and leaves the shown number as the core has it.
import { useSetting } from './useSetting';

const CHOICES = [1, 2, 3, 4, 5, 6, 7, 8];

export function ReviewsAtOnceSection() {
  const { value: count, saving, choose } = useSetting('reviews_at_once', 2);

  return (
    <section className="flex flex-col">
      <h2 className="text-lg font-semibold">
        <label htmlFor="reviews-at-once">Reviews at once</label>
      </h2>
      <p id="reviews-at-once-description" className="text-sm text-muted-foreground">
        How many reviews may run at the same time. The others wait as &ldquo;queued&rdquo; and
        start, oldest first, as soon as one ends; the reviews you ask for go first. Follow-ups do
        not count.
      </p>
      <select
        id="reviews-at-once"
        aria-describedby="reviews-at-once-description"
        value={count ?? ''}
        disabled={count === null || saving}
        onChange={(event) => void choose(Number(event.target.value))}
        className="mt-4 h-9 w-24 rounded-md border border-input bg-background px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50"
      >
        {count === null && <option value="" />}
        {CHOICES.map((choice) => (
          <option key={choice} value={choice}>
            {choice}
          </option>
        ))}
      </select>
    </section>
  );
}
