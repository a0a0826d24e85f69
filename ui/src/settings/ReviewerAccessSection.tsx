// Which tools the reviewer may use, read from and written to the core, and whether the system
// confines it. Read-only and Build and test apply at once; full access is granted only after
// the user confirms it in a dialog. A failed command
// shows the core's error text in a notification and leaves the shown choice as the core has it.
import { RadioGroup } from 'radix-ui';
import { useState } from 'react';
import type { ReviewerAccess } from '../api/types';
import { cn } from '../lib/cn';
import { ConfinementNote } from './ConfinementNote';
import { FullAccessDialog } from './FullAccessDialog';
import { useReviewerConfinement } from './useReviewerConfinement';
import { useSetting } from './useSetting';

const ACCESS_OPTIONS: Array<{ value: ReviewerAccess; label: string; description: string }> = [
  {
    value: 'read-only',
    label: 'Read-only',
    description:
      "Reads and searches the pull request's files, reads git history and the pull request on GitHub. Cannot change files or run other commands.",
  },
  {
    value: 'build-and-test',
    label: 'Build and test',
    description:
      "Also edits files and runs the test commands you list in a repository's review policy, in the pull request's checkout only.",
  },
  {
    value: 'full',
    label: 'Full',
    description:
      "May run any shell command and fetch any web page in the review's checkout, held by the system to that checkout.",
  },
];

export function ReviewerAccessSection() {
  // The access as the core has it; null until it has answered.
  const {
    value: access,
    saving,
    choose: apply,
  } = useSetting<'reviewer_access'>('reviewer_access', 'read-only');
  const [confirming, setConfirming] = useState(false);
  const confinement = useReviewerConfinement();

  const choose = (value: string) => {
    if (value === 'full') setConfirming(true);
    else if (value === 'read-only' || value === 'build-and-test') void apply(value);
  };

  return (
    <section className="flex flex-col">
      <h2 className="text-lg font-semibold">Reviewer access</h2>
      <p className="text-sm text-muted-foreground">
        Choose what the reviewer may do. A change applies to the reviews and follow-ups that start
        after it.
      </p>
      <RadioGroup.Root
        aria-label="Reviewer access"
        value={access ?? ''}
        onValueChange={choose}
        disabled={access === null || saving}
        className="mt-4 flex flex-col gap-2"
      >
        {ACCESS_OPTIONS.map((option) => {
          const id = `reviewer-access-${option.value}`;
          return (
            <label
              key={option.value}
              htmlFor={id}
              className={cn(
                'flex cursor-pointer items-start gap-3 rounded-lg border border-border p-3 transition-colors hover:bg-accent/50',
                access === option.value && 'border-ring',
              )}
            >
              <RadioGroup.Item
                id={id}
                value={option.value}
                aria-labelledby={`${id}-label`}
                aria-describedby={`${id}-description`}
                className="mt-0.5 flex size-4 shrink-0 items-center justify-center rounded-full border border-input bg-background outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50 data-[state=checked]:border-primary"
              >
                <RadioGroup.Indicator className="size-2 rounded-full bg-primary" />
              </RadioGroup.Item>
              <span className="flex min-w-0 flex-col gap-0.5">
                <span id={`${id}-label`} className="text-sm font-medium">
                  {option.label}
                </span>
                <span id={`${id}-description`} className="text-sm text-muted-foreground">
                  {option.description}
                </span>
              </span>
            </label>
          );
        })}
      </RadioGroup.Root>

      <ConfinementNote state={confinement} />
      <FullAccessDialog
        open={confirming}
        onOpenChange={setConfirming}
        onConfirm={() => void apply('full')}
        confinement={confinement}
      />
    </section>
  );
}
