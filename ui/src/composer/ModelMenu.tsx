// A borderless drop-down whose face shows the chosen model's value ("opus") and whose list
// shows each model's label over its description (composer/ModelPicker.tsx loads it).
import { DropdownMenu } from 'radix-ui';
import { Check } from 'lucide-react';
import { ModelFace, modelFaceClass } from './ModelFace';
import { MODEL_OPTIONS } from './models';

export interface ModelMenuProps {
  value: string;
  onChange: (value: string) => void;
  /** Whether the list is open, when its owner decides it. */
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}

export function ModelMenu({ value, onChange, open, onOpenChange }: ModelMenuProps) {
  return (
    <DropdownMenu.Root open={open} onOpenChange={onOpenChange}>
      {/* The name carries the value shown, so that the picker is announced, and can be called by
          voice, by what it shows. */}
      <DropdownMenu.Trigger aria-label={`Model: ${value}`} className={modelFaceClass}>
        <ModelFace value={value} />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align="end"
          sideOffset={6}
          className="z-50 w-72 rounded-lg border bg-popover p-1 text-popover-foreground shadow-md"
        >
          <DropdownMenu.RadioGroup value={value} onValueChange={onChange}>
            {MODEL_OPTIONS.map((option) => (
              <DropdownMenu.RadioItem
                key={option.value}
                value={option.value}
                className="flex cursor-default items-center gap-3 rounded-md px-2 py-1.5 outline-none select-none data-[highlighted]:bg-accent"
              >
                <span className="flex flex-1 flex-col">
                  <span className="text-sm">{option.label}</span>
                  <span className="text-xs text-muted-foreground">{option.description}</span>
                </span>
                <DropdownMenu.ItemIndicator>
                  <Check className="size-4" aria-hidden />
                </DropdownMenu.ItemIndicator>
              </DropdownMenu.RadioItem>
            ))}
          </DropdownMenu.RadioGroup>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
