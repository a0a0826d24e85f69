// A review the user asks for once today's spending has reached the daily limit starts only
// after they confirm it: askBeforeReview answers whether to go ahead, asking when the limit is
// reached. The dialog is drawn once, by the page's root.
import { AlertDialog } from 'radix-ui';
import { useSyncExternalStore } from 'react';
import { getSpendingLimit } from '../api/backend';

interface Question {
  message: string;
  answer: (goAhead: boolean) => void;
}

let question: Question | null = null;
const listeners = new Set<() => void>();
function show(next: Question | null) {
  question = next;
  for (const listener of listeners) listener();
}

/** True to start the review: the limit is not reached (or cannot be read), or the user said so. */
export async function askBeforeReview(): Promise<boolean> {
  let message: string | null = null;
  try {
    const limit = await getSpendingLimit();
    if (limit.reached) message = limit.message;
  } catch (error) {
    // The core will say what is wrong when the review is asked for.
    console.error('Failed to load the spending limit:', error);
  }
  if (message === null) return true;
  question?.answer(false);
  return new Promise<boolean>((resolve) => {
    const asked: Question = {
      message,
      answer: (goAhead) => {
        if (question === asked) show(null);
        resolve(goAhead);
      },
    };
    show(asked);
  });
}

export function SpendingConfirmDialog() {
  const asked = useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    () => question,
  );
  return (
    <AlertDialog.Root
      open={asked !== null}
      onOpenChange={(open) => {
        if (!open) asked?.answer(false);
      }}
    >
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="ovelo-fade-in fixed inset-0 z-50 bg-black/50" />
        <AlertDialog.Content className="fixed top-1/2 left-1/2 z-50 grid w-[min(30rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border border-border bg-popover p-6 text-popover-foreground shadow-lg">
          <AlertDialog.Title className="text-lg font-semibold">
            Review past the daily limit?
          </AlertDialog.Title>
          <AlertDialog.Description className="text-sm text-muted-foreground">
            {asked?.message}. This review starts now if you go ahead; automatic reviews keep
            waiting.
          </AlertDialog.Description>
          <div className="flex justify-end gap-2">
            <AlertDialog.Cancel className="h-9 rounded-md border border-border bg-background px-4 text-sm font-medium outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring">
              Cancel
            </AlertDialog.Cancel>
            <AlertDialog.Action
              onClick={() => asked?.answer(true)}
              className="h-9 rounded-md bg-primary px-4 text-sm font-medium text-primary-foreground outline-none hover:opacity-90 focus-visible:ring-2 focus-visible:ring-ring"
            >
              Review anyway
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
