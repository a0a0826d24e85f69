// The confirmation before the reviewer gets full access, in Settings or for one repository:
// what full access allows, what the system still holds it to, and when it holds it to nothing.
import { AlertDialog } from 'radix-ui';
import type { ConfinementState } from './useReviewerConfinement';

export function FullAccessDialog({
  open,
  onOpenChange,
  onConfirm,
  confinement,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onConfirm: () => void;
  confinement: ConfinementState;
}) {
  const known = confinement.kind === 'known' ? confinement.confinement : null;
  return (
    <AlertDialog.Root open={open} onOpenChange={onOpenChange}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="ovelo-fade-in fixed inset-0 z-50 bg-black/50" />
        <AlertDialog.Content className="fixed top-1/2 left-1/2 z-50 grid w-[min(30rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border border-border bg-popover p-6 text-popover-foreground shadow-lg">
          <AlertDialog.Title className="text-lg font-semibold">
            Allow full access?
          </AlertDialog.Title>
          <AlertDialog.Description asChild>
            <div className="flex flex-col gap-2 text-sm text-muted-foreground">
              <p>
                The reviewer will be able to run any shell command and fetch any web page in the
                review&apos;s checkout. What it does is led by the pull request it reads, which
                someone else wrote.
              </p>
              {known?.level === 'confined' ? (
                <p>
                  The system holds it and all it starts to the checkout: they cannot read the rest
                  of your home folder (your SSH keys, your other clones), change files anywhere
                  else, or connect anywhere but the reviewer&apos;s API and port 443.
                </p>
              ) : (
                <p className="text-destructive">
                  {known
                    ? `${known.text}: what the reviewer runs has your permissions.`
                    : 'Whether the system confines the reviewer is not known.'}
                </p>
              )}
            </div>
          </AlertDialog.Description>
          <div className="flex justify-end gap-2">
            <AlertDialog.Cancel className="h-9 rounded-md border border-border bg-background px-4 text-sm font-medium outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring">
              Cancel
            </AlertDialog.Cancel>
            <AlertDialog.Action
              onClick={onConfirm}
              className="h-9 rounded-md bg-destructive px-4 text-sm font-medium text-white outline-none hover:opacity-90 focus-visible:ring-2 focus-visible:ring-ring dark:bg-[#d74020]"
            >
              Allow full access
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
