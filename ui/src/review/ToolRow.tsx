// One tool call of the reviewer: a line that opens to the call's input and the tool's answer.
// The newest call of a running reviewer spins; a call the reviewer was refused says so.
import { useId, useState } from 'react';
import {
  Bot,
  ChevronDown,
  ChevronRight,
  FileText,
  FolderSearch,
  Loader2,
  Search,
  ShieldX,
  SquareTerminal,
} from 'lucide-react';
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
  input: string;
  output: string | null;
  refused: boolean;
}

export function ToolRow({ text, icon, active, input, output, refused }: ToolRowProps) {
  const [open, setOpen] = useState(false);
  const detailsId = useId();
  const Icon = active ? Loader2 : refused ? ShieldX : ICONS[icon];
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <div data-testid="tool-row" data-active={active} data-refused={refused} className="min-w-0">
      <button
        type="button"
        aria-expanded={open}
        aria-controls={detailsId}
        onClick={() => setOpen(!open)}
        className={cn(
          'flex w-full min-w-0 items-center gap-2 rounded-sm text-left text-sm outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring',
          active ? 'text-foreground' : 'text-muted-foreground',
        )}
      >
        <Chevron className="size-3.5 shrink-0" aria-hidden />
        <Icon className={cn('size-4 shrink-0', active && 'animate-spin')} aria-hidden />
        {refused && (
          <span className="shrink-0 rounded-sm border border-destructive/40 px-1 text-xs font-medium text-destructive">
            Refused
          </span>
        )}
        <span className="truncate font-mono text-xs">{text}</span>
      </button>
      {open && (
        <div id={detailsId} className="mt-1 ml-6 flex flex-col gap-1 text-xs">
          <span className="font-medium text-muted-foreground">Input</span>
          <pre className="max-h-64 overflow-auto rounded-md bg-muted/60 p-2 font-mono whitespace-pre-wrap break-all">
            {input}
          </pre>
          <span className="font-medium text-muted-foreground">Output</span>
          <pre className="max-h-64 overflow-auto rounded-md bg-muted/60 p-2 font-mono whitespace-pre-wrap break-all">
            {output ?? (active ? 'Waiting for the tool…' : 'No output')}
          </pre>
        </div>
      )}
    </div>
  );
}
