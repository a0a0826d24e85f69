// Single-key shortcuts of the window. They never fire while the user types in a field, nor
// with Ctrl, Alt or Meta held (those belong to the browser and the system).
import { useEffect, useRef } from 'react';

/** True when keys typed at `target` are text: a field, an editable area, a select. */
export function isTyping(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  const type = (target as HTMLInputElement).type;
  return !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color'].includes(type);
}

/** A handler returns false when the key did nothing here, so that it keeps its usual effect. */
export type Shortcuts = Record<string, (event: KeyboardEvent) => boolean | void>;

/** Runs the handler of the pressed key (`event.key`: "j", "/", "?", "Enter"). */
export function useShortcuts(shortcuts: Shortcuts) {
  const latest = useRef(shortcuts);
  useEffect(() => {
    latest.current = shortcuts;
  });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
      if (isTyping(event.target)) return;
      // Keys pressed inside an open dialog belong to the dialog.
      if (event.target instanceof Element && event.target.closest('[role="dialog"]')) return;
      const handler = latest.current[event.key];
      if (handler && handler(event) !== false) event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
