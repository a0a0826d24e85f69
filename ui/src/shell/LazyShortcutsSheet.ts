// The list of keys, fetched the first time "?" asks for it.
import { lazyWhenUsed } from '../lib/lazyWhenUsed';

type Props = { open: boolean; onClose: () => void };

export const ShortcutsSheet = lazyWhenUsed<Props>(
  () => import('./ShortcutsSheet').then((module) => module.ShortcutsSheet),
  (props) => props.open,
);
