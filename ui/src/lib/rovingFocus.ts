// Keyboard moves within a group that is one tab stop (a tab list, a radio group): the arrow keys
// step to the previous and next member, wrapping around, and Home and End go to the first and
// the last. The member reached takes the focus and is chosen.
import { useRef, type KeyboardEvent } from 'react';

/** Which arrow keys step: Left and Right only (a tab list), or Up and Down too (radios). */
type Axes = 'horizontal' | 'both';

/** The member a key moves to from `index` among `count`, or null for a key that moves nothing. */
function rovingTarget(key: string, index: number, count: number, axes: Axes): number | null {
  if (count === 0) return null;
  const vertical = axes === 'both';
  switch (key) {
    case 'ArrowLeft':
      return (index - 1 + count) % count;
    case 'ArrowRight':
      return (index + 1) % count;
    case 'ArrowUp':
      return vertical ? (index - 1 + count) % count : null;
    case 'ArrowDown':
      return vertical ? (index + 1) % count : null;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

/**
 * The keyboard handling of such a group of `count` members, `chosen` being the one that holds
 * the tab stop; `choose(index)` is called for the member a key reaches, after it took the focus.
 * Each member takes `member(index)` as its ref and the group `onKeyDown`.
 */
export function useRovingFocus(
  count: number,
  chosen: number,
  choose: (index: number) => void,
  axes: Axes,
) {
  const members = useRef<Array<HTMLElement | null>>([]);
  const member = (index: number) => (element: HTMLElement | null) => {
    members.current[index] = element;
  };
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const focused = members.current.indexOf(event.target as HTMLElement);
    const target = rovingTarget(event.key, focused >= 0 ? focused : chosen, count, axes);
    if (target === null) return;
    event.preventDefault();
    members.current[target]?.focus();
    choose(target);
  };
  return { member, onKeyDown };
}
