// The thin strip at the top of the window while browser mode's event stream is lost.
import type { ConnectionState } from '../api/backend';

export const CONNECTION_TEXTS: Record<Exclude<ConnectionState, 'connected'>, string> = {
  reconnecting: 'Connection lost. Reconnecting…',
  restarted: 'Ovelo was restarted. Open the new address it printed.',
};

/** The banner's height: the page's own content starts below it while it shows. */
export const BANNER_HEIGHT = '1.5rem';

export function ConnectionBanner({ state }: { state: ConnectionState }) {
  if (state === 'connected') return null;
  return (
    <div
      role="status"
      data-connection={state}
      style={{ height: BANNER_HEIGHT }}
      className="fixed inset-x-0 top-0 z-[60] flex items-center justify-center bg-foreground px-4 text-center text-xs font-medium text-background shadow-sm"
    >
      {CONNECTION_TEXTS[state]}
    </div>
  );
}
