// Whether an element is within some distance of the visible part of its scrolling container.
// One IntersectionObserver serves every element watched with the same container and distance:
// a large pull request has hundreds of blocks of lines, each watched.
import { useEffect, useState } from 'react';

type Listener = (inView: boolean) => void;

interface Shared {
  observer: IntersectionObserver;
  listeners: Map<Element, Listener>;
}

const shared = new Map<HTMLElement | null, Map<string, Shared>>();

function observerFor(root: HTMLElement | null, margin: string): Shared {
  let byMargin = shared.get(root);
  if (!byMargin) {
    byMargin = new Map();
    shared.set(root, byMargin);
  }
  let entry = byMargin.get(margin);
  if (!entry) {
    const listeners = new Map<Element, Listener>();
    // Runs on the main thread after a frame's layout; the last entry of an element is its
    // state now.
    const observer = new IntersectionObserver(
      (entries) => {
        const last = new Map<Element, boolean>();
        for (const item of entries) last.set(item.target, item.isIntersecting);
        for (const [target, inView] of last) listeners.get(target)?.(inView);
      },
      { root, rootMargin: `${margin} 0px` },
    );
    entry = { observer, listeners };
    byMargin.set(margin, entry);
  }
  return entry;
}

function watch(element: Element, root: HTMLElement | null, margin: string, listener: Listener) {
  const entry = observerFor(root, margin);
  entry.listeners.set(element, listener);
  entry.observer.observe(element);
  return () => {
    entry.observer.unobserve(element);
    entry.listeners.delete(element);
    if (entry.listeners.size === 0) {
      entry.observer.disconnect();
      shared.get(root)?.delete(margin);
      if (shared.get(root)?.size === 0) shared.delete(root);
    }
  };
}

/**
 * True while `element` is within `margin` (a CSS length, above and below) of what `root` shows.
 * `initial` is the answer until the first observation; without IntersectionObserver (tests in
 * jsdom) everything is in view.
 */
export function useInView(
  element: Element | null,
  root: HTMLElement | null,
  margin: string,
  initial = false,
): boolean {
  const observable = typeof IntersectionObserver !== 'undefined';
  const [inView, setInView] = useState(initial || !observable);
  useEffect(() => {
    if (!element || !observable) return;
    return watch(element, root, margin, setInView);
  }, [element, root, margin, observable]);
  return inView;
}
