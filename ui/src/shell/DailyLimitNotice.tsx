// In the sidebar while today's spending has reached the daily limit: automatic reviews wait.
import { CircleDollarSign } from 'lucide-react';
import { focusLimitsWhenShown, useSpendingLimit } from './spendingLimit';

export function DailyLimitNotice({ onOpenSettings }: { onOpenSettings: () => void }) {
  const limit = useSpendingLimit();
  if (!limit?.reached || !limit.message) return null;
  return (
    <div
      role="status"
      data-testid="daily-limit-notice"
      className="mx-2 mb-2 flex flex-col gap-1 rounded-md border border-sidebar-border bg-background px-2 py-1.5 text-xs"
    >
      <span className="flex items-start gap-1.5">
        <CircleDollarSign aria-hidden className="mt-px size-3.5 shrink-0" />
        <span>{limit.message}</span>
      </span>
      {limit.waiting > 0 ? (
        <span className="text-muted-foreground">
          {limit.waiting === 1 ? '1 review waits' : `${limit.waiting} reviews wait`}
        </span>
      ) : null}
      <button
        type="button"
        onClick={() => {
          focusLimitsWhenShown();
          onOpenSettings();
        }}
        className="w-fit rounded-sm text-left font-medium underline underline-offset-2 outline-none focus-visible:ring-2 focus-visible:ring-sidebar-ring"
      >
        Change the limit
      </button>
    </div>
  );
}
