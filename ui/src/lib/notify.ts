// Notifications that the views show for what the user did: a failed command, with the core's
// own error text, and an action that can be taken back for a few seconds.
import { toast } from './toasts';
import { errorText } from '../api/errorText';

export const UNDO_MS = 6000;

// Whether the page is in touch with Ovelo (browser mode's event stream). While it is not, the
// banner at the top says so, and the commands that fail for that reason say nothing more.
let connected = true;
export function setConnected(now: boolean) {
  connected = now;
}

/** A failure of the network itself (the browser's fetch could not reach Ovelo). */
export function isConnectionFailure(error: unknown): boolean {
  const text =
    typeof error === 'string' ? error : error instanceof TypeError ? error.message : null;
  return (
    text !== null &&
    /^(failed to fetch|networkerror|load failed|network request failed)/i.test(text)
  );
}

// The one notification of commands that could not reach Ovelo while the event stream still
// seemed up: several such failures show as one.
export const CONNECTION_FAILURE = 'connection-failure';

// The ids of failures on screen, so that a repeated load that succeeds touches the
// notifications only when there is one to take down.
const shownFailures = new Set<string>();

/**
 * Shows that `what` failed ("Failed to ignore PR"), with the core's error text under it, and
 * keeps the failure in the developer console. Notifications with the same `id` replace each
 * other, so a failure that repeats (a load made again) shows once; with `lasting` it stays until
 * `clearFailure(id)` says the failure is over, rather than blinking out and back between tries.
 */
export function notifyFailure(
  what: string,
  error: unknown,
  options: { id?: string; lasting?: boolean } = {},
) {
  console.error(`${what}:`, error);
  if (isConnectionFailure(error)) {
    if (!connected) return;
    shownFailures.add(CONNECTION_FAILURE);
    toast.error('Cannot reach Ovelo', { id: CONNECTION_FAILURE, description: errorText(error) });
    return;
  }
  if (options.id !== undefined) shownFailures.add(options.id);
  toast.error(what, {
    id: options.id,
    description: errorText(error),
    ...(options.lasting ? { duration: Infinity } : {}),
  });
}

/** Takes down the notification of a failure that has stopped happening. */
export function clearFailure(id: string) {
  if (!shownFailures.delete(id)) return;
  toast.dismiss(id);
}

/**
 * Tells that `message` happened and offers "Undo" for 6 seconds: `undo` runs the command that
 * reverses it, then `undone` runs once it has succeeded; a failed undo is shown as a failure.
 */
export function notifyUndoable(
  message: string,
  undo: () => Promise<unknown>,
  undone: () => void = () => {},
) {
  toast(message, {
    duration: UNDO_MS,
    action: {
      label: 'Undo',
      onClick: () => {
        undo().then(undone, (error) => notifyFailure('Failed to undo', error));
      },
    },
  });
}
