// A box drawn only while near the view keeps its place when it is not: it holds the height it
// had when last drawn, or an estimate until it has been drawn.
import { useEffect, useLayoutEffect, useRef } from 'react';

/** Holds `box`'s height while `drawn` is false (the hooks start again when `box` changes). */
export function useHeldHeight(box: HTMLElement | null, drawn: boolean, estimate: number) {
  const measured = useRef<number | null>(null);
  useEffect(() => {
    if (!box || !drawn || typeof ResizeObserver === 'undefined') return;
    // Main thread, after layout: the height kept once the box is no longer drawn.
    const observer = new ResizeObserver(() => {
      measured.current = box.offsetHeight;
    });
    observer.observe(box);
    return () => observer.disconnect();
  }, [box, drawn]);
  // Before the frame is painted, so that the view does not jump.
  useLayoutEffect(() => {
    box?.style.setProperty('height', drawn ? null : `${measured.current ?? estimate}px`);
  }, [box, drawn, estimate]);
}
