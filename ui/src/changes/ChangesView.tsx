// The Changes view beside a review's conversation: the files the pull request changes at the
// commit the review read, each with its hunks and the review's findings at their lines, a
// list of the files to jump to, and from chosen lines a question for the reviewer or a
// comment for GitHub. Keys: n and p move from file to file, ] and [ from finding to finding.
import { startTransition, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { CircleAlert, Loader2 } from 'lucide-react';
import {
  getResolvedFindings,
  getReviewDiff,
  getReviewDiffFile,
  getReviewFileLines,
  setFindingResolved,
} from '../api/backend';
import { errorText } from '../api/errorText';
import type { DiffFile, ReviewDiff } from '../api/types';
import { useFindingsPlace } from '../findings/findingsPlace';
import { findingKey, type Finding } from '../findings/findings';
import { findingMarkdown } from '../findings/findingText';
import { PostDialog } from '../findings/LazyPostDialog';
import { copyText } from '../lib/clipboard';
import { notifyFailure } from '../lib/notify';
import { toast } from '../lib/toasts';
import { useShortcuts } from '../lib/useShortcuts';
import {
  askText,
  collapsedReason,
  commentLine,
  fileRows,
  nextRead,
  placeFindings,
  type DiffLine,
  type Gap,
} from './diffModel';
import { DiffFileView, estimateHeight, fileAnchor, type FocusRequest } from './DiffFileView';
import { FileList } from './FileList';
import { FindingCard } from './FindingCard';
import { useSideBySide } from './useSideBySide';

export interface ChangesTarget {
  finding: Finding;
  seq: number;
}

export interface ChangesViewProps {
  reviewId: number;
  /** The review's findings, in the order of its answers. */
  findings: Finding[];
  /** Ticks and posts are offered once the review has ended. */
  finished: boolean;
  /** A finding to show (from the conversation), or null. */
  target: ChangesTarget | null;
  /** Puts text into the follow-up composer. */
  onAsk: (text: string) => void;
}

type Loaded =
  { state: 'loading' } | { state: 'failed'; error: string } | { state: 'ready'; diff: ReviewDiff };

interface Choice {
  path: string;
  anchor: number;
  to: number;
}

export function ChangesView({ reviewId, findings, finished, target, onAsk }: ChangesViewProps) {
  const place = useFindingsPlace();
  // What was read, for the review it was read for: another review's starts as loading.
  const [read, setRead] = useState<{ reviewId: number; loaded: Loaded } | null>(null);
  const loaded: Loaded = read?.reviewId === reviewId ? read.loaded : LOADING;
  useEffect(() => {
    let current = true;
    getReviewDiff(reviewId).then(
      (diff) => current && setRead({ reviewId, loaded: { state: 'ready', diff } }),
      (error) =>
        current && setRead({ reviewId, loaded: { state: 'failed', error: errorText(error) } }),
    );
    return () => {
      current = false;
    };
  }, [reviewId]);

  // Files whose hunks were read on request, files opened or collapsed by the user, and the
  // unchanged lines read for each file's runs.
  const [fetched, setFetched] = useState<ReadonlyMap<string, DiffFile>>(() => new Map());
  const [toggled, setToggled] = useState<ReadonlySet<string>>(() => new Set());
  const [gapLines, setGapLines] = useState<
    ReadonlyMap<string, ReadonlyMap<number, readonly string[]>>
  >(() => new Map());
  const [sideBySide, setSideBySide] = useSideBySide();
  const [choice, setChoice] = useState<Choice | null>(null);
  const [focus, setFocus] = useState<FocusRequest | null>(null);
  const [posting, setPosting] = useState<{ findings: Finding[]; own: boolean } | null>(null);
  const [scrollRoot, setScrollRoot] = useState<HTMLElement | null>(null);

  const files = useMemo(
    () =>
      loaded.state === 'ready'
        ? loaded.diff.files.map((file) => fetched.get(file.path) ?? file)
        : [],
    [loaded, fetched],
  );
  const placement = useMemo(() => placeFindings(files, findings), [files, findings]);
  const isOpen = useCallback(
    (file: DiffFile) => (collapsedReason(file) === null) !== toggled.has(file.path),
    [toggled],
  );

  // The first files are built at once and the others a batch at a time after the first frame,
  // in transitions the browser's frames come between: a pull request of hundreds of files
  // shows its first file as soon as a small one does. Until built, the files are one box of
  // their estimated height.
  const [built, setBuilt] = useState({ reviewId, count: FIRST_BUILT });
  const builtCount = built.reviewId === reviewId ? built.count : FIRST_BUILT;
  useEffect(() => {
    if (builtCount >= files.length) return;
    // Main thread, after the frame with the files built so far.
    const timer = setTimeout(() =>
      startTransition(() => setBuilt({ reviewId, count: builtCount + BUILT_BATCH })),
    );
    return () => clearTimeout(timer);
  }, [builtCount, files.length, reviewId]);
  const buildTo = (index: number) => {
    if (index >= builtCount) setBuilt({ reviewId, count: index + 1 });
  };
  const builtFiles = useMemo(() => files.slice(0, builtCount), [files, builtCount]);
  const unbuiltHeight = useMemo(
    () =>
      files
        .slice(builtCount)
        .reduce(
          (sum, file) =>
            sum + FILE_GAP + estimateHeight(file, placement.byFile.get(file.path)!, isOpen(file)),
          0,
        ),
    [files, builtCount, placement, isOpen],
  );

  // An opened file whose hunks did not come with the others reads them, once.
  const requested = useRef(new Set<string>());
  useEffect(() => {
    for (const file of files) {
      if (!isOpen(file) || file.hunks !== null || requested.current.has(file.path)) continue;
      requested.current.add(file.path);
      getReviewDiffFile(reviewId, file.path).then(
        (whole) => setFetched((all) => new Map(all).set(whole.path, whole)),
        (error) => notifyFailure(`Failed to read the changes of ${file.path}`, error),
      );
    }
  }, [files, isOpen, reviewId]);
  // The files' callbacks stay the same from one drawing to the next: a file redraws only when
  // something of its own changes.
  const toggleOpen = useCallback(
    (path: string) =>
      setToggled((all) => {
        const next = new Set(all);
        if (next.has(path)) next.delete(path);
        else next.add(path);
        return next;
      }),
    [],
  );
  const ensureOpen = (file: DiffFile) => {
    if (!isOpen(file)) toggleOpen(file.path);
  };

  const readGap = useCallback(
    (path: string, key: number, gap: Gap) => {
      const { first, last } = nextRead(gap);
      getReviewFileLines(reviewId, path, first, last).then(
        (answer) =>
          setGapLines((all) => {
            const ofFile = new Map(all.get(path) ?? []);
            ofFile.set(key, [...(ofFile.get(key) ?? []), ...answer.lines]);
            return new Map(all).set(path, ofFile);
          }),
        (error) => notifyFailure('Failed to read the lines', error),
      );
    },
    [reviewId],
  );

  // Resolved ticks, as the findings panel keeps them: per pull request, by finding key.
  const prId = place?.prId ?? null;
  const [resolved, setResolved] = useState<ReadonlySet<string>>(() => new Set());
  useEffect(() => {
    if (prId === null || findings.length === 0) return;
    let current = true;
    getResolvedFindings(prId).then(
      (keys) => current && setResolved(new Set(keys)),
      (error) => notifyFailure('Failed to load resolved findings', error),
    );
    return () => {
      current = false;
    };
  }, [prId, findings.length, finished]);
  const toggleResolved = (finding: Finding) => {
    if (prId === null) return;
    const key = findingKey(finding);
    const next = !resolved.has(key);
    setResolved((all) => {
      const changed = new Set(all);
      if (next) changed.add(key);
      else changed.delete(key);
      return changed;
    });
    setFindingResolved(prId, key, next).catch((error) => {
      notifyFailure('Failed to toggle finding', error);
      getResolvedFindings(prId).then(
        (keys) => setResolved(new Set(keys)),
        () => {},
      );
    });
  };
  const canPost = finished && place !== null && place.githubRepo !== null;
  const toggleResolvedNow = useRef(toggleResolved);
  useEffect(() => {
    toggleResolvedNow.current = toggleResolved;
  });
  const canToggle = finished && prId !== null;
  const renderFinding = useCallback(
    (finding: Finding) => {
      const key = findingKey(finding);
      return (
        <FindingCard
          key={key}
          finding={finding}
          resolved={resolved.has(key)}
          onToggle={canToggle ? () => toggleResolvedNow.current(finding) : null}
          onCopy={() =>
            copyText(findingMarkdown(finding)).then(
              () => toast('Copied the finding'),
              (error) => notifyFailure('Failed to copy', error),
            )
          }
          onPost={canPost ? () => setPosting({ findings: [finding], own: false }) : null}
        />
      );
    },
    [resolved, canToggle, canPost],
  );

  // The findings in the order the view shows them: those apart first, then file by file, each
  // file's outside ones before those at its lines.
  const ordered = useMemo(() => {
    const list: Array<{ path: string | null; finding: Finding }> = placement.elsewhere.map(
      (finding) => ({ path: null, finding }),
    );
    for (const file of files) {
      const at = placement.byFile.get(file.path);
      if (!at) continue;
      for (const finding of at.outside) list.push({ path: file.path, finding });
      for (const line of [...at.atLine.keys()].sort((a, b) => a - b))
        for (const finding of at.atLine.get(line)!) list.push({ path: file.path, finding });
    }
    return list;
  }, [files, placement]);

  const show = useCallback(
    (path: string, line: number | null, key: string | null) =>
      setFocus((now) => ({ path, line, key, seq: (now?.seq ?? 0) + 1 })),
    [],
  );

  // A finding asked for from the conversation: its file opened, the view at its line.
  const [shownTarget, setShownTarget] = useState(0);
  if (target && target.seq !== shownTarget && loaded.state === 'ready') {
    setShownTarget(target.seq);
    const index = files.findIndex((f) => f.path === target.finding.file);
    const file = files[index];
    if (file) {
      ensureOpen(file);
      buildTo(index);
    }
    show(file ? file.path : '', target.finding.line, findingKey(target.finding));
  }
  // A finding apart from the files (its file is not changed) is focused where it is listed.
  useEffect(() => {
    if (!focus || focus.path !== '' || focus.key === null) return;
    const card = [
      ...document.querySelectorAll<HTMLElement>(
        '[data-testid="elsewhere-findings"] [data-finding-key]',
      ),
    ].find((element) => element.dataset.findingKey === focus.key);
    const box = card?.querySelector<HTMLElement>('[role="checkbox"]');
    box?.scrollIntoView({ block: 'center' });
    box?.focus();
  }, [focus]);

  const [currentFile, setCurrentFile] = useState(-1);
  const goToFile = (index: number) => {
    const file = files[index];
    if (!file) return;
    setCurrentFile(index);
    buildTo(index);
    show(file.path, null, null);
  };
  const findingAt = useRef(-1);
  const moveFinding = (step: 1 | -1) => {
    if (ordered.length === 0) return false;
    const at = findingAt.current;
    const next =
      at < 0
        ? step > 0
          ? 0
          : ordered.length - 1
        : Math.max(0, Math.min(ordered.length - 1, at + step));
    findingAt.current = next;
    const { path, finding } = ordered[next];
    if (path === null) {
      show('', null, findingKey(finding));
      return;
    }
    const index = files.findIndex((f) => f.path === path);
    if (index >= 0) {
      ensureOpen(files[index]);
      buildTo(index);
    }
    show(path, finding.line, findingKey(finding));
  };
  useShortcuts({
    n: () => (files.length === 0 ? false : goToFile(Math.min(files.length - 1, currentFile + 1))),
    p: () => (files.length === 0 ? false : goToFile(Math.max(0, currentFile - 1))),
    ']': () => moveFinding(1),
    '[': () => moveFinding(-1),
    x: () => {
      const focused = document.activeElement as HTMLElement | null;
      if (!focused?.matches('[data-testid="diff-finding"] [role="checkbox"]')) return false;
      focused.click();
    },
  });

  // The lines chosen in a file, in the order shown.
  const chosenFile = choice ? files.find((file) => file.path === choice.path) : undefined;
  const chosenRows = useMemo(
    () =>
      chosenFile?.hunks
        ? fileRows(
            chosenFile.hunks,
            gapLines.get(chosenFile.path) ?? NO_LINES,
            chosenFile.new_line_count,
          )
        : [],
    [chosenFile, gapLines],
  );
  const chosenLines = (): DiffLine[] => {
    if (!choice) return [];
    const rows = chosenRows;
    const from = Math.min(choice.anchor, choice.to);
    const to = Math.max(choice.anchor, choice.to);
    return rows.slice(from, to + 1).flatMap((row) => (row.type === 'line' ? [row.line] : []));
  };
  const ask = () => {
    if (!choice) return;
    onAsk(askText(choice.path, chosenLines()));
    setChoice(null);
  };
  const askNow = useRef(ask);
  useEffect(() => {
    askNow.current = ask;
  });
  const askChosen = useCallback(() => askNow.current(), []);
  const choose = useCallback(
    (path: string, row: number, extend: boolean) =>
      setChoice((now) =>
        extend && now?.path === path
          ? { ...now, to: row }
          : now?.path === path && now.anchor === row && now.to === row
            ? null
            : { path, anchor: row, to: row },
      ),
    [],
  );
  const clearChoice = useCallback(() => setChoice(null), []);
  const chosenRange = useMemo(
    () =>
      choice
        ? { from: Math.min(choice.anchor, choice.to), to: Math.max(choice.anchor, choice.to) }
        : null,
    [choice],
  );
  const comment = () => {
    if (!choice) return;
    const line = commentLine(chosenLines());
    if (line === null) return;
    setPosting({
      findings: [
        {
          severity: 'LOW',
          title: `${choice.path}:${line}`,
          file: choice.path,
          line,
          description: '',
        },
      ],
      own: true,
    });
  };

  if (loaded.state === 'loading')
    return (
      <p className="flex items-center gap-2 px-6 py-4 text-sm text-muted-foreground">
        <Loader2 className="size-4 animate-spin" aria-hidden />
        Reading the changes…
      </p>
    );
  if (loaded.state === 'failed')
    return (
      <p role="alert" className="flex items-start gap-2 px-6 py-4 text-sm text-destructive">
        <CircleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
        {loaded.error}
      </p>
    );

  const additions = files.reduce((sum, f) => sum + f.additions, 0);
  const deletions = files.reduce((sum, f) => sum + f.deletions, 0);
  return (
    <div className="flex min-h-0 flex-1" data-testid="changes">
      <FileList
        files={builtFiles}
        current={currentFile}
        findingCounts={(path) => {
          const at = placement.byFile.get(path);
          return at
            ? at.outside.length + [...at.atLine.values()].reduce((n, l) => n + l.length, 0)
            : 0;
        }}
        onPick={goToFile}
      />
      {/* Contained, like the file list: what is drawn or dropped while scrolling lays out only
          what is inside. */}
      <div
        ref={setScrollRoot}
        className="min-w-0 flex-1 overflow-y-auto px-4 pb-6 [contain:strict]"
      >
        <div className="sticky top-0 z-20 flex items-center gap-3 bg-background py-2 text-xs text-muted-foreground">
          <span>
            {files.length} {files.length === 1 ? 'file' : 'files'} changed,{' '}
            <span className="text-emerald-800 dark:text-emerald-300">+{additions}</span>{' '}
            <span className="text-red-800 dark:text-red-300">−{deletions}</span>
          </span>
          <label className="ml-auto inline-flex cursor-pointer items-center gap-2">
            <button
              type="button"
              role="switch"
              aria-checked={sideBySide}
              onClick={() => setSideBySide(!sideBySide)}
              className="relative h-4 w-7 rounded-full border bg-muted outline-none focus-visible:ring-2 focus-visible:ring-ring aria-checked:bg-primary"
            >
              <span
                aria-hidden
                className="absolute top-0.5 left-0.5 size-2.5 rounded-full bg-foreground transition-transform in-aria-checked:translate-x-3 in-aria-checked:bg-primary-foreground"
              />
            </button>
            Side by side
          </label>
        </div>
        {placement.elsewhere.length > 0 && (
          <div data-testid="elsewhere-findings" className="mb-3 rounded-lg border px-3 py-2">
            <p className="text-xs font-medium text-muted-foreground">Not at a changed file</p>
            {placement.elsewhere.map(renderFinding)}
          </div>
        )}
        {files.length === 0 && (
          <p className="py-4 text-sm text-muted-foreground">This pull request changes no file.</p>
        )}
        <div className="flex flex-col gap-3">
          {builtFiles.map((file, index) => (
            <DiffFileView
              key={file.path}
              file={file}
              index={index}
              open={isOpen(file)}
              collapsed={collapsedReason(file)}
              onToggleOpen={toggleOpen}
              placement={placement.byFile.get(file.path)!}
              opened={gapLines.get(file.path) ?? NO_LINES}
              onReadGap={readGap}
              sideBySide={sideBySide}
              chosen={choice?.path === file.path ? chosenRange : null}
              onChoose={choose}
              onClearChoice={clearChoice}
              onAsk={askChosen}
              onComment={
                choice?.path === file.path && commentLine(chosenLines()) !== null && canPost
                  ? comment
                  : null
              }
              renderFinding={renderFinding}
              focus={focus?.path === file.path ? focus : null}
              scrollRoot={scrollRoot}
            />
          ))}
          {unbuiltHeight > 0 && <div aria-hidden style={{ height: unbuiltHeight - FILE_GAP }} />}
        </div>
      </div>
      {place && (
        <PostDialog
          reviewId={place.reviewId}
          findings={posting?.findings ?? null}
          blank={posting?.own ?? false}
          onClose={() => setPosting(null)}
          onPosted={place.onPosted}
        />
      )}
    </div>
  );
}

const LOADING: Loaded = { state: 'loading' };
/** The files built in the first frame, and how many more each later step builds. */
const FIRST_BUILT = 8;
const BUILT_BATCH = 48;
/** The space between two files' sections (gap-3), in px. */
const FILE_GAP = 12;
const NO_LINES: ReadonlyMap<number, readonly string[]> = new Map();

export { fileAnchor };
