// The sidebar of a narrow window: an 18rem overlay that slides in from the left over a dimmed
// page (shell/Sidebar.tsx loads it when it first opens).
import { Dialog, VisuallyHidden } from 'radix-ui';

export interface SidebarOverlayProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  children: React.ReactNode;
}

export function SidebarOverlay({ open, onOpenChange, children }: SidebarOverlayProps) {
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="ovelo-fade-in fixed inset-0 z-40 bg-black/50" />
        <Dialog.Content
          aria-describedby={undefined}
          className="ovelo-slide-in-left fixed inset-y-0 left-0 z-50 flex w-[18rem] flex-col bg-sidebar text-sidebar-foreground shadow-lg"
        >
          <VisuallyHidden.Root>
            <Dialog.Title>Sidebar</Dialog.Title>
          </VisuallyHidden.Root>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
