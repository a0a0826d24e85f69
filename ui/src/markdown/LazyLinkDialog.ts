// The dialog that asks before a link leaves the page, fetched the first time a link is followed.
import { lazyWhenUsed } from '../lib/lazyWhenUsed';
import type { LinkDialogProps } from './LinkDialog';

export const LinkDialog = lazyWhenUsed<LinkDialogProps>(
  () => import('./LinkDialog').then((module) => module.LinkDialog),
  (props) => props.url !== null,
);
