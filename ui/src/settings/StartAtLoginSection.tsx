// Whether Ovelo starts, in the tray, when the user logs in, read from and written to the core,
// which writes or removes the desktop's autostart entry. A failed command shows the core's
// error text in a notification and leaves the box as the core has it.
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
      <label className="mt-4 flex w-fit items-center gap-2 text-sm">
        <input
          type="checkbox"
          aria-describedby="start-at-login-description"
          checked={enabled ?? false}
          disabled={enabled === null || saving}
          onChange={(event) => void choose(event.target.checked)}
          className="size-4 accent-primary disabled:cursor-not-allowed disabled:opacity-50"
        />
        Start Ovelo when I log in
      </label>
    </section>
  );
}
