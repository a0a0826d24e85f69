// One repository's review policy: which pull requests Ovelo reviews on its own, what the
// reviewer is told, what a review of a new head reads, how long a review may run, and what it
// may do there. Read from the core when shown; "Save" sends
// the whole form, and the core's answer (or its error text, in a notification) is what stays.
import { useEffect, useId, useRef, useState } from 'react';
import { toast } from '../lib/toasts';
import { errorText, getRepoPolicy, setRepoPolicy } from '../api/backend';
import type { RepoPolicy } from '../api/types';
import { RepoAccessFields } from './RepoAccessFields';

const MAX_INSTRUCTION_BYTES = 4096;

// The form keeps lists as the comma-separated text the user types.
interface Form {
  review_automatically: boolean;
  skip_drafts: boolean;
  skip_bots: boolean;
  skip_titles: string;
  ignore_paths: string;
  instructions: string;
  longest_review_minutes: string;
  reviewer_access: RepoPolicy['reviewer_access'];
  test_commands: string;
  on_new_head: RepoPolicy['on_new_head'];
}

function toForm(policy: RepoPolicy): Form {
  return {
    ...policy,
    skip_titles: policy.skip_titles.join(', '),
    ignore_paths: policy.ignore_paths.join(', '),
    longest_review_minutes: String(policy.longest_review_minutes),
    test_commands: policy.test_commands.join('\n'),
  };
}

function splitList(text: string): string[] {
  return text
    .split(',')
    .map((item) => item.trim())
    .filter((item) => item !== '');
}

function fromForm(form: Form): RepoPolicy {
  return {
    ...form,
    skip_titles: splitList(form.skip_titles),
    ignore_paths: splitList(form.ignore_paths),
    // A number the core refuses (or no number) comes back as its error text.
    longest_review_minutes: Number(form.longest_review_minutes.trim() || NaN),
    test_commands: form.test_commands
      .split('\n')
      .map((command) => command.trim())
      .filter((command) => command !== ''),
  };
}

export function RepoPolicyPanel({ repoId }: { repoId: number }) {
  const [form, setForm] = useState<Form | null>(null);
  const [saving, setSaving] = useState(false);
  const alive = useRef(true);
  const id = useId();

  useEffect(() => {
    alive.current = true;
    getRepoPolicy(repoId).then(
      (policy) => {
        if (alive.current) setForm(toForm(policy));
      },
      (error) => {
        if (alive.current) toast.error(errorText(error));
      },
    );
    return () => {
      alive.current = false;
    };
  }, [repoId]);

  if (form === null) {
    return <p className="text-sm text-muted-foreground">Loading the review policy…</p>;
  }

  const change = (patch: Partial<Form>) => setForm({ ...form, ...patch });
  const instructionBytes = new TextEncoder().encode(form.instructions).length;

  const save = async () => {
    setSaving(true);
    try {
      const saved = await setRepoPolicy(repoId, fromForm(form));
      if (!alive.current) return;
      setForm(toForm(saved));
      toast.success('Review policy saved');
    } catch (error) {
      if (alive.current) toast.error(errorText(error));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const checkbox = (key: 'review_automatically' | 'skip_drafts' | 'skip_bots', label: string) => (
    <label className="flex items-center gap-2 text-sm">
      <input
        type="checkbox"
        checked={form[key]}
        onChange={(event) => change({ [key]: event.target.checked })}
        className="size-4 accent-primary"
      />
      {label}
    </label>
  );
  const field =
    'mt-1 w-full rounded-md border border-input bg-background px-2 py-1.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring';

  return (
    <form
      aria-label="Review policy"
      className="flex flex-col gap-3"
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
    >
      {checkbox('review_automatically', 'Review automatically')}
      {checkbox('skip_drafts', 'Skip drafts')}
      {checkbox('skip_bots', 'Skip bot authors')}
      <label className="text-sm" htmlFor={`${id}-titles`}>
        Skip titles containing
        <input
          id={`${id}-titles`}
          value={form.skip_titles}
          onChange={(event) => change({ skip_titles: event.target.value })}
          className={field}
        />
      </label>
      <label className="text-sm" htmlFor={`${id}-paths`}>
        Ignore paths
        <input
          id={`${id}-paths`}
          value={form.ignore_paths}
          onChange={(event) => change({ ignore_paths: event.target.value })}
          className={field}
        />
      </label>
      <label className="text-sm" htmlFor={`${id}-instructions`}>
        Your instructions
        <textarea
          id={`${id}-instructions`}
          value={form.instructions}
          rows={3}
          aria-describedby={`${id}-instructions-size`}
          onChange={(event) => change({ instructions: event.target.value })}
          className={field}
        />
      </label>
      <span
        id={`${id}-instructions-size`}
        className={
          instructionBytes > MAX_INSTRUCTION_BYTES
            ? '-mt-2 text-xs text-destructive'
            : '-mt-2 text-xs text-muted-foreground'
        }
      >
        {instructionBytes} of {MAX_INSTRUCTION_BYTES} bytes
      </span>
      <label className="text-sm" htmlFor={`${id}-new-head`}>
        On a new head
        <select
          id={`${id}-new-head`}
          value={form.on_new_head}
          onChange={(event) =>
            change({ on_new_head: event.target.value as RepoPolicy['on_new_head'] })
          }
          className={field}
        >
          <option value="since-last-review">Review the change since the last review</option>
          <option value="everything">Review everything</option>
        </select>
      </label>
      <label className="text-sm" htmlFor={`${id}-longest`}>
        Longest review (minutes)
        <input
          id={`${id}-longest`}
          type="number"
          min={1}
          max={1440}
          value={form.longest_review_minutes}
          onChange={(event) => change({ longest_review_minutes: event.target.value })}
          className={`${field} w-28`}
        />
      </label>
      <RepoAccessFields
        access={form.reviewer_access}
        testCommands={form.test_commands}
        onChange={change}
        fieldClass={field}
      />
      <button
        type="submit"
        disabled={saving}
        className="inline-flex h-8 w-fit items-center rounded-md bg-primary px-3 text-sm font-medium text-primary-foreground outline-none hover:opacity-90 focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50"
      >
        Save
      </button>
    </form>
  );
}
