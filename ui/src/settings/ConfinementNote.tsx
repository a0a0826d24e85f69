// Under the reviewer access choices: whether the system confines the reviewer, in the core's
// words ("Not confined by the system: this kernel has no Landlock").
import { ShieldAlert, ShieldCheck } from 'lucide-react';
import type { ConfinementState } from './useReviewerConfinement';

export function ConfinementNote({ state }: { state: ConfinementState }) {
  if (state.kind === 'loading') return null;
  if (state.kind === 'failed') {
    return (
      <p data-testid="reviewer-confinement" className="mt-3 text-sm text-destructive">
        {state.error}
      </p>
    );
  }
  const confined = state.confinement.level === 'confined';
  const Icon = confined ? ShieldCheck : ShieldAlert;
  return (
    <p
      data-testid="reviewer-confinement"
      className={
        confined
          ? 'mt-3 flex items-start gap-2 text-sm text-muted-foreground'
          : 'mt-3 flex items-start gap-2 text-sm text-destructive'
      }
    >
      <Icon aria-hidden className="mt-0.5 size-4 shrink-0" />
      <span>{state.confinement.text}</span>
    </p>
  );
}
