// Lengths of time as the conversation says them.

/** "1 second", "19 seconds", "2 minutes 5 seconds". */
export function secondsText(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  const unit = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
  if (whole < 60) return unit(whole, 'second');
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return rest === 0
    ? unit(minutes, 'minute')
    : `${unit(minutes, 'minute')} ${unit(rest, 'second')}`;
}
