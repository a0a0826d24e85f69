// In a browser, the end of a review told through the Web Notifications API: only when the
// user wants notifications and has allowed this page to show them. Activating one brings the
// page forward on the pull request.
import type { ReviewEnded } from '../api/types';

function canNotify(): boolean {
  return typeof Notification !== 'undefined' && Notification.permission === 'granted';
}

export function notifyReviewEnded(event: ReviewEnded, open: (prId: number) => void) {
  if (!event.notify || !canNotify()) return;
  const notification = new Notification(event.title, {
    body: event.body,
    tag: `review-${event.review_id}`,
  });
  notification.onclick = () => {
    window.focus();
    open(event.pr_id);
    notification.close();
  };
}
