// Whether the sidebar is shown: expanded or collapsed in a wide window (it starts expanded at
// every launch), and as an overlay in a window narrower than 768 pixels. Cmd+B (Ctrl+B)
// toggles it anywhere on the page.

import { useCallback, useEffect, useState } from 'react';

const NARROW_QUERY = '(max-width: 767.98px)';

function useMediaQuery(query: string): boolean {
  const [matches, setMatches] = useState(
    () => typeof window.matchMedia === 'function' && window.matchMedia(query).matches,
  );
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const list = window.matchMedia(query);
    const update = () => setMatches(list.matches);
    update();
    list.addEventListener('change', update);
    return () => list.removeEventListener('change', update);
  }, [query]);
  return matches;
}

export interface SidebarLayout {
  isNarrow: boolean;
  /** Expanded state in a wide window. */
  open: boolean;
  /** The overlay in a narrow window. */
  overlayOpen: boolean;
  setOverlayOpen: (open: boolean) => void;
  /** Whether the sidebar can be seen now, in either form. */
  visible: boolean;
  toggle: () => void;
}

export function useSidebarLayout(): SidebarLayout {
  const isNarrow = useMediaQuery(NARROW_QUERY);
  const [open, setOpen] = useState(true);
  const [overlayOpen, setOverlayOpen] = useState(false);

  const toggle = useCallback(() => {
    if (isNarrow) setOverlayOpen((value) => !value);
    else setOpen((value) => !value);
  }, [isNarrow]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() === 'b' && (event.metaKey || event.ctrlKey) && !event.altKey) {
        event.preventDefault();
        toggle();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [toggle]);

  return {
    isNarrow,
    open,
    overlayOpen,
    setOverlayOpen,
    visible: isNarrow ? overlayOpen : open,
    toggle,
  };
}
