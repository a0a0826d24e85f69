// Asks before a link in rendered Markdown leaves the page: the link can be
// copied, or opened in the default browser through the core.
import { Dialog } from 'radix-ui';
import { Copy, ExternalLink } from 'lucide-react';
import { openUrl } from '../api/backend';
import { copyText } from '../lib/clipboard';
import { notifyFailure } from '../lib/notify';

export interface LinkDialogProps {
  url: string | null;
  onClose: () => void;
}

export function LinkDialog({ url, onClose }: LinkDialogProps) {
  const copy = () => {
    if (url === null) return;
    copyText(url).catch((error) => notifyFailure('Failed to copy link', error));
    onClose();
  };
  const open = () => {
    if (url === null) return;
    openUrl(url).catch((error) => notifyFailure('Failed to open link', error));
    onClose();
  };
  return (
    <Dialog.Root open={url !== null} onOpenChange={(isOpen) => !isOpen && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <Dialog.Content className="fixed top-1/2 left-1/2 z-50 flex w-[min(28rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-lg border bg-popover p-5 text-popover-foreground shadow-lg">
          <Dialog.Title className="text-base font-semibold">Open this link?</Dialog.Title>
          <Dialog.Description className="text-sm text-muted-foreground">
            It opens in your browser, outside Ovelo.
          </Dialog.Description>
          <code className="block rounded-md bg-muted px-3 py-2 text-xs break-all">{url}</code>
          <div className="mt-1 flex justify-end gap-2">
            <button
              type="button"
              onClick={copy}
              className="inline-flex items-center gap-1.5 rounded-md border px-3 py-1.5 text-sm hover:bg-accent"
            >
              <Copy className="size-3.5" />
              Copy link
            </button>
            <button
              type="button"
              onClick={open}
              className="inline-flex items-center gap-1.5 rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground hover:opacity-90"
            >
              <ExternalLink className="size-3.5" />
              Open link
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
