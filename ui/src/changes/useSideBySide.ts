// Whether the Changes view shows files side by side (else unified), remembered in the web
// view's storage across reviews and runs.
import { useCallback, useState } from 'react';

const KEY = 'ovelo-diff-side-by-side';

function stored(): boolean {
  try {
    return window.localStorage.getItem(KEY) === 'true';
  } catch {
    return false;
  }
}

export function useSideBySide(): [boolean, (on: boolean) => void] {
  const [on, setOn] = useState(stored);
  const set = useCallback((next: boolean) => {
    setOn(next);
    try {
      window.localStorage.setItem(KEY, String(next));
    } catch {
      // Storage refused (a private window): the choice lasts as long as the page.
    }
  }, []);
  return [on, set];
}
