// The order of the sidebar's list: newest, most severe or by repository, remembered by the page.
import { PR_ORDERS, setPrOrder, usePrOrder, type PrOrder } from './triage';

export function SortControl() {
  const order = usePrOrder();
  return (
    <label className="flex items-center gap-2 px-2 pb-1 text-xs text-muted-foreground">
      Sort
      <select
        aria-label="Sort pull requests"
        value={order}
        onChange={(event) => setPrOrder(event.target.value as PrOrder)}
        className="h-7 min-w-0 flex-1 rounded-md border border-sidebar-border bg-background px-1.5 text-xs text-foreground outline-none focus-visible:ring-2 focus-visible:ring-sidebar-ring"
      >
        {PR_ORDERS.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </label>
  );
}
