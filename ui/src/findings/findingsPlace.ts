// Where the findings on screen belong: the review and pull request they came from, what of
// them was posted to GitHub. The review view provides it; the findings panel reads it.
import { createContext, useContext } from 'react';
import type { Finding } from './findings';

export interface FindingsPlace {
  reviewId: number;
  /** The pull request: findings are resolved in it, never in another. */
  prId: number;
  githubRepo: string | null;
  prNumber: number;
  /** finding key -> the address of the GitHub review it was posted in ("" when unknown). */
  posted: ReadonlyMap<string, string>;
  /** Reads the posted findings again, after a post. */
  onPosted: () => void;
  /** Shows a finding at its line in the Changes view, where the review has one. */
  showInChanges?: (finding: Finding) => void;
}

export const FindingsPlaceContext = createContext<FindingsPlace | null>(null);

export function useFindingsPlace(): FindingsPlace | null {
  return useContext(FindingsPlaceContext);
}
