// Notifications through sonner, whose code is fetched after the first paint: the toaster mounts
// once it has arrived, and a notification asked for before then shows when it does (in the
// order asked). The toast calls keep sonner's signatures but return nothing.
import { lazyWithStandIn } from './lazyWhenUsed';
import type { ExternalToast, ToasterProps } from 'sonner';

type Sonner = typeof import('sonner');
type Message = Parameters<Sonner['toast']>[0];

let loading: Promise<Sonner> | null = null;
function sonner(): Promise<Sonner> {
  loading ??= import('sonner').catch((error: unknown) => {
    loading = null; // the next notification asks again
    throw error;
  });
  return loading;
}

function withToast(show: (toast: Sonner['toast']) => void) {
  sonner().then(
    ({ toast }) => show(toast),
    (error: unknown) => console.error('Failed to load notifications:', error),
  );
}

export const toast = Object.assign(
  (message: Message, data?: ExternalToast) => withToast((t) => t(message, data)),
  {
    error: (message: Message, data?: ExternalToast) => withToast((t) => t.error(message, data)),
    success: (message: Message, data?: ExternalToast) => withToast((t) => t.success(message, data)),
    info: (message: Message, data?: ExternalToast) => withToast((t) => t.info(message, data)),
    dismiss: (id?: string | number) => withToast((t) => t.dismiss(id)),
  },
);

export const Toaster = lazyWithStandIn<ToasterProps>(
  () => sonner().then((module) => module.Toaster),
  () => null,
);
