// One setting as the core has it: read when the section is drawn, written when the user
// chooses. A failed command shows the core's error text in a notification and leaves the
// value as the core has it. The sections drawn together share one read of the settings.
import { useEffect, useRef, useState } from 'react';
import { toast } from '../lib/toasts';
import { errorText, getSettings, setSetting } from '../api/backend';
import type { Settings } from '../api/types';

let reading: Promise<Settings> | null = null;
function readSettings(): Promise<Settings> {
  reading ??= getSettings().finally(() => {
    reading = null;
  });
  return reading;
}

export function useSetting<K extends keyof Settings>(key: K, fallback: Settings[K]) {
  // Null until the core has answered.
  const [value, setValue] = useState<Settings[K] | null>(null);
  const [saving, setSaving] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    readSettings().then(
      (settings) => {
        if (alive.current) setValue(settings[key] ?? fallback);
      },
      (error) => {
        // One notification for the sections that asked together.
        if (alive.current) toast.error(errorText(error), { id: 'settings-read' });
      },
    );
    return () => {
      alive.current = false;
    };
    // The fallback stands in for an answer of an older core only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  /** Writes the value; true once the core has taken it. */
  const choose = async (next: Settings[K]): Promise<boolean> => {
    setSaving(true);
    try {
      await setSetting(key, next);
      if (alive.current) setValue(next);
      return true;
    } catch (error) {
      if (alive.current) toast.error(errorText(error));
      return false;
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  return { value, saving, choose, alive };
}
