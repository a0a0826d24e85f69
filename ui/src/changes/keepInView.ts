// Keeps a place just scrolled to where it was put while the lines around it are drawn: blocks
// not drawn before hold an estimated height, and as they are drawn above the place it would
// move (where the browser does not anchor the scroll itself). Any other scrolling (the user's,
// or the page's own), a key or a click ends it at once.

/** The frames during which the place is kept. */
const FRAMES = 30;

/** Returns what stops keeping it (for an effect's cleanup). */
export function keepInView(
  element: HTMLElement,
  root: HTMLElement | null,
  block: ScrollLogicalPosition,
): () => void {
  if (typeof requestAnimationFrame !== 'function' || !root) return () => {};
  const offset = () => element.getBoundingClientRect().top - root.getBoundingClientRect().top;
  const first = offset();
  let scrolled = root.scrollTop;
  let frames = 0;
  let frame = 0;
  const stop = () => {
    cancelAnimationFrame(frame);
    for (const name of INPUTS) root.removeEventListener(name, stop, true);
  };
  // Main thread, once per frame.
  const check = () => {
    // A scroll position changed by another than this: the place is no longer wanted there.
    // (Where the browser anchors the scroll, it moves the position and the place stays.)
    const moved = Math.abs(offset() - first) > 1;
    if (!element.isConnected || ++frames > FRAMES || (root.scrollTop !== scrolled && moved)) {
      stop();
      return;
    }
    if (moved) element.scrollIntoView({ block });
    scrolled = root.scrollTop;
    frame = requestAnimationFrame(check);
  };
  for (const name of INPUTS) root.addEventListener(name, stop, { capture: true, passive: true });
  frame = requestAnimationFrame(check);
  return stop;
}

const INPUTS = ['wheel', 'touchstart', 'pointerdown', 'keydown'] as const;
