// The models offered for re-reviews. "default" stands for no model: the
// reviewer then runs with its own default.
export interface ModelOption {
  value: string;
  label: string;
  description: string;
}

export const MODEL_OPTIONS: readonly ModelOption[] = [
  { value: 'default', label: 'Default', description: 'Your claude default' },
  { value: 'opus', label: 'Opus 4.6', description: 'Most capable for ambitious work' },
  { value: 'sonnet', label: 'Sonnet 4.6', description: 'Most efficient for everyday tasks' },
  { value: 'haiku', label: 'Haiku 4.5', description: 'Fastest for quick answers' },
];

export const DEFAULT_MODEL = 'default';

/** The model argument of a re-review: none for "default". */
export function modelArgument(selected: string): string | null {
  return selected === DEFAULT_MODEL ? null : selected;
}
