// The post-to-GitHub dialog, fetched the first time the user chooses findings to post.
import { lazyWhenUsed } from '../lib/lazyWhenUsed';
import type { PostDialogProps } from './PostDialog';

export const PostDialog = lazyWhenUsed<PostDialogProps>(
  () => import('./PostDialog').then((module) => module.PostDialog),
  (props) => props.findings !== null,
);
