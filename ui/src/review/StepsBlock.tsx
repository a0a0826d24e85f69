// What a finished review did before it answered, folded under one line ("Worked for 19
// seconds · 5 steps"): its reasoning and each tool call, which opens to its input and output.
import { useState } from 'react';
import { Brain, ChevronDown, ChevronUp } from 'lucide-react';
import { Markdown } from '../markdown/Markdown';
import type { Step } from './conversation';
import { secondsText } from './duration';
import { ToolRow } from './ToolRow';

export function stepsHeading(steps: readonly Step[], durationMs: number | null): string {
  const count = `${steps.length} ${steps.length === 1 ? 'step' : 'steps'}`;
  return durationMs !== null && durationMs > 0
    ? `Worked for ${secondsText(durationMs / 1000)} · ${count}`
    : `Worked in ${count}`;
}

export function StepsBlock({ steps, durationMs }: { steps: Step[]; durationMs: number | null }) {
  const [open, setOpen] = useState(false);
  const Chevron = open ? ChevronUp : ChevronDown;
  return (
    <div className="flex flex-col" data-testid="reasoning">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex w-fit items-center gap-2 rounded-sm text-sm text-muted-foreground outline-none transition-colors hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring"
      >
        <Brain className="size-4" aria-hidden />
        <span>{stepsHeading(steps, durationMs)}</span>
        <Chevron className="size-4" aria-hidden />
      </button>
      {open && (
        <ol className="mt-3 flex flex-col gap-2 border-l-2 border-border pl-4 text-sm text-muted-foreground">
          {steps.map((step, index) => (
            <li key={index}>
              {step.kind === 'thinking' ? (
                <Markdown text={step.text} />
              ) : (
                <ToolRow {...step} active={false} />
              )}
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}
