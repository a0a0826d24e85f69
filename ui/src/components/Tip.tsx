// A small tooltip above (or beside) its one child. The tooltip's code (radix and its
// positioning) comes after the first paint; until then the child shows without a tooltip.
import { lazyWithStandIn } from '../lib/lazyWhenUsed';

export interface TipProps {
  label: string;
  side?: 'top' | 'right' | 'bottom' | 'left';
  children: React.ReactElement;
}

export const Tip = lazyWithStandIn<TipProps>(
  () => import('./TooltipTip').then((module) => module.TooltipTip),
  (props) => props.children,
);
