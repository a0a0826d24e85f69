// Keeps a place just scrolled to where it was put while the lines around it are drawn: blocks
// not drawn before hold an estimated height, and as they are drawn above the place it would
// move (where the browser does not anchor the scroll itself). The user's own scrolling, a key
// or a click ends it at once.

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
  let frames = 0;
  let frame = 0;
  const stop = () => {
    cancelAnimationFrame(frame);
    for (const name of INPUTS) root.removeEventListener(name, stop, true);
  };
  // Main thread, once per frame.
  const check = () => {
    if (!element.isConnected || ++frames > FRAMES) {
      stop();
      return;
    }
    if (Math.abs(offset() - first) > 1) element.scrollIntoView({ block });
    frame = requestAnimationFrame(check);
  };
  for (const name of INPUTS) root.addEventListener(name, stop, { capture: true, passive: true });
  frame = requestAnimationFrame(check);
  return stop;
}

const INPUTS = ['wheel', 'touchstart', 'pointerdown', 'keydown'] as const;
