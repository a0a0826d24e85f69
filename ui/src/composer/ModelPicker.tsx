// The model picker: its menu's code (radix) comes after the first paint; until then its face
// shows alone. A press on the face in that moment opens the menu once its code is there.
import { useLayoutEffect, useState } from 'react';
import { lazyWithStandIn } from '../lib/lazyWhenUsed';
import { ModelFace, modelFaceClass } from './ModelFace';
import type { ModelMenuProps } from './ModelMenu';

export type ModelPickerProps = Omit<ModelMenuProps, 'open' | 'onOpenChange'>;

let pressedEarly = false;

export const ModelPicker = lazyWithStandIn<ModelPickerProps>(
  () =>
    import('./ModelMenu').then(({ ModelMenu }) => {
      function PickerMenu(props: ModelPickerProps) {
        const [open, setOpen] = useState(false);
        // Read when the menu is put on screen, which can come a little after it was drawn.
        useLayoutEffect(() => {
          if (pressedEarly) setOpen(true);
          pressedEarly = false;
        }, []);
        return <ModelMenu {...props} open={open} onOpenChange={setOpen} />;
      }
      return PickerMenu;
    }),
  ({ value }) => (
    <button
      type="button"
      aria-label={`Model: ${value}`}
      aria-haspopup="menu"
      className={modelFaceClass}
      onClick={() => {
        pressedEarly = true;
      }}
    >
      <ModelFace value={value} />
    </button>
  ),
);
