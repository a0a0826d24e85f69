// The thin strip at the top of the window while browser mode's event stream is lost.
import type { ConnectionState } from '../api/backend';

export const CONNECTION_TEXTS: Record<Exclude<ConnectionState, 'connected'>, string> = {
  reconnecting: 'Connection lost. Reconnecting…',
  restarted: 'Ovelo was restarted. Open the new address it printed.',
};

export function ConnectionBanner({ state }: { state: ConnectionState }) {
  if (state === 'connected') return null;
  return (
    <div
      role="status"
      data-connection={state}
      className="fixed inset-x-0 top-0 z-[60] bg-foreground px-4 py-1 text-center text-xs font-medium text-background shadow-sm"
    >
      {CONNECTION_TEXTS[state]}
    </div>
  );
}
