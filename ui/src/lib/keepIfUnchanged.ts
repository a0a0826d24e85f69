// Lists read again (after a change elsewhere, a reconnection) often come back as they were: keeping the value already shown
// lets React skip the render (and the browser the style and layout work) when nothing changed.

/** `previous` when `next` holds the same data (as JSON), else `next`. */
export function keepIfUnchanged<T>(previous: T, next: T): T {
  return previous === next || JSON.stringify(previous) === JSON.stringify(next) ? previous : next;
}
