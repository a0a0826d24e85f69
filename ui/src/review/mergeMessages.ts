// The stored messages of a review, read while it may still be streaming: what streamed in
// meanwhile and is not in the read yet is kept after it, each message once.
import type { ReviewMessage } from '../api/types';

/** A message the page made itself (the user's question) before the store gave it an id. */
export type ShownMessage = ReviewMessage & { local?: boolean };

export function mergeStored(stored: ReviewMessage[], shown: ShownMessage[]): ShownMessage[] {
  const ids = new Set(stored.map((message) => message.id));
  const newest = stored.reduce((most, message) => Math.max(most, message.id), -Infinity);
  const asked = new Set(
    stored.filter((message) => message.msg_type === 'user').map((message) => message.content),
  );
  const later = shown.filter((message) => {
    // The user's own question is in the read once the store has it.
    if (message.local) return !asked.has(message.content);
    // A streamed message is in the read when its id is; one newer than the read came after it.
    return !ids.has(message.id) && message.id > newest;
  });
  return later.length === 0 ? stored : [...stored, ...later];
}
