// What the reviews cost: today, in the last 7 and 30 days, and per repository over the last
// 30 days (with what one review of the whole pull request, and one of the change since the
// last review, cost on average), as the store adds them up.
import { useEffect, useState } from 'react';
import { getSpending } from '../api/backend';
import type { Spending, SpendingFigures } from '../api/types';
import { notifyFailure } from '../lib/notify';
import { cost, tokens } from '../review/figures';

const SPANS: Array<[keyof Omit<Spending, 'repos'>, string]> = [
  ['today', 'Today'],
  ['last_7_days', 'Last 7 days'],
  ['last_30_days', 'Last 30 days'],
];

function reviewsText(count: number) {
  return `${count} review${count === 1 ? '' : 's'}`;
}

function Figures({ figures }: { figures: SpendingFigures }) {
  return (
    <>
      <td className="py-1 pr-4 text-right font-medium tabular-nums">{cost(figures.cost_usd)}</td>
      <td className="py-1 pr-4 text-right text-muted-foreground tabular-nums">
        {tokens(figures.input_tokens + figures.output_tokens)}
      </td>
      <td className="py-1 text-right text-muted-foreground tabular-nums">
        {reviewsText(figures.reviews)}
      </td>
    </>
  );
}

type RepoSpending = Spending['repos'][number];

/** What one completed review of the repository cost on average, whole and incremental. */
function averagesText(repo: RepoSpending): string {
  const parts: string[] = [];
  if (repo.whole_average_usd != null) parts.push(`${cost(repo.whole_average_usd)} a whole review`);
  if (repo.incremental_average_usd != null)
    parts.push(`${cost(repo.incremental_average_usd)} a review of the change since the last`);
  return parts.join(' · ');
}

export function SpendingSection() {
  const [spending, setSpending] = useState<Spending | null>(null);
  useEffect(() => {
    let alive = true;
    getSpending().then(
      (answer) => alive && setSpending(answer),
      (error) => alive && notifyFailure('Failed to load spending', error),
    );
    return () => {
      alive = false;
    };
  }, []);

  return (
    <section className="flex flex-col" aria-labelledby="spending-heading">
      <h2 id="spending-heading" className="text-lg font-semibold">
        Spending
      </h2>
      <p className="text-sm text-muted-foreground">
        What the reviews and their follow-ups cost, as the reviewer reported it.
      </p>
      {spending && (
        <div className="mt-4 flex flex-col gap-4 text-sm">
          <table data-testid="spending-spans" className="w-fit">
            <tbody>
              {SPANS.map(([key, label]) => (
                <tr key={key}>
                  <th scope="row" className="py-1 pr-6 text-left font-normal">
                    {label}
                  </th>
                  <Figures figures={spending[key]} />
                </tr>
              ))}
            </tbody>
          </table>
          {spending.repos.length > 0 && (
            <table data-testid="spending-repos" className="w-fit">
              <caption className="pb-1 text-left text-xs text-muted-foreground">
                Per repository, last 30 days
              </caption>
              <tbody>
                {spending.repos.map((repo) => (
                  <tr key={repo.github_repo}>
                    <th scope="row" className="py-1 pr-6 text-left font-normal">
                      {repo.github_repo}
                    </th>
                    <Figures figures={repo} />
                    <td className="py-1 pl-4 text-muted-foreground tabular-nums">
                      {averagesText(repo)}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
      )}
    </section>
  );
}
