// The checklist of findings under an answer. While the review streams the
// list is read-only; once it has ended each row toggles the finding's
// resolved state, which the core keeps under the finding's key.
import { useEffect, useId, useRef, useState } from 'react';
import { Check, CircleAlert, Info, TriangleAlert } from 'lucide-react';
import { getResolvedFindings, setFindingResolved } from '../api/backend';
import { cn } from '../lib/cn';
import { notifyFailure } from '../lib/notify';
import { findingKey, type Finding, type Severity } from './findings';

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

function location(finding: Finding): string {
  return finding.line !== null && finding.line !== 0
    ? `${finding.file}:${finding.line}`
    : finding.file;
}

/** What a screen reader calls a finding's checkbox: "Leak, high severity, src/a.c:4". */
export function findingName(finding: Finding): string {
  const parts = [finding.title, `${finding.severity.toLowerCase()} severity`];
  if (finding.file !== '') parts.push(location(finding));
  return parts.join(', ');
}

interface RowProps {
  finding: Finding;
  interactive: boolean;
  resolved: boolean;
  onToggle: () => void;
}

function FindingRow({ finding, interactive, resolved, onToggle }: RowProps) {
  const ticked = interactive && resolved;
  const descriptionId = useId();
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={ticked}
      aria-label={findingName(finding)}
      aria-describedby={descriptionId}
      disabled={!interactive}
      onClick={interactive ? onToggle : undefined}
      className={cn(
        'flex w-full items-start gap-3 rounded-md px-2 py-1.5 text-left',
        interactive ? 'cursor-pointer hover:bg-muted/50' : 'cursor-default',
      )}
    >
      <span
        aria-hidden
        className={cn(
          'mt-0.5 flex size-4 shrink-0 items-center justify-center rounded-[4px] border border-input',
          ticked && 'border-primary bg-primary text-primary-foreground',
          !interactive && 'opacity-50',
        )}
      >
        {ticked && <Check className="size-3" strokeWidth={3} />}
      </span>
      <span className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className="flex flex-wrap items-center gap-2">
          <span
            className={cn('text-sm font-medium', ticked && 'text-muted-foreground line-through')}
          >
            {finding.title}
          </span>
          <SeverityBadge severity={finding.severity} />
        </span>
        {finding.file !== '' && (
          <span className="font-mono text-xs break-all text-muted-foreground">
            {location(finding)}
          </span>
        )}
        <span id={descriptionId} className="text-xs whitespace-pre-wrap text-muted-foreground">
          {finding.description}
        </span>
      </span>
    </button>
  );
}

export interface FindingsPanelProps {
  findings: Finding[];
  interactive: boolean;
}

export function FindingsPanel({ findings, interactive }: FindingsPanelProps) {
  const [resolved, setResolved] = useState<ReadonlySet<string>>(() => new Set());
  // The marks as the user last set them, ahead of renders: a second tick before the first is
  // drawn toggles what the first left. The core takes the changes one after another, in order.
  const latest = useRef<ReadonlySet<string>>(resolved);
  const sending = useRef<Promise<unknown>>(Promise.resolve());
  const show = (keys: ReadonlySet<string>) => {
    latest.current = keys;
    setResolved(keys);
  };

  // Read the resolved keys when the panel is first drawn interactive and
  // when a read-only panel turns interactive.
  const hasFindings = findings.length > 0;
  useEffect(() => {
    if (!interactive || !hasFindings) return;
    let current = true;
    getResolvedFindings()
      .then((keys) => {
        if (current) show(new Set(keys));
      })
      .catch((error) => notifyFailure('Failed to load resolved findings', error));
    return () => {
      current = false;
    };
  }, [interactive, hasFindings]);

  if (!hasFindings) return null;

  const toggle = (finding: Finding) => {
    const key = findingKey(finding);
    const next = !latest.current.has(key);
    const updated = new Set(latest.current);
    if (next) updated.add(key);
    else updated.delete(key);
    show(updated);
    sending.current = sending.current
      .then(() => setFindingResolved(key, next))
      .catch((error) => {
        notifyFailure('Failed to toggle finding', error);
        // What the core kept is what the panel shows.
        return getResolvedFindings().then((keys) => show(new Set(keys)));
      })
      .catch(() => {});
  };

  return (
    <div
      data-testid="findings-panel"
      className="mt-6 flex flex-col gap-1 rounded-[0.7rem] border border-foreground/10 bg-card p-4 text-card-foreground"
    >
      {findings.map((finding, index) => (
        <FindingRow
          key={`${index}-${findingKey(finding)}`}
          finding={finding}
          interactive={interactive}
          resolved={resolved.has(findingKey(finding))}
          onToggle={() => toggle(finding)}
        />
      ))}
    </div>
  );
}
