// The store on disk: how long old conversations are kept, its size and counts, freeing space
// now, and a backup while Ovelo runs. The figures are read when the section is drawn and
// after each action.
import { HardDrive, Loader2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { backupStore, errorText, freeSpaceNow, getStorage } from '../api/backend';
import type { StorageFigures } from '../api/types';
import { notifyFailure } from '../lib/notify';
import { toast } from '../lib/toasts';
import { useSetting } from './useSetting';

const KEEP_CHOICES: Array<[number, string]> = [
  [30, '30 days'],
  [90, '90 days'],
  [180, '180 days'],
  [365, '1 year'],
  [0, 'Forever'],
];

/** Bytes as the user reads them: "812 KB", "4.2 MB", "1.3 GB". */
export function sizeText(bytes: number): string {
  if (bytes < 1024 * 1024) return `${Math.max(0, Math.round(bytes / 1024))} KB`;
  if (bytes < 1024 * 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
  return `${(bytes / (1024 * 1024 * 1024)).toFixed(1)} GB`;
}

/** The store's UTC time ("2026-12-15 14:02:11") as the user's local date. */
function localDate(storedUtc: string): string {
  const when = new Date(storedUtc.replace(' ', 'T') + 'Z');
  return Number.isNaN(when.getTime()) ? storedUtc : when.toLocaleDateString();
}

/** Where a backup goes unless the user says otherwise: the home folder, dated. */
export function suggestedBackupPath(storePath: string | undefined, today: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  const name = `ovelo-backup-${today.getFullYear()}-${pad(today.getMonth() + 1)}-${pad(today.getDate())}.db`;
  if (!storePath) return '';
  const home = storePath.replace(/\/\.ovelo\/data\.db$/, '');
  if (home !== storePath) return `${home}/${name}`;
  return `${storePath.slice(0, storePath.lastIndexOf('/'))}/${name}`;
}

const BUTTON =
  'inline-flex h-9 w-fit items-center gap-2 rounded-md border border-input bg-background px-4 text-sm font-medium outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50';

export function StorageSection() {
  const { value: keepDays, saving, choose } = useSetting('keep_reviews_days', 180);
  const [figures, setFigures] = useState<StorageFigures | null>(null);
  const [freeing, setFreeing] = useState(false);
  const [backupPath, setBackupPath] = useState<string | null>(null);
  const [backingUp, setBackingUp] = useState(false);
  // The file named exists: the next "Back up" replaces it.
  const [replace, setReplace] = useState(false);
  const [backupError, setBackupError] = useState<string | null>(null);
  const alive = useRef(true);

  const load = useCallback(() => {
    getStorage().then(
      (answer) => alive.current && setFigures(answer),
      (error) => alive.current && notifyFailure('Failed to read the store', error),
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const onFree = async () => {
    setFreeing(true);
    try {
      const result = await freeSpaceNow();
      if (!alive.current) return;
      setFigures(result.storage);
      const freed = `${sizeText(result.freed_bytes)} freed`;
      toast.success(
        result.reviews > 0
          ? `Removed ${result.reviews} old conversation${result.reviews === 1 ? '' : 's'}; ${freed}`
          : result.freed_bytes > 0
            ? freed
            : 'Nothing to free',
      );
    } catch (error) {
      notifyFailure('Failed to free space', error);
    } finally {
      if (alive.current) setFreeing(false);
    }
  };

  const onBackup = async () => {
    if (backupPath === null) return;
    setBackingUp(true);
    setBackupError(null);
    try {
      const written = await backupStore(backupPath.trim(), replace);
      if (!alive.current) return;
      toast.success(`Store backed up to ${written}`);
      setBackupPath(null);
      setReplace(false);
    } catch (error) {
      if (!alive.current) return;
      const text = errorText(error);
      setBackupError(text);
      // The file is there: the user may confirm to replace it.
      setReplace(text.endsWith('already exists'));
    } finally {
      if (alive.current) setBackingUp(false);
    }
  };

  const figureRows: Array<[string, string]> = figures
    ? [
        ['Size on disk', sizeText(figures.size_bytes)],
        ['Reviews', figures.reviews.toLocaleString()],
        ['Messages', figures.messages.toLocaleString()],
        [
          'Oldest review kept',
          figures.oldest_review === null ? 'None' : localDate(figures.oldest_review),
        ],
      ]
    : [];

  return (
    <section className="flex flex-col" aria-labelledby="storage-heading">
      <h2 id="storage-heading" className="text-lg font-semibold">
        Storage
      </h2>
      <p className="text-sm text-muted-foreground">
        Reviews are kept in one file on this computer.
      </p>

      <label htmlFor="keep-reviews" className="mt-4 text-sm font-medium">
        Keep review conversations
      </label>
      <p id="keep-reviews-description" className="text-sm text-muted-foreground">
        For pull requests closed, merged or ignored this long ago, the conversation goes; the
        review&rsquo;s status, figures and cost stay, so spending keeps adding up.
      </p>
      <select
        id="keep-reviews"
        aria-describedby="keep-reviews-description"
        value={keepDays ?? ''}
        disabled={keepDays === null || saving}
        onChange={(event) => void choose(Number(event.target.value))}
        className="mt-2 h-9 w-32 rounded-md border border-input bg-background px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50"
      >
        {keepDays === null && <option value="" />}
        {KEEP_CHOICES.map(([days, label]) => (
          <option key={days} value={days}>
            {label}
          </option>
        ))}
      </select>

      {figures && (
        <table data-testid="storage-figures" className="mt-4 w-fit text-sm">
          <tbody>
            {figureRows.map(([label, value]) => (
              <tr key={label}>
                <th scope="row" className="py-1 pr-6 text-left font-normal">
                  {label}
                </th>
                <td className="py-1 text-right tabular-nums">{value}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}

      <div className="mt-4 flex flex-wrap gap-2">
        <button type="button" className={BUTTON} disabled={freeing} onClick={() => void onFree()}>
          {freeing ? <Loader2 className="size-4 animate-spin" /> : <HardDrive className="size-4" />}
          Free space now
        </button>
        <button
          type="button"
          className={BUTTON}
          aria-expanded={backupPath !== null}
          onClick={() => {
            setBackupError(null);
            setReplace(false);
            setBackupPath((open) =>
              open === null ? suggestedBackupPath(figures?.store_path, new Date()) : null,
            );
          }}
        >
          Back up…
        </button>
      </div>

      {backupPath !== null && (
        <form
          className="mt-3 flex flex-col gap-2"
          onSubmit={(event) => {
            event.preventDefault();
            void onBackup();
          }}
        >
          <label htmlFor="backup-path" className="text-sm font-medium">
            Back up to
          </label>
          <input
            id="backup-path"
            value={backupPath}
            onChange={(event) => {
              setBackupPath(event.target.value);
              setReplace(false);
            }}
            spellCheck={false}
            className="h-9 rounded-md border border-input bg-background px-2 font-mono text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
          />
          {backupError !== null && (
            <p role="alert" className="text-sm text-destructive">
              {backupError}
            </p>
          )}
          <button type="submit" className={BUTTON} disabled={backingUp || backupPath.trim() === ''}>
            {backingUp && <Loader2 className="size-4 animate-spin" />}
            {replace ? 'Replace it' : 'Back up'}
          </button>
        </form>
      )}
    </section>
  );
}
