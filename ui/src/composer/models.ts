// The models offered for re-reviews. "default" stands for no model: the
// reviewer then runs with its own default.
export interface ModelOption {
  value: string;
  label: string;
  description: string;
}

export const MODEL_OPTIONS: readonly ModelOption[] = [
  { value: 'default', label: 'Default', description: 'Your claude default' },
  // The reviewer picks the newest model of each family; the review's header names the model it
  // reported running.
  { value: 'opus', label: 'Opus', description: 'Most capable for ambitious work' },
  { value: 'sonnet', label: 'Sonnet', description: 'Most efficient for everyday tasks' },
  { value: 'haiku', label: 'Haiku', description: 'Fastest for quick answers' },
];

export const DEFAULT_MODEL = 'default';

/** The model argument of a re-review: none for "default". */
export function modelArgument(selected: string): string | null {
  return selected === DEFAULT_MODEL ? null : selected;
}
