// The list of the changed files beside their changes: each file's status, name and counts;
// choosing one shows it. Its size is the column's, not its entries' (contained), so the
// changes drawn beside it while scrolling never lay it out again.
import type { DiffFile } from '../api/types';
import { cn } from '../lib/cn';
import { STATUS_LABEL } from './DiffFileView';

const STATUS_LETTER = { added: 'A', modified: 'M', renamed: 'R', deleted: 'D' } as const;
const LETTER_CLASS = {
  added: 'text-emerald-800 dark:text-emerald-300',
  modified: 'text-amber-800 dark:text-amber-300',
  renamed: 'text-sky-800 dark:text-sky-300',
  deleted: 'text-red-800 dark:text-red-300',
} as const;

export interface FileListProps {
  /** The files built so far, in order (the others follow a batch at a time). */
  files: readonly DiffFile[];
  current: number;
  findingCounts: (path: string) => number;
  onPick: (index: number) => void;
}

export function FileList({ files, current, findingCounts, onPick }: FileListProps) {
  return (
    <nav
      aria-label="Changed files"
      className="hidden w-60 shrink-0 overflow-y-auto border-r py-2 [contain:strict] md:block"
    >
      <ul className="flex flex-col">
        {files.map((file, index) => {
          const name = file.path.split('/').pop() ?? file.path;
          const folder = file.path.slice(0, file.path.length - name.length);
          const findings = findingCounts(file.path);
          return (
            <li key={file.path}>
              <button
                type="button"
                aria-current={index === current ? 'true' : undefined}
                title={file.path}
                onClick={() => onPick(index)}
                className={cn(
                  'flex w-full items-center gap-2 px-3 py-1 text-left text-xs outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-inset',
                  index === current && 'bg-accent',
                )}
              >
                <span
                  className={cn('w-3 shrink-0 font-mono font-semibold', LETTER_CLASS[file.status])}
                  aria-label={STATUS_LABEL[file.status]}
                  role="img"
                >
                  {STATUS_LETTER[file.status]}
                </span>
                <span className="min-w-0 flex-1 truncate">
                  <span className="text-muted-foreground">{folder}</span>
                  {name}
                </span>
                {findings > 0 && (
                  <span className="shrink-0 rounded-full bg-secondary px-1.5 text-[10px] text-secondary-foreground">
                    {findings}
                    <span className="sr-only"> {findings === 1 ? 'finding' : 'findings'}</span>
                  </span>
                )}
                {!file.binary && (
                  <span className="shrink-0 font-mono text-[10px]">
                    <span className="text-emerald-800 dark:text-emerald-300">
                      +{file.additions}
                    </span>{' '}
                    <span className="text-red-800 dark:text-red-300">−{file.deletions}</span>
                  </span>
                )}
              </button>
            </li>
          );
        })}
      </ul>
    </nav>
  );
}
