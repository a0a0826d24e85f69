// Whether the user asked their system for less motion. Animations and transitions follow it in
// the style sheet; scrolls asked for from code follow it through smoothScroll().

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-reduced-motion: reduce)').matches
    : false;
}

/** How a scroll made from code moves: gliding, unless the user asked for less motion. */
export function smoothScroll(): ScrollBehavior {
  return prefersReducedMotion() ? 'auto' : 'smooth';
}
