// The sheet that "?" opens: every key of the window and what it does.
import { Dialog } from 'radix-ui';

const SHORTCUTS: Array<[string, string]> = [
  ['j / ↓', 'Next pull request'],
  ['k / ↑', 'Previous pull request'],
  ['/', 'Filter the pull requests'],
  ['Enter', 'Go to the conversation'],
  ['r', 'Re-review'],
  ['.', 'Stop the running review'],
  ['i', 'Ignore the pull request'],
  [']', 'Next finding'],
  ['[', 'Previous finding'],
  ['x', 'Tick or untick the finding'],
  ['c', 'Conversation or changes'],
  ['n / p', 'Next or previous changed file'],
  ['?', 'This list'],
];

export function ShortcutsSheet({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Dialog.Root open={open} onOpenChange={(isOpen) => !isOpen && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <Dialog.Content className="fixed top-1/2 left-1/2 z-50 flex w-[min(24rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-lg border bg-popover p-5 text-popover-foreground shadow-lg">
          <Dialog.Title className="text-base font-semibold">Keyboard shortcuts</Dialog.Title>
          <Dialog.Description className="text-sm text-muted-foreground">
            They work whenever you are not typing in a field.
          </Dialog.Description>
          <table className="text-sm">
            <tbody>
              {SHORTCUTS.map(([keys, what]) => (
                <tr key={keys}>
                  <th scope="row" className="py-1 pr-4 text-left font-normal">
                    <kbd className="rounded border bg-muted px-1.5 py-0.5 font-mono text-xs">
                      {keys}
                    </kbd>
                  </th>
                  <td className="py-1">{what}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
