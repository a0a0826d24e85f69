// While the reviewer waits to try the API again: what went wrong and when it tries next,
// counted down each second.
import { useEffect, useState } from 'react';
import { Loader2 } from 'lucide-react';
import type { RetryEvent } from '../api/types';
import { retryLine } from './figures';

export interface ShownRetry {
  event: RetryEvent;
  /** When it arrived, in the page's milliseconds (Date.now()). */
  at: number;
}

export function RetryNotice({ retry }: { retry: ShownRetry }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const left = Math.max(0, Math.ceil((retry.at + retry.event.retry_delay_ms - now) / 1000));
  return (
    <div
      role="status"
      data-testid="retry-notice"
      className="flex items-center gap-2 text-sm text-muted-foreground"
    >
      <Loader2 className="size-4 animate-spin" aria-hidden />
      {retryLine(retry.event, left)}
    </div>
  );
}
