// Where today stands against the daily spending limit, as the core tells it.
import { getSpendingLimit } from '../api/backend';
import type { SpendingLimit } from '../api/types';
import { coreValue } from '../lib/coreValue';

const limit = coreValue<SpendingLimit | null>('the spending limit', getSpendingLimit, null);
export const useSpendingLimit = limit.use;
/** Reads it again now (after a limit was changed on this page). */
export const refreshSpendingLimit = limit.refresh;

// The settings section of the limits takes the focus when it is drawn next, after "Change the
// limit" in the sidebar opened the settings.
let focusLimitsNext = false;
export function focusLimitsWhenShown() {
  focusLimitsNext = true;
}
/** Whether the section is to take the focus when drawn. */
export function limitsFocusWanted(): boolean {
  return focusLimitsNext;
}
/** The section has taken it. */
export function limitsFocused() {
  focusLimitsNext = false;
}
