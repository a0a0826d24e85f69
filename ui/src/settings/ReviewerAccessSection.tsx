// Which tools the reviewer may use, read from and written to the core. Read-only applies at
// once; full access is granted only after the user confirms it in a dialog. A failed command
// shows the core's error text in a notification and leaves the shown choice as the core has it.
import { AlertDialog, RadioGroup } from 'radix-ui';
import { useState } from 'react';
import type { ReviewerAccess } from '../api/types';
import { cn } from '../lib/cn';
import { useSetting } from './useSetting';

const ACCESS_OPTIONS: Array<{ value: ReviewerAccess; label: string; description: string }> = [
  {
    value: 'read-only',
    label: 'Read-only',
    description:
      "Reads and searches the pull request's files, reads git history and the pull request on GitHub. Cannot change files or run other commands.",
  },
  {
    value: 'full',
    label: 'Full',
    description:
      "May run any shell command and fetch any web page, with your permissions, in the review's folder.",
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

  const choose = (value: string) => {
    if (value === 'full') setConfirming(true);
    else if (value === 'read-only') void apply('read-only');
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

      <AlertDialog.Root open={confirming} onOpenChange={setConfirming}>
        <AlertDialog.Portal>
          <AlertDialog.Overlay className="ovelo-fade-in fixed inset-0 z-50 bg-black/50" />
          <AlertDialog.Content className="fixed top-1/2 left-1/2 z-50 grid w-[min(30rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border border-border bg-popover p-6 text-popover-foreground shadow-lg">
            <AlertDialog.Title className="text-lg font-semibold">
              Allow full access?
            </AlertDialog.Title>
            <AlertDialog.Description className="text-sm text-muted-foreground">
              The reviewer will be able to run any shell command and fetch any web page, with your
              permissions, in the review&apos;s folder. What it does is led by the pull request it
              reads, which someone else wrote.
            </AlertDialog.Description>
            <div className="flex justify-end gap-2">
              <AlertDialog.Cancel className="h-9 rounded-md border border-border bg-background px-4 text-sm font-medium outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring">
                Cancel
              </AlertDialog.Cancel>
              <AlertDialog.Action
                onClick={() => void apply('full')}
                className="h-9 rounded-md bg-destructive px-4 text-sm font-medium text-white outline-none hover:opacity-90 focus-visible:ring-2 focus-visible:ring-ring dark:bg-[#d74020]"
              >
                Allow full access
              </AlertDialog.Action>
            </div>
          </AlertDialog.Content>
        </AlertDialog.Portal>
      </AlertDialog.Root>
    </section>
  );
}
