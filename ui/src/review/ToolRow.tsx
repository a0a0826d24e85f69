// One line for a tool call of the running reviewer; the newest call spins.
import { Bot, FileText, FolderSearch, Loader2, Search, SquareTerminal } from 'lucide-react';
import { cn } from '../lib/cn';
import type { ToolIcon } from './toolSummary';

const ICONS: Record<ToolIcon, typeof Bot> = {
  file: FileText,
  'folder-search': FolderSearch,
  search: Search,
  terminal: SquareTerminal,
  bot: Bot,
};

export interface ToolRowProps {
  text: string;
  icon: ToolIcon;
  active: boolean;
}

export function ToolRow({ text, icon, active }: ToolRowProps) {
  const Icon = active ? Loader2 : ICONS[icon];
  return (
    <div
      data-testid="tool-row"
      data-active={active}
      className={cn(
        'flex min-w-0 items-center gap-2 text-sm',
        active ? 'text-foreground' : 'text-muted-foreground',
      )}
    >
      <Icon className={cn('size-4 shrink-0', active && 'animate-spin')} aria-hidden />
      <span className="truncate font-mono text-xs">{text}</span>
    </div>
  );
}
