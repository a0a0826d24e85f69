// Whether a review that ends is told in a notification, read from and written to the core.
// The desktop shell shows them itself; in a browser the page asks for the browser's leave
// when the user turns them on (and only then), and says when the browser refuses.
import { useState } from 'react';
import { inDesktopShell } from '../api/backend';
import { SettingCheckbox } from './SettingCheckbox';
import { useSetting } from './useSetting';

type Leave = NotificationPermission | 'unsupported';

function browserLeave(): Leave {
  if (inDesktopShell) return 'granted';
  return typeof Notification === 'undefined' ? 'unsupported' : Notification.permission;
}

export function NotificationsSection() {
  const { value: enabled, saving, choose: write, alive } = useSetting('notifications', true);
  const [leave, setLeave] = useState<Leave>(browserLeave);

  const ask = async () => {
    if (leave === 'unsupported') return;
    const answer = await Notification.requestPermission();
    if (alive.current) setLeave(answer);
  };

  // Turned on in a browser that has not been asked yet: the browser asks the user now.
  const choose = async (value: boolean) => {
    if ((await write(value)) && value && leave === 'default') await ask();
  };

  return (
    <section className="flex flex-col">
      <h2 className="text-lg font-semibold">Notifications</h2>
      <p id="notifications-description" className="text-sm text-muted-foreground">
        A notification when a review is done, with its findings counted. Follow-ups are not
        notified.
      </p>
      <SettingCheckbox
        value={enabled}
        saving={saving}
        onChange={(value) => void choose(value)}
        describedBy="notifications-description"
      >
        Notify me when a review is done
      </SettingCheckbox>
      {enabled && leave === 'default' && (
        <button
          type="button"
          onClick={() => void ask()}
          className="mt-2 w-fit rounded-md border px-3 py-1 text-sm hover:bg-accent"
        >
          Allow notifications in this browser
        </button>
      )}
      {enabled && leave === 'denied' && (
        <p role="note" className="mt-2 text-sm text-muted-foreground">
          This browser blocks Ovelo&rsquo;s notifications; allow them in its site settings.
        </p>
      )}
      {enabled && leave === 'unsupported' && (
        <p role="note" className="mt-2 text-sm text-muted-foreground">
          This browser cannot show notifications.
        </p>
      )}
    </section>
  );
}
