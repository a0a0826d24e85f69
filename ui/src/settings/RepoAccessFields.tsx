// A repository's reviewer access in its review policy: Settings' choice or its own, and the
// commands a "Build and test" reviewer may run there, one per line. Choosing Full asks first.
import { useId, useState } from 'react';
import type { RepoPolicy } from '../api/types';
import { FullAccessDialog } from './FullAccessDialog';
import { useReviewerConfinement } from './useReviewerConfinement';

type Access = RepoPolicy['reviewer_access'];

const CHOICES: Array<{ value: Access; label: string }> = [
  { value: 'default', label: "Settings' choice" },
  { value: 'read-only', label: 'Read-only' },
  { value: 'build-and-test', label: 'Build and test' },
  { value: 'full', label: 'Full' },
];

export function RepoAccessFields({
  access,
  testCommands,
  onChange,
  fieldClass,
}: {
  access: Access;
  /** The commands as the user types them, one per line. */
  testCommands: string;
  onChange: (patch: { reviewer_access?: Access; test_commands?: string }) => void;
  fieldClass: string;
}) {
  const id = useId();
  const [confirming, setConfirming] = useState(false);
  const confinement = useReviewerConfinement();
  return (
    <>
      <label className="text-sm" htmlFor={`${id}-access`}>
        Reviewer access
        <select
          id={`${id}-access`}
          value={access}
          onChange={(event) => {
            const value = event.target.value as Access;
            if (value === 'full') setConfirming(true);
            else onChange({ reviewer_access: value });
          }}
          className={`${fieldClass} w-48`}
        >
          {CHOICES.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
      </label>
      <label className="text-sm" htmlFor={`${id}-commands`}>
        Test commands (one per line)
        <textarea
          id={`${id}-commands`}
          value={testCommands}
          rows={2}
          placeholder="make test"
          aria-describedby={`${id}-commands-note`}
          onChange={(event) => onChange({ test_commands: event.target.value })}
          className={`${fieldClass} font-mono`}
        />
      </label>
      <span id={`${id}-commands-note`} className="-mt-2 text-xs text-muted-foreground">
        At Build and test, the reviewer may run these, with any arguments, in the pull
        request&apos;s checkout.
      </span>
      <FullAccessDialog
        open={confirming}
        onOpenChange={setConfirming}
        onConfirm={() => onChange({ reviewer_access: 'full' })}
        confinement={confinement}
      />
    </>
  );
}
