// The open findings of a pull request's latest review, by severity, on its sidebar entry:
// "2 high · 1 med". Nothing while its review runs, or when nothing is left open.
import { triageLabel, triageText, useTriage } from './triage';

export function TriageBadge({ prId }: { prId: number }) {
  const counts = useTriage().get(prId);
  const text = triageText(counts);
  if (text === '') return null;
  return (
    <span data-triage={prId} className="flex items-center gap-1.5 text-xs text-muted-foreground">
      {counts && counts.high > 0 ? (
        <span aria-hidden className="size-1.5 shrink-0 rotate-45 bg-[#fb2c36]" />
      ) : null}
      <span className="sr-only">{triageLabel(counts)}</span>
      <span aria-hidden data-triage-text>
        {text}
      </span>
    </span>
  );
}
