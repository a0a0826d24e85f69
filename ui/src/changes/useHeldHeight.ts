// A box drawn only while near the view keeps its place when it is not: it holds the height it
// had when last drawn, or an estimate until it has been drawn.
import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';

/**
 * Holds `box`'s height while `drawn` is false. `element` is the same element, as state (the
 * hooks start again when it changes).
 */
export function useHeldHeight(
  box: RefObject<HTMLElement | null>,
  element: HTMLElement | null,
  drawn: boolean,
  estimate: number,
) {
  const measured = useRef<number | null>(null);
  useEffect(() => {
    const node = box.current;
    if (!node || !drawn || typeof ResizeObserver === 'undefined') return;
    // Main thread, after layout: the height kept once the box is no longer drawn.
    const observer = new ResizeObserver(() => {
      measured.current = node.offsetHeight;
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, [box, element, drawn]);
  // Before the frame is painted, so that the view does not jump.
  useLayoutEffect(() => {
    box.current?.style.setProperty('height', drawn ? null : `${measured.current ?? estimate}px`);
  }, [box, element, drawn, estimate]);
}
