// The checklist of findings under an answer. While the review streams the
// list is read-only; once it has ended each row toggles the finding's
// resolved state, which the core keeps under the pull request and the
// finding's key: a finding resolved in one pull request stays open in another.
import { Fragment, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import {
  Check,
  ChevronRight,
  CircleAlert,
  Copy,
  ExternalLink,
  Info,
  MessageSquareShare,
  Send,
  TriangleAlert,
} from 'lucide-react';
import { toast } from '../lib/toasts';
import { getResolvedFindings, setFindingResolved } from '../api/backend';
import { Tip } from '../components/Tip';
import { copyText } from '../lib/clipboard';
import { cn } from '../lib/cn';
import { notifyFailure } from '../lib/notify';
import { LinkDialog } from '../markdown/LazyLinkDialog';
import { Markdown } from '../markdown/Markdown';
import { findingKey, type Finding, type Severity } from './findings';
import { useFindingsPlace } from './findingsPlace';
import { findingLocation, findingMarkdown, findingsMarkdown, findingUrl } from './findingText';
import { PostDialog } from './LazyPostDialog';

const BADGES: Record<Severity, { label: string; Icon: typeof Info; className: string }> = {
  HIGH: {
    label: 'HIGH',
    Icon: CircleAlert,
    className: 'text-destructive dark:text-[#ff6546] bg-destructive/10 dark:bg-destructive/20',
  },
  MEDIUM: {
    label: 'MED',
    Icon: TriangleAlert,
    className: 'text-[#9a5400] dark:text-[#f0b100] bg-secondary',
  },
  LOW: {
    label: 'LOW',
    Icon: Info,
    className: 'text-foreground bg-transparent border border-border',
  },
};

export function SeverityBadge({ severity }: { severity: Severity }) {
  const { label, Icon, className } = BADGES[severity];
  return (
    <span
      className={cn(
        'inline-flex shrink-0 items-center gap-1 rounded-full px-1.5 py-px text-[10px] leading-[14px] font-semibold',
        className,
      )}
    >
      <Icon className="size-[10px]" aria-hidden />
      {label}
    </span>
  );
}

/** What a screen reader calls a finding's checkbox: "Leak, high severity, src/a.c:4". */
function findingName(finding: Finding): string {
  const parts = [plainText(finding.title), `${finding.severity.toLowerCase()} severity`];
  if (finding.file !== '') parts.push(findingLocation(finding));
  return parts.join(', ');
}

/** A finding's inline Markdown without its marks, as a screen reader says it. */
export function plainText(markdown: string): string {
  return markdown
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/`+|\*+|~~/g, '')
    .trim();
}

// A finding's Markdown drawn inline: its paragraphs flow in the line they are put in.
const inlineMarkdown = '[&_p]:m-0 [&_p]:inline [&_code]:text-[0.9em]';

const iconButton =
  'inline-flex size-6 items-center justify-center rounded-md text-muted-foreground outline-none hover:bg-accent hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring';

interface RowProps {
  finding: Finding;
  interactive: boolean;
  resolved: boolean;
  onToggle: () => void;
  /** In the panel's "Post to GitHub" mode: whether the finding is chosen, and choosing it. */
  choosing: boolean;
  chosen: boolean;
  onChoose: () => void;
  url: string | null;
  /** The address of the GitHub review it was posted in; undefined when never posted. */
  postedUrl: string | undefined;
  onOpen: (url: string) => void;
  onCopy: () => void;
  /** Posting this finding alone; absent where posting is not possible. */
  onPost?: () => void;
  /** Showing it at its line in the Changes view; absent where there is none. */
  onShow?: () => void;
}

function FindingRow(props: RowProps) {
  const { finding, interactive, resolved, choosing, chosen, url, postedUrl } = props;
  const ticked = interactive && resolved;
  const descriptionId = useId();
  const box = (checked: boolean, dimmed: boolean) => (
    <span
      aria-hidden
      className={cn(
        'flex size-4 shrink-0 items-center justify-center rounded-[4px] border border-input',
        checked && 'border-primary bg-primary text-primary-foreground',
        dimmed && 'opacity-50',
      )}
    >
      {checked && <Check className="size-3" strokeWidth={3} />}
    </span>
  );
  const press = interactive ? props.onToggle : undefined;
  return (
    <div
      data-testid="finding"
      className={cn(
        'flex w-full items-start gap-3 rounded-md px-2 py-1.5 text-left',
        press && 'hover:bg-muted/50',
      )}
    >
      <button
        type="button"
        role="checkbox"
        aria-checked={ticked}
        aria-label={findingName(finding)}
        aria-describedby={descriptionId}
        disabled={!interactive}
        onClick={interactive ? props.onToggle : undefined}
        className={cn(
          'mt-0.5 rounded-[4px] outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background',
          interactive ? 'cursor-pointer' : 'cursor-default',
        )}
      >
        {box(ticked, !interactive)}
      </button>
      <span className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className="flex flex-wrap items-center gap-2">
          {/* The title toggles too, for the mouse; the checkbox is the keyboard's way. */}
          <span
            // A link in the title opens (after asking) without toggling the finding.
            onClick={(event) => {
              if (!(event.target as HTMLElement).closest('button, a')) press?.();
            }}
            data-testid="finding-title"
            className={cn(
              'text-sm font-medium',
              press && 'cursor-pointer',
              ticked && 'text-muted-foreground line-through',
            )}
          >
            <Markdown text={finding.title} className={inlineMarkdown} />
          </span>
          <SeverityBadge severity={finding.severity} />
          {postedUrl !== undefined && (
            <button
              type="button"
              className="inline-flex items-center gap-1 text-xs text-muted-foreground underline-offset-2 hover:underline disabled:no-underline"
              disabled={postedUrl === ''}
              onClick={() => postedUrl && props.onOpen(postedUrl)}
            >
              <MessageSquareShare className="size-3" aria-hidden />
              Posted
            </button>
          )}
          <span className="ml-auto flex items-center gap-0.5">
            {choosing && (
              <button
                type="button"
                role="checkbox"
                aria-checked={chosen}
                aria-label={`Post ${findingName(finding)}`}
                onClick={props.onChoose}
                data-testid="post-choice"
                className={cn(
                  'mr-1 inline-flex h-6 items-center gap-1 rounded-full border px-2 text-xs outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background',
                  chosen
                    ? 'border-primary bg-primary text-primary-foreground'
                    : 'border-input text-muted-foreground hover:text-foreground',
                )}
              >
                <Send className="size-3" aria-hidden />
                {chosen ? 'To post' : 'Post?'}
              </button>
            )}
            <Tip label="Copy">
              <button type="button" aria-label="Copy" className={iconButton} onClick={props.onCopy}>
                <Copy className="size-3.5" aria-hidden />
              </button>
            </Tip>
            {props.onPost && !choosing && (
              <Tip label="Post to GitHub">
                <button
                  type="button"
                  aria-label="Post"
                  className={iconButton}
                  onClick={props.onPost}
                >
                  <Send className="size-3.5" aria-hidden />
                </button>
              </Tip>
            )}
          </span>
        </span>
        {finding.file !== '' &&
          (props.onShow ? (
            <span className="flex flex-wrap items-center gap-1">
              <button
                type="button"
                title="Show in the changes"
                onClick={props.onShow}
                className="w-fit text-left font-mono text-xs break-all text-muted-foreground underline-offset-2 hover:text-foreground hover:underline"
              >
                {findingLocation(finding)}
              </button>
              {url && (
                <Tip label="Open on GitHub">
                  <button
                    type="button"
                    aria-label="Open on GitHub"
                    onClick={() => props.onOpen(url)}
                    className={iconButton}
                  >
                    <ExternalLink className="size-3" aria-hidden />
                  </button>
                </Tip>
              )}
            </span>
          ) : url ? (
            <button
              type="button"
              title="Open in the pull request's changed files"
              onClick={() => props.onOpen(url)}
              className="w-fit text-left font-mono text-xs break-all text-muted-foreground underline-offset-2 hover:text-foreground hover:underline"
            >
              {findingLocation(finding)}
            </button>
          ) : (
            <span className="font-mono text-xs break-all text-muted-foreground">
              {findingLocation(finding)}
            </span>
          ))}
        <div id={descriptionId} className="text-xs text-muted-foreground [&_p]:my-1">
          <Markdown text={finding.description} />
        </div>
      </span>
    </div>
  );
}

interface Group {
  /** Null: the findings of a review that gave none a status, listed as they came. */
  title: string | null;
  collapsed: boolean;
  items: { finding: Finding; index: number }[];
}

// A review that builds on an earlier one says of each finding whether it is new,
// still present or fixed: those are listed in three groups (a finding without a
// status among them counts as new), the fixed ones folded away.
function groupsOf(findings: Finding[]): Group[] {
  const items = findings.map((finding, index) => ({ finding, index }));
  if (!findings.some((f) => f.status !== undefined)) {
    return [{ title: null, collapsed: false, items }];
  }
  const groups: Group[] = [
    { title: 'New', collapsed: false, items: [] },
    { title: 'Still present', collapsed: false, items: [] },
    { title: 'Fixed since the last review', collapsed: true, items: [] },
  ];
  for (const item of items) {
    const status = item.finding.status;
    groups[status === 'still present' ? 1 : status === 'fixed' ? 2 : 0].items.push(item);
  }
  return groups.filter((group) => group.items.length > 0);
}

function FindingGroup({
  title,
  count,
  collapsed,
  children,
}: {
  title: string;
  count: number;
  collapsed: boolean;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(!collapsed);
  return (
    <section aria-label={title} className="flex flex-col gap-1">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
        className="flex w-fit items-center gap-1 rounded-md px-1 pt-2 text-xs font-medium text-muted-foreground outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring"
      >
        <ChevronRight
          className={cn('size-3.5 transition-transform', open && 'rotate-90')}
          aria-hidden
        />
        {title}
        <span className="tabular-nums">({count})</span>
      </button>
      {open && children}
    </section>
  );
}

export interface FindingsPanelProps {
  findings: Finding[];
  interactive: boolean;
}

const toolButton =
  'inline-flex h-7 items-center gap-1.5 rounded-md px-2 text-xs text-muted-foreground outline-none hover:bg-accent hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring';

/** The resolved keys of one pull request. */
interface Resolved {
  prId: number | null;
  keys: ReadonlySet<string>;
}

const NONE: ReadonlySet<string> = new Set();

export function FindingsPanel({ findings, interactive }: FindingsPanelProps) {
  const place = useFindingsPlace();
  // Ticks are kept per pull request: without one there is nowhere to keep them.
  const prId = place?.prId ?? null;
  const ticking = interactive && prId !== null;
  const [choosing, setChoosing] = useState(false);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(() => new Set());
  const [posting, setPosting] = useState<Finding[] | null>(null);
  const [pendingUrl, setPendingUrl] = useState<string | null>(null);
  // The bar of the chosen findings is brought into view when choosing starts.
  const postBar = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (choosing) postBar.current?.scrollIntoView?.({ block: 'nearest' });
  }, [choosing]);
  const [resolved, setResolved] = useState<Resolved>({ prId: null, keys: NONE });
  // The marks as the user last set them, ahead of renders: a second tick before the first is
  // drawn toggles what the first left. The core takes the changes one after another, in order.
  const latest = useRef<Resolved>(resolved);
  const sending = useRef<Promise<unknown>>(Promise.resolve());
  // The ticks made since the resolved keys were last asked for (see below).
  const pendingTicks = useRef<Map<string, boolean> | null>(null);
  const show = (next: Resolved) => {
    latest.current = next;
    setResolved(next);
  };
  // Keys read for another pull request (the panel can be kept when the view moves to another
  // one) are never shown here.
  const keysOf = (of: Resolved) => (of.prId === prId ? of.keys : NONE);

  // Read the resolved keys when the panel is first drawn interactive, when a read-only panel
  // turns interactive, and when it is moved to another pull request.
  const hasFindings = findings.length > 0;
  useEffect(() => {
    if (!interactive || prId === null || !hasFindings) return;
    let current = true;
    // Ticks made while the read is on its way are newer than its answer: they stay.
    const ticked = new Map<string, boolean>();
    pendingTicks.current = ticked;
    getResolvedFindings(prId)
      .then((keys) => {
        if (!current) return;
        const merged = new Set(keys);
        for (const [key, on] of ticked) {
          if (on) merged.add(key);
          else merged.delete(key);
        }
        show({ prId, keys: merged });
      })
      .catch((error) => notifyFailure('Failed to load resolved findings', error));
    return () => {
      current = false;
      if (pendingTicks.current === ticked) pendingTicks.current = null;
    };
  }, [interactive, hasFindings, prId]);

  if (!hasFindings) return null;
  const shownKeys = keysOf(resolved);

  const toggle = (finding: Finding) => {
    if (prId === null) return;
    const key = findingKey(finding);
    const before = keysOf(latest.current);
    const next = !before.has(key);
    const updated = new Set(before);
    if (next) updated.add(key);
    else updated.delete(key);
    show({ prId, keys: updated });
    pendingTicks.current?.set(key, next);
    sending.current = sending.current
      .then(() => setFindingResolved(prId, key, next))
      .catch((error) => {
        notifyFailure('Failed to toggle finding', error);
        // What the core kept is what the panel shows, while it shows that pull request.
        return getResolvedFindings(prId).then((keys) => {
          if (latest.current.prId === prId) show({ prId, keys: new Set(keys) });
        });
      })
      .catch(() => {});
  };

  const copy = (text: string, what: string) =>
    copyText(text).then(
      () => toast(what),
      (error) => notifyFailure('Failed to copy', error),
    );
  const canPost = interactive && place !== null && place.githubRepo !== null;
  const chooseOne = (key: string) =>
    setChosen((all) => {
      const next = new Set(all);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  const stopChoosing = () => {
    setChoosing(false);
    setChosen(new Set());
  };

  const row = ({ finding, index }: { finding: Finding; index: number }) => {
    const key = findingKey(finding);
    return (
      <FindingRow
        key={`${index}-${key}`}
        finding={finding}
        interactive={ticking}
        resolved={shownKeys.has(key)}
        onToggle={() => toggle(finding)}
        choosing={choosing}
        chosen={chosen.has(key)}
        onChoose={() => chooseOne(key)}
        url={place ? findingUrl(place.githubRepo, place.prNumber, finding) : null}
        postedUrl={place?.posted.get(key)}
        onOpen={setPendingUrl}
        onCopy={() => copy(findingMarkdown(finding), 'Copied the finding')}
        onPost={canPost ? () => setPosting([finding]) : undefined}
        onShow={place?.showInChanges ? () => place.showInChanges?.(finding) : undefined}
      />
    );
  };

  return (
    <div
      data-testid="findings-panel"
      className="mt-6 flex flex-col gap-1 rounded-[0.7rem] border border-foreground/10 bg-card p-4 text-card-foreground"
    >
      <div className="flex items-center justify-end gap-1 pb-1">
        <button
          type="button"
          className={toolButton}
          onClick={() =>
            copy(
              findingsMarkdown(findings.filter((f) => !keysOf(latest.current).has(findingKey(f)))),
              'Copied the open findings',
            )
          }
        >
          <Copy className="size-3.5" aria-hidden />
          Copy all
        </button>
        {canPost && !choosing && (
          <button type="button" className={toolButton} onClick={() => setChoosing(true)}>
            <Send className="size-3.5" aria-hidden />
            Post to GitHub
          </button>
        )}
      </div>
      {groupsOf(findings).map((group) =>
        group.title === null ? (
          <Fragment key="all">{group.items.map(row)}</Fragment>
        ) : (
          <FindingGroup
            key={group.title}
            title={group.title}
            count={group.items.length}
            collapsed={group.collapsed}
          >
            {group.items.map(row)}
          </FindingGroup>
        ),
      )}
      {choosing && (
        <div
          ref={postBar}
          role="toolbar"
          aria-label="Post to GitHub"
          className="sticky bottom-0 z-10 -mx-4 -mb-4 mt-2 flex items-center justify-end gap-2 rounded-b-[0.7rem] border-t bg-card px-4 py-3 text-sm shadow-[0_-4px_8px_-6px_rgb(0_0_0/0.2)]"
        >
          <span className="mr-auto text-muted-foreground">{chosen.size} chosen</span>
          <button type="button" className={toolButton} onClick={stopChoosing}>
            Cancel
          </button>
          <button
            type="button"
            disabled={chosen.size === 0}
            onClick={() => setPosting(findings.filter((f) => chosen.has(findingKey(f))))}
            className="inline-flex items-center gap-1.5 rounded-md bg-primary px-3 py-1 text-sm text-primary-foreground hover:opacity-90 disabled:opacity-50"
          >
            <Send className="size-3.5" aria-hidden />
            Post
          </button>
        </div>
      )}
      <LinkDialog url={pendingUrl} onClose={() => setPendingUrl(null)} />
      {place && (
        <PostDialog
          reviewId={place.reviewId}
          findings={posting}
          onClose={() => setPosting(null)}
          onPosted={() => {
            stopChoosing();
            place.onPosted();
          }}
        />
      )}
    </div>
  );
}
