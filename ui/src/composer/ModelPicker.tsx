// The model picker: its menu's code (radix) comes after the first paint; until then its face
// shows alone.
import { lazyWithStandIn } from '../lib/lazyWhenUsed';
import { ModelFace, modelFaceClass } from './ModelFace';
import type { ModelMenuProps } from './ModelMenu';

export type ModelPickerProps = ModelMenuProps;

export const ModelPicker = lazyWithStandIn<ModelPickerProps>(
  () => import('./ModelMenu').then((module) => module.ModelMenu),
  ({ value }) => (
    <button
      type="button"
      aria-label={`Model: ${value}`}
      aria-haspopup="menu"
      className={modelFaceClass}
    >
      <ModelFace value={value} />
    </button>
  ),
);
