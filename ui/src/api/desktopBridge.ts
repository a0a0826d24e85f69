// The object that the desktop shell injects as `window.oveloDesktop` before any script of the
// page runs. When it is present the page talks to the core through it; otherwise the page is
// served by browser mode and uses HTTP and Server-Sent Events (see backend.ts).
//
// The native side implements exactly this contract:
// - invoke: runs the named command with its argument object (wire keys, e.g. { prId: 3 }).
//   Resolves with the command's JSON result (null for commands that return nothing);
//   rejects with the core's error text as a string.
// - listen: subscribes to a named event ("review-stream", "review-done", "review-error",
//   "review-ended", "review-retry", "navigate-to-pr", "pr-not-listed",
//   "pull-requests-changed"); the handler receives the payload object. Returns the
//   unsubscribe function. The shell holds back a pull request that a launch asked for until the
//   page listens to "navigate-to-pr" and "pr-not-listed".
// - openUrl: hands an http or https address to the default browser.
// - pickDirectory: shows the native folder picker (one folder) with the given title;
//   resolves with the chosen path, or null when the user cancelled.

export interface OveloDesktopBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  openUrl(url: string): Promise<void>;
  pickDirectory(title: string): Promise<string | null>;
}

declare global {
  interface Window {
    oveloDesktop?: OveloDesktopBridge;
  }
}
