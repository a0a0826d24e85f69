// The spending limits, read from and written to the core: "Daily limit", past which automatic
// reviews wait (and the reviews the user asks for ask first), and "Limit per review", past
// which the reviewer stops a review or a follow-up. An empty field is no limit.
import { useEffect, useId, useRef, useState } from 'react';
import type { Settings } from '../api/types';
import { cost } from '../review/figures';
import {
  limitsFocused,
  limitsFocusWanted,
  refreshSpendingLimit,
  useSpendingLimit,
} from '../shell/spendingLimit';
import { useSetting } from './useSetting';

/** The amount typed, in dollars: null for an empty field, undefined for one that is not an
 * amount in whole cents of at least $0.01. */
export function parseDollars(text: string): number | null | undefined {
  const trimmed = text.trim().replace(/^\$\s*/, '');
  if (trimmed === '') return null;
  if (!/^\d+(\.\d{1,2})?$|^\.\d{1,2}$/.test(trimmed)) return undefined;
  const amount = Number(trimmed);
  return amount >= 0.01 ? amount : undefined;
}

function shown(amount: number | null | undefined): string {
  return amount === null || amount === undefined ? '' : amount.toFixed(2);
}

type LimitKey = 'daily_limit_usd' | 'review_limit_usd';

function LimitField({
  settingKey,
  label,
  description,
  autoFocus,
}: {
  settingKey: LimitKey;
  label: string;
  description: string;
  autoFocus?: boolean;
}) {
  const { value, saving, choose } = useSetting<LimitKey>(settingKey, null);
  const [text, setText] = useState<string | null>(null);
  const [invalid, setInvalid] = useState(false);
  const id = useId();
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (autoFocus) input.current?.focus();
  }, [autoFocus]);

  const commit = async () => {
    if (text === null) return;
    const amount = parseDollars(text);
    if (amount === undefined) {
      setInvalid(true);
      return;
    }
    setInvalid(false);
    if (amount !== (value ?? null)) {
      const taken = await choose(amount as Settings[LimitKey]);
      if (taken && settingKey === 'daily_limit_usd') refreshSpendingLimit();
    }
    setText(null);
  };

  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      <div className="flex items-center gap-2">
        <span aria-hidden className="text-sm text-muted-foreground">
          $
        </span>
        <input
          ref={input}
          id={id}
          inputMode="decimal"
          placeholder="No limit"
          aria-describedby={`${id}-description${invalid ? ` ${id}-error` : ''}`}
          aria-invalid={invalid || undefined}
          disabled={saving}
          value={text ?? shown(value)}
          onChange={(event) => setText(event.target.value)}
          onBlur={() => void commit()}
          onKeyDown={(event) => {
            if (event.key === 'Enter') void commit();
            if (event.key === 'Escape') {
              setText(null);
              setInvalid(false);
            }
          }}
          className="h-9 w-28 rounded-md border border-input bg-background px-2 text-sm tabular-nums outline-none placeholder:text-muted-foreground focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50 aria-[invalid]:border-destructive"
        />
      </div>
      <p id={`${id}-description`} className="text-sm text-muted-foreground">
        {description}
      </p>
      {invalid ? (
        <p id={`${id}-error`} role="alert" className="text-sm text-destructive">
          Enter an amount in dollars, such as 5 or 0.50, or leave the field empty for no limit.
        </p>
      ) : null}
    </div>
  );
}

export function SpendingLimitSection() {
  const limit = useSpendingLimit();
  const [focusDaily] = useState(limitsFocusWanted);
  const section = useRef<HTMLElement>(null);
  useEffect(() => {
    if (!focusDaily) return;
    limitsFocused();
    section.current?.scrollIntoView({ block: 'start' });
  }, [focusDaily]);

  return (
    <section ref={section} className="flex flex-col" aria-labelledby="spending-limit-heading">
      <h2 id="spending-limit-heading" className="text-lg font-semibold">
        Spending limits
      </h2>
      <p className="text-sm text-muted-foreground">
        Off unless you set them. Amounts in dollars, as the reviewer reports its cost.
      </p>
      <div className="mt-4 flex flex-col gap-4">
        <LimitField
          settingKey="daily_limit_usd"
          label="Daily limit"
          description="Once today's reviews have cost this much, automatic reviews wait until tomorrow or until you raise it; a review you ask for asks you first."
          autoFocus={focusDaily}
        />
        {limit?.daily_limit_usd != null ? (
          <p data-testid="spent-today" className="text-sm">
            Today: {cost(limit.spent_today_usd)} of {cost(limit.daily_limit_usd)}
          </p>
        ) : null}
        {limit?.reached && limit.message ? (
          <p role="status" className="text-sm font-medium">
            {limit.message}
          </p>
        ) : null}
        <LimitField
          settingKey="review_limit_usd"
          label="Limit per review"
          description="The most one review, or one follow-up, may spend. The reviewer stops once it reaches it, after the step that does, which may go a little past it."
        />
      </div>
    </section>
  );
}
