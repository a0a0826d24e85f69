// Whether a text is wider than its box: the sidebar moves a title on hover only when it does not
// fit. The text's own width is compared with the box's, so the measure stays the same while the
// text moves.
import { useLayoutEffect, useRef, useState } from 'react';

export function useOverflow<Box extends HTMLElement, Text extends HTMLElement>() {
  const box = useRef<Box>(null);
  const text = useRef<Text>(null);
  const [overflows, setOverflows] = useState(false);
  useLayoutEffect(() => {
    const outer = box.current;
    const inner = text.current;
    if (!outer || !inner) return;
    const measure = () => setOverflows(inner.scrollWidth > outer.clientWidth + 1);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(outer);
    return () => observer.disconnect();
  });
  return { box, text, overflows };
}
