// Keeps a fault in drawing one part of the page from blanking the window: the part is replaced
// by a short message with a Reload button, and the rest of the page goes on working.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { CircleAlert } from 'lucide-react';
import { cn } from '../lib/cn';

export interface ErrorBoundaryProps {
  /** What the user reads in place of the part that failed. */
  message: string;
  /** What Reload does; by default the part is drawn again. */
  onReload?: () => void;
  /** The part is drawn again whenever this value changes (another review chosen, ...). */
  resetKey?: unknown;
  className?: string;
  children: ReactNode;
}

interface ErrorBoundaryState {
  failed: boolean;
  resetKey: unknown;
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(): Partial<ErrorBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(
    props: ErrorBoundaryProps,
    state: ErrorBoundaryState,
  ): Partial<ErrorBoundaryState> | null {
    return Object.is(props.resetKey, state.resetKey)
      ? null
      : { failed: false, resetKey: props.resetKey };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error(`${this.props.message}:`, error, info.componentStack);
  }

  private reload = () => {
    if (this.props.onReload) this.props.onReload();
    else this.setState({ failed: false });
  };

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div
        role="alert"
        className={cn(
          'flex items-center gap-3 rounded-lg border border-border bg-card px-4 py-3 text-sm text-card-foreground',
          this.props.className,
        )}
      >
        <CircleAlert className="size-4 shrink-0 text-destructive" aria-hidden />
        <span className="min-w-0 flex-1">{this.props.message}</span>
        <button
          type="button"
          onClick={this.reload}
          className="h-8 shrink-0 rounded-md border border-border bg-background px-3 text-sm font-medium outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring"
        >
          Reload
        </button>
      </div>
    );
  }
}
