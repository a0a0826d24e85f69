// The box of an on/off setting: unticked and disabled until the core has answered, and while a
// change is being written.
import type { ReactNode } from 'react';

export interface SettingCheckboxProps {
  /** The setting as the core has it; null until it has answered. */
  value: boolean | null | undefined;
  saving: boolean;
  onChange: (value: boolean) => void;
  /** The id of the text that explains the setting. */
  describedBy: string;
  children: ReactNode;
}

export function SettingCheckbox({
  value,
  saving,
  onChange,
  describedBy,
  children,
}: SettingCheckboxProps) {
  return (
    <label className="mt-4 flex w-fit items-center gap-2 text-sm">
      <input
        type="checkbox"
        aria-describedby={describedBy}
        checked={value ?? false}
        disabled={value === null || saving}
        onChange={(event) => onChange(event.target.checked)}
        className="size-4 accent-primary disabled:cursor-not-allowed disabled:opacity-50"
      />
      {children}
    </label>
  );
}
