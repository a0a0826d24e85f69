// How far the system confines the reviewer on this machine, asked of the core once per view.
import { useEffect, useState } from 'react';
import { errorText, getReviewerConfinement } from '../api/backend';
import type { ReviewerConfinement } from '../api/types';

export type ConfinementState =
  | { kind: 'loading' }
  | { kind: 'known'; confinement: ReviewerConfinement }
  | { kind: 'failed'; error: string };

export function useReviewerConfinement(): ConfinementState {
  const [state, setState] = useState<ConfinementState>({ kind: 'loading' });
  useEffect(() => {
    let alive = true;
    getReviewerConfinement().then(
      (confinement) => {
        if (alive) setState({ kind: 'known', confinement });
      },
      (error) => {
        if (alive) setState({ kind: 'failed', error: errorText(error) });
      },
    );
    return () => {
      alive = false;
    };
  }, []);
  return state;
}
