import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import type { DiffFile } from '../api/types';
import { findingKey, type Finding } from '../findings/findings';
import { DiffFileView, type DiffFileViewProps } from './DiffFileView';
import { BLOCK_UNITS } from './DiffLines';
import { placeFindings } from './diffModel';

// The browser's IntersectionObserver, played by the test: nothing is in view until the test
// says so.
const observed = new Map<Element, IntersectionObserverCallback>();
class TestObserver {
  constructor(private readonly callback: IntersectionObserverCallback) {}
  observe(element: Element) {
    observed.set(element, this.callback);
  }
  unobserve(element: Element) {
    observed.delete(element);
  }
  disconnect() {}
}
function bringIntoView(element: Element) {
  const callback = observed.get(element);
  if (!callback) throw new Error('not observed');
  act(() =>
    callback(
      [{ target: element, isIntersecting: true } as IntersectionObserverEntry],
      {} as IntersectionObserver,
    ),
  );
}

const LINES = 600;
const file: DiffFile = {
  path: 'src/long.c',
  old_path: 'src/long.c',
  status: 'added',
  binary: false,
  additions: LINES,
  deletions: 0,
  patch_bytes: 0,
  new_line_count: LINES,
  hunks: [
    {
      old_start: 0,
      old_lines: 0,
      new_start: 1,
      new_lines: LINES,
      section: '',
      lines: Array.from({ length: LINES }, (_, i) => `+int line_${i + 1};`),
    },
  ],
};
const finding: Finding = {
  severity: 'HIGH',
  title: 'Off by one',
  file: file.path,
  line: 550,
  description: 'The last line is read twice.',
};

function props(overrides: Partial<DiffFileViewProps>): DiffFileViewProps {
  return {
    file,
    index: 5,
    open: true,
    collapsed: null,
    onToggleOpen: () => {},
    placement: placeFindings([file], [finding]).byFile.get(file.path)!,
    opened: new Map(),
    onReadGap: () => {},
    sideBySide: false,
    chosen: null,
    onChoose: () => {},
    onClearChoice: () => {},
    onAsk: () => {},
    onComment: null,
    renderFinding: (f) => (
      <div key={findingKey(f)} data-finding-key={findingKey(f)}>
        <button type="button" role="checkbox" aria-checked={false} aria-label={f.title} />
      </div>
    ),
    focus: null,
    scrollRoot: null,
    ...overrides,
  };
}

describe('DiffFileView', () => {
  beforeEach(() => {
    vi.stubGlobal('IntersectionObserver', TestObserver);
    Element.prototype.scrollIntoView = vi.fn();
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    observed.clear();
  });

  it('draws only the lines near the view, and the line a finding names when asked for', () => {
    const { container, rerender } = render(<DiffFileView {...props({})} />);
    // (Queries by role are too slow for hundreds of lines.)
    const line = (n: number) => container.querySelector(`[data-new-line="${n}"] button[data-row]`);
    // Far from the view, the file is its name in a box of its lines' height.
    expect(container.querySelector('[data-row]')).toBeNull();
    expect(line(1)).toBeNull();
    expect(container.querySelector('button')).toBeNull();
    expect(container.querySelector('h3')).toHaveTextContent('src/long.c');
    expect(parseFloat(container.querySelector('section')!.style.height)).toBeGreaterThan(
      LINES * 20,
    );

    // Near it, only the blocks in view are drawn.
    bringIntoView(container.querySelector('section')!);
    const blocks = [...container.querySelectorAll<HTMLElement>('.font-mono > div')];
    expect(blocks.length).toBeGreaterThan(5);
    expect(container.querySelector('[data-row]')).toBeNull();
    bringIntoView(blocks[1]);
    // (Row 0 is the hunk's header, row n line n.)
    expect(line(BLOCK_UNITS + 1)).not.toBeNull();
    expect(line(1)).toBeNull();
    expect(line(550)).toBeNull();
    expect(blocks[0].style.height).not.toBe('');

    // The finding asked for from the conversation: its line drawn, its tick focused.
    rerender(
      <DiffFileView
        {...props({ focus: { path: file.path, line: 550, key: findingKey(finding), seq: 1 } })}
      />,
    );
    expect(line(550)).not.toBeNull();
    const tick = container.querySelector<HTMLElement>(
      '[role="checkbox"][aria-label="Off by one"]',
    )!;
    expect(tick).toHaveFocus();
    expect(tick.scrollIntoView).toHaveBeenCalled();
    // It sits right under its line.
    expect(
      tick.closest('[data-finding-key]')!.parentElement!.previousElementSibling,
    ).toHaveAttribute('data-new-line', '550');
  });
});
