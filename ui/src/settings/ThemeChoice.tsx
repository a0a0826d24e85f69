// The choice of theme: a radio group drawn as a segmented control. It is one tab stop; the arrow
// keys move among the choices and pick the one they reach, Home and End the first and the last.
import { Monitor, Moon, Sun } from 'lucide-react';
import { useState } from 'react';
import { cn } from '../lib/cn';
import { useRovingFocus } from '../lib/rovingFocus';
import { applyTheme, readPreference, storePreference, type ThemePreference } from '../theme/theme';

const THEME_OPTIONS: Array<{ value: ThemePreference; label: string; icon: React.ReactNode }> = [
  { value: 'system', label: 'System', icon: <Monitor className="size-4" aria-hidden /> },
  { value: 'light', label: 'Light', icon: <Sun className="size-4" aria-hidden /> },
  { value: 'dark', label: 'Dark', icon: <Moon className="size-4" aria-hidden /> },
];

export function ThemeChoice() {
  const [preference, setPreference] = useState<ThemePreference>(readPreference);

  // A choice applies at once; from then on the page follows it (and, for "system", the
  // system's appearance) whichever view is shown.
  const choose = (value: ThemePreference) => {
    storePreference(value);
    setPreference(value);
    applyTheme(value);
  };

  const chosenIndex = THEME_OPTIONS.findIndex((option) => option.value === preference);
  const { member, onKeyDown } = useRovingFocus(
    THEME_OPTIONS.length,
    chosenIndex,
    (index) => choose(THEME_OPTIONS[index].value),
    'both',
  );

  return (
    <div
      role="radiogroup"
      aria-label="Theme"
      onKeyDown={onKeyDown}
      className="mt-4 inline-flex w-fit gap-1 rounded-lg border border-border bg-muted p-1"
    >
      {THEME_OPTIONS.map((option, index) => {
        const chosen = index === chosenIndex;
        return (
          <button
            key={option.value}
            ref={member(index)}
            type="button"
            role="radio"
            aria-checked={chosen}
            tabIndex={chosen ? 0 : -1}
            onClick={() => choose(option.value)}
            className={cn(
              'flex items-center gap-2 rounded-md px-3 py-1.5 text-sm font-medium outline-none transition-colors focus-visible:ring-2 focus-visible:ring-ring',
              chosen
                ? 'bg-background text-foreground shadow-sm'
                : 'text-muted-foreground hover:text-foreground',
            )}
          >
            {option.icon}
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
