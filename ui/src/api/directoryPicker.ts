// The in-page folder chooser used in browser mode, where no native picker can reach the
// server's disk. The backend asks for a folder with requestDirectory(); the dialog component
// (components/DirectoryPickerDialog.tsx) shows the pending request and settles it.

export interface DirectoryRequest {
  title: string;
  settle: (path: string | null) => void;
  /** Tries the typed path before the dialog closes: null when it is taken, otherwise what is
   * wrong with it, which the dialog shows while keeping the path for the user to mend. */
  accept?: (path: string) => Promise<string | null>;
}

let current: DirectoryRequest | null = null;
const listeners = new Set<() => void>();

function publish(request: DirectoryRequest | null) {
  current = request;
  for (const listener of listeners) listener();
}

export function currentDirectoryRequest(): DirectoryRequest | null {
  return current;
}

export function subscribeDirectoryRequests(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Opens the dialog; resolves with the typed path, or null when the user cancels. A second
 * request while one is open cancels the first. */
export function requestDirectory(
  title: string,
  accept?: (path: string) => Promise<string | null>,
): Promise<string | null> {
  current?.settle(null);
  return new Promise((resolve) => {
    const request: DirectoryRequest = {
      title,
      accept,
      settle: (path) => {
        if (current === request) publish(null);
        resolve(path);
      },
    };
    publish(request);
  });
}
