// The switch between a review's conversation and the pull request's changes (key c).
import { FileDiff, MessagesSquare } from 'lucide-react';
import { cn } from '../lib/cn';

export type ReviewPane = 'conversation' | 'changes';

export function ViewSwitch({
  pane,
  onChange,
}: {
  pane: ReviewPane;
  onChange: (pane: ReviewPane) => void;
}) {
  const item = (value: ReviewPane, label: string, Icon: typeof FileDiff) => (
    <button
      type="button"
      aria-pressed={pane === value}
      onClick={() => onChange(value)}
      className={cn(
        'inline-flex h-7 items-center gap-1.5 rounded-md px-2.5 text-xs outline-none focus-visible:ring-2 focus-visible:ring-ring',
        pane === value
          ? 'bg-secondary font-medium text-secondary-foreground'
          : 'text-muted-foreground hover:bg-accent hover:text-foreground',
      )}
    >
      <Icon className="size-3.5" aria-hidden />
      {label}
    </button>
  );
  return (
    <div role="group" aria-label="Show" className="flex items-center gap-1 px-6 pt-2 pb-1">
      {item('conversation', 'Conversation', MessagesSquare)}
      {item('changes', 'Changes', FileDiff)}
    </div>
  );
}
