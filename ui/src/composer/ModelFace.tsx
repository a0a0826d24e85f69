// The model picker's face: the chosen model's value ("opus") and a chevron, on a borderless
// button. The menu's trigger and its stand-in (while the menu's code loads) look the same.
import { ChevronDown } from 'lucide-react';

export const modelFaceClass =
  'inline-flex h-8 items-center gap-1 rounded-md px-2 text-sm font-medium text-muted-foreground outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring/50 data-[state=open]:bg-accent';

export function ModelFace({ value }: { value: string }) {
  return (
    <>
      <span data-testid="model-value">{value}</span>
      <ChevronDown className="size-3.5 opacity-70" aria-hidden />
    </>
  );
}
