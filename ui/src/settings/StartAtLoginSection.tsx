// Whether Ovelo starts, in the tray, when the user logs in, read from and written to the core,
// which writes or removes the desktop's autostart entry. A failed command shows the core's
// error text in a notification and leaves the box as the core has it.
import { SettingCheckbox } from './SettingCheckbox';
import { useSetting } from './useSetting';

export function StartAtLoginSection() {
  const { value: enabled, saving, choose } = useSetting('start_at_login', false);

  return (
    <section className="flex flex-col">
      <h2 className="text-lg font-semibold">Start at login</h2>
      <p id="start-at-login-description" className="text-sm text-muted-foreground">
        Ovelo starts in the tray, with its window hidden, when you log in to this computer&rsquo;s
        desktop, so that reviews are ready when you open it.
      </p>
      <SettingCheckbox
        value={enabled}
        saving={saving}
        onChange={(value) => void choose(value)}
        describedBy="start-at-login-description"
      >
        Start Ovelo when I log in
      </SettingCheckbox>
    </section>
  );
}
