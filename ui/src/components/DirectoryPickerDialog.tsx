// Browser mode's folder chooser: a dialog with a folder-path field. "Select" settles the
// request with the typed path, "Cancel" (or Escape, or a click outside) with null.
import { Dialog } from 'radix-ui';
import { useState, useSyncExternalStore } from 'react';
import {
  currentDirectoryRequest,
  subscribeDirectoryRequests,
  type DirectoryRequest,
} from '../api/directoryPicker';

export function DirectoryPickerDialog() {
  const request = useSyncExternalStore(subscribeDirectoryRequests, currentDirectoryRequest);
  return (
    <Dialog.Root
      open={request !== null}
      onOpenChange={(open) => {
        if (!open) request?.settle(null);
      }}
    >
      {request ? <PickerContent key={keyOf(request)} request={request} /> : null}
    </Dialog.Root>
  );
}

const keys = new WeakMap<DirectoryRequest, number>();
let nextKey = 1;
function keyOf(request: DirectoryRequest): number {
  let key = keys.get(request);
  if (key === undefined) {
    key = nextKey++;
    keys.set(request, key);
  }
  return key;
}

function PickerContent({ request }: { request: DirectoryRequest }) {
  const [path, setPath] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const [trying, setTrying] = useState(false);
  const blank = path.trim() === '';
  const submit = () => {
    if (blank || trying) return;
    if (!request.accept) {
      request.settle(path);
      return;
    }
    setTrying(true);
    setProblem(null);
    request.accept(path).then(
      (wrong) => {
        setTrying(false);
        if (wrong === null) request.settle(path);
        else setProblem(wrong);
      },
      (error: unknown) => {
        setTrying(false);
        setProblem(String(error));
      },
    );
  };
  return (
    <Dialog.Portal>
      <Dialog.Overlay className="ovelo-fade-in fixed inset-0 z-50 bg-black/50" />
      <Dialog.Content
        aria-describedby={undefined}
        className="fixed top-1/2 left-1/2 z-50 grid w-[min(32rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border border-border bg-popover p-6 text-popover-foreground shadow-lg"
      >
        <Dialog.Title className="text-lg font-semibold">{request.title}</Dialog.Title>
        <form
          className="grid gap-4"
          onSubmit={(event) => {
            event.preventDefault();
            submit();
          }}
        >
          <label className="grid gap-2 text-sm font-medium">
            Folder path
            <input
              autoFocus
              value={path}
              onChange={(event) => setPath(event.target.value)}
              aria-invalid={problem !== null}
              aria-describedby={problem !== null ? 'directory-problem' : undefined}
              placeholder="~/src/project"
              spellCheck={false}
              autoComplete="off"
              className="h-9 rounded-md border border-input bg-background px-3 font-mono text-sm font-normal outline-none focus-visible:ring-2 focus-visible:ring-ring"
            />
          </label>
          {problem !== null && (
            <p id="directory-problem" role="alert" className="text-sm text-destructive">
              {problem}
            </p>
          )}
          <div className="flex justify-end gap-2">
            <button
              type="button"
              onClick={() => request.settle(null)}
              className="h-9 rounded-md border border-border bg-background px-4 text-sm font-medium outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring"
            >
              Cancel
            </button>
            <button
              type="submit"
              disabled={blank || trying}
              className="h-9 rounded-md bg-primary px-4 text-sm font-medium text-primary-foreground outline-none hover:opacity-90 focus-visible:ring-2 focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50"
            >
              Select
            </button>
          </div>
        </form>
      </Dialog.Content>
    </Dialog.Portal>
  );
}
