// Why the pull requests of a repository may be out of date: its last poll failed (gh's words),
// or GitHub's rate limit slows its polls. Shown under the repository's name until a poll
// succeeds, in the sidebar and in Settings.
import { CircleAlert, Clock } from 'lucide-react';
import type { Repo } from '../api/types';
import { cn } from '../lib/cn';

/** "14:05" in the user's local time, for unix seconds. */
function clockTime(unixSeconds: number): string {
  const when = new Date(unixSeconds * 1000);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(when.getHours())}:${pad(when.getMinutes())}`;
}

/** The note's text, or null when the repository's polls are fine. */
export function pollNote(repo: Pick<Repo, 'poll_error' | 'polls_resume_at'>): string | null {
  const parts: string[] = [];
  if (repo.poll_error) parts.push(`Cannot list pull requests: ${repo.poll_error}`);
  if (repo.polls_resume_at)
    parts.push(`GitHub's rate limit slows polls until ${clockTime(repo.polls_resume_at)}`);
  return parts.length > 0 ? parts.join('. ') : null;
}

export function RepoPollNote({ repo, className }: { repo: Repo; className?: string }) {
  const note = pollNote(repo);
  if (note === null) return null;
  const Icon = repo.poll_error ? CircleAlert : Clock;
  return (
    <p
      data-testid="repo-poll-note"
      className={cn(
        'flex items-start gap-1.5 text-xs break-words',
        repo.poll_error ? 'text-destructive dark:text-[#ff6467]' : 'text-muted-foreground',
        className,
      )}
    >
      <Icon className="mt-px size-3.5 shrink-0" aria-hidden />
      <span className="min-w-0">{note}</span>
    </p>
  );
}
