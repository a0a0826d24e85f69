import { useState } from 'react';
import { onConnectionChange, type ConnectionState } from '../api/backend';
import { useSubscription } from './useSubscription';

export interface Connection {
  state: ConnectionState;
  /** Grows by one each time the event stream is back after a loss. */
  reconnects: number;
}

/** The state of the page's event stream; on the desktop it stays "connected". */
export function useConnection(): Connection {
  const [connection, setConnection] = useState<Connection>({ state: 'connected', reconnects: 0 });
  useSubscription(
    () =>
      onConnectionChange((state) =>
        setConnection((current) => ({
          state,
          reconnects: state === 'connected' ? current.reconnects + 1 : current.reconnects,
        })),
      ),
    [],
  );
  return connection;
}
