import { describe, expect, it, vi, beforeEach } from 'vitest';
import { act, render, screen, waitFor, within, configure } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { FindingsPanel, type FindingsPanelProps } from './FindingsPanel';
import type { Finding } from './findings';
import { FindingsPlaceContext, type FindingsPlace } from './findingsPlace';
import * as backend from '../api/backend';

// Generous waits: a loaded machine may be slow to render, never wrong.
configure({ asyncUtilTimeout: 5000 });

vi.mock('../api/backend', () => ({
  getResolvedFindings: vi.fn(),
  setFindingResolved: vi.fn(),
}));

const getResolved = vi.mocked(backend.getResolvedFindings);
const setResolved = vi.mocked(backend.setFindingResolved);

const findings: Finding[] = [
  { severity: 'HIGH', title: 'Leak', file: 'src/a.c', line: 4, description: 'Never freed.' },
  { severity: 'MEDIUM', title: 'Zero line', file: 'src/b.c', line: 0, description: 'Line zero.' },
  { severity: 'LOW', title: 'No file', file: '', line: null, description: 'Nowhere.' },
];

beforeEach(() => {
  getResolved.mockReset();
  setResolved.mockReset();
});

// The panel under a review of pull request `prId` (3 unless said otherwise).
const placeOf = (prId: number): FindingsPlace => ({
  reviewId: prId * 10,
  prId,
  githubRepo: null,
  prNumber: prId,
  posted: new Map(),
  onPosted: () => {},
});
const panel = (props: FindingsPanelProps, prId = 3) => (
  <FindingsPlaceContext.Provider value={placeOf(prId)}>
    <FindingsPanel {...props} />
  </FindingsPlaceContext.Provider>
);

describe('findings panel', () => {
  it('draws nothing for no findings', () => {
    const { container } = render(panel({ findings: [], interactive: true }));
    expect(container).toBeEmptyDOMElement();
  });

  it('groups a review of the change since the last one as new, still present and fixed', async () => {
    getResolved.mockResolvedValue(['Leak::src/a.c::4']);
    const stated: Finding[] = [
      { ...findings[0], status: 'still present' },
      { ...findings[1], title: 'Race', status: 'fixed' },
      { ...findings[2], status: 'new' },
      { ...findings[1], title: 'Said nothing' },
    ];
    render(panel({ findings: stated, interactive: true }));
    const groups = screen.getAllByRole('region');
    expect(groups.map((g) => g.getAttribute('aria-label'))).toEqual([
      'New',
      'Still present',
      'Fixed since the last review',
    ]);
    // A finding without a status among them counts as new.
    expect(
      within(groups[0])
        .getAllByTestId('finding')
        .map((f) => f.textContent),
    ).toEqual([expect.stringContaining('No file'), expect.stringContaining('Said nothing')]);
    await waitFor(() =>
      expect(within(groups[1]).getByRole('checkbox', { name: /^Leak/ })).toBeChecked(),
    );
    // The fixed ones are folded away until asked for.
    const fixed = within(groups[2]).getByRole('button', { name: /Fixed since the last review/ });
    expect(fixed).toHaveAttribute('aria-expanded', 'false');
    expect(within(groups[2]).queryByText('Race')).toBeNull();
    await userEvent.click(fixed);
    expect(within(groups[2]).getByText('Race')).toBeInTheDocument();
  });

  it('lists the findings of a review without statuses in one list, ungrouped', () => {
    render(panel({ findings, interactive: false }));
    expect(screen.queryAllByRole('region')).toHaveLength(0);
    expect(screen.getAllByTestId('finding')).toHaveLength(3);
  });

  it('is read-only while streaming: unticked, disabled, and the store is not read', async () => {
    getResolved.mockResolvedValue(['Leak::src/a.c::4']);
    render(panel({ findings, interactive: false }));
    const rows = screen.getAllByRole('checkbox');
    expect(rows).toHaveLength(3);
    for (const row of rows) {
      expect(row).toBeDisabled();
      expect(row).not.toBeChecked();
    }
    await userEvent.click(rows[0]);
    expect(getResolved).not.toHaveBeenCalled();
    expect(setResolved).not.toHaveBeenCalled();
  });

  it('shows locations, badges and the resolved state read when it turns interactive', async () => {
    getResolved.mockResolvedValue(['Zero line::src/b.c::0']);
    const { rerender } = render(panel({ findings, interactive: false }));
    rerender(panel({ findings, interactive: true }));
    await waitFor(() =>
      expect(screen.getByRole('checkbox', { name: /^Zero line,/ })).toBeChecked(),
    );
    expect(screen.getByRole('checkbox', { name: /^Leak,/ })).not.toBeChecked();
    expect(screen.getByText('src/a.c:4')).toBeInTheDocument();
    expect(screen.getByText('src/b.c')).toBeInTheDocument();
    expect(
      screen.getByRole('checkbox', { name: /^No file,/ }).closest('[data-testid="finding"]')
        ?.textContent,
    ).toBe('No fileLOWNowhere.');
    expect(screen.getByText('HIGH')).toBeInTheDocument();
    expect(screen.getByText('MED')).toBeInTheDocument();
    expect(screen.getByText('Zero line').closest('[data-testid="finding-title"]')).toHaveClass(
      'line-through',
    );
  });

  it.each([
    ['Leak, high severity, src/a.c:4', 'Never freed.'],
    ['Zero line, medium severity, src/b.c', 'Line zero.'],
    ['No file, low severity', 'Nowhere.'],
  ])('names a checkbox "%s", by title, severity and location, and describes it', (name, text) => {
    render(panel({ findings, interactive: false }));
    expect(screen.getByRole('checkbox', { name })).toHaveAccessibleDescription(text);
  });

  it('toggles through the store and shows what the store kept when a change fails', async () => {
    // The store has the first change when the second fails.
    getResolved.mockResolvedValueOnce([]).mockResolvedValue(['Leak::src/a.c::4']);
    setResolved.mockResolvedValueOnce(null).mockRejectedValueOnce('database is locked');
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(panel({ findings, interactive: true }));
    await waitFor(() => expect(getResolved).toHaveBeenCalledTimes(1));
    const leak = screen.getByRole('checkbox', { name: /^Leak,/ });

    await userEvent.click(leak);
    expect(setResolved).toHaveBeenLastCalledWith(3, 'Leak::src/a.c::4', true);
    await waitFor(() => expect(leak).toBeChecked());

    await userEvent.click(leak);
    expect(setResolved).toHaveBeenLastCalledWith(3, 'Leak::src/a.c::4', false);
    await waitFor(() =>
      expect(logged).toHaveBeenCalledWith('Failed to toggle finding:', 'database is locked'),
    );
    await waitFor(() => expect(getResolved).toHaveBeenCalledTimes(2));
    expect(leak).toBeChecked();
  });

  it('a second tick before the first is answered undoes it, in the store too', async () => {
    getResolved.mockResolvedValue([]);
    const answers: Array<() => void> = [];
    setResolved.mockImplementation(
      () => new Promise<null>((done) => answers.push(() => done(null))),
    );
    render(panel({ findings, interactive: true }));
    await waitFor(() => expect(getResolved).toHaveBeenCalledTimes(1));
    const leak = screen.getByRole('checkbox', { name: /^Leak,/ });

    await userEvent.click(leak);
    await userEvent.click(leak);
    expect(leak).not.toBeChecked();
    // The second change goes out only once the first is answered, so they arrive in order.
    expect(setResolved.mock.calls).toEqual([[3, 'Leak::src/a.c::4', true]]);
    answers[0]();
    await waitFor(() => expect(setResolved).toHaveBeenCalledTimes(2));
    expect(setResolved.mock.calls[1]).toEqual([3, 'Leak::src/a.c::4', false]);
    answers[1]();
    await waitFor(() => expect(leak).not.toBeChecked());
  });

  it('keeps ticks in their pull request, also when the panel moves to another one', async () => {
    // The core's resolved keys per pull request.
    const kept = new Map<number, Set<string>>([
      [3, new Set(['Leak::src/a.c::4'])],
      [4, new Set()],
    ]);
    let answerFour: () => void = () => {};
    getResolved.mockImplementation((prId) => {
      const read = async () => [...kept.get(prId)!];
      // The first read for pull request 4 answers only when told.
      if (prId === 4 && getResolved.mock.calls.filter(([id]) => id === 4).length === 1)
        return new Promise((done) => (answerFour = () => done(read())));
      return read();
    });
    setResolved.mockImplementation(async (prId, key, on) => {
      if (on) kept.get(prId)!.add(key);
      else kept.get(prId)!.delete(key);
      return null;
    });
    const box = (title: string) => screen.getByRole('checkbox', { name: new RegExp(`^${title},`) });

    const { rerender } = render(panel({ findings, interactive: true }, 3));
    await waitFor(() => expect(box('Leak')).toBeChecked());

    // The same panel under pull request 4: 3's tick is gone at once, not when 4's keys come.
    rerender(panel({ findings, interactive: true }, 4));
    expect(box('Leak')).not.toBeChecked();
    expect(getResolved).toHaveBeenLastCalledWith(4);
    await act(async () => answerFour());
    expect(box('Leak')).not.toBeChecked();

    await userEvent.click(box('Zero line'));
    await waitFor(() =>
      expect(setResolved).toHaveBeenLastCalledWith(4, 'Zero line::src/b.c::0', true),
    );
    expect(kept.get(3)).toEqual(new Set(['Leak::src/a.c::4']));

    rerender(panel({ findings, interactive: true }, 3));
    await waitFor(() => expect(getResolved).toHaveBeenLastCalledWith(3));
    await waitFor(() => expect(box('Leak')).toBeChecked());
    expect(box('Zero line')).not.toBeChecked();
  });

  it('keeps a tick made while the resolved findings were still being read', async () => {
    let answer: (keys: string[]) => void = () => {};
    getResolved.mockReturnValue(new Promise<string[]>((done) => (answer = done)));
    setResolved.mockResolvedValue(null);
    render(panel({ findings, interactive: true }));
    await userEvent.click(screen.getByRole('checkbox', { name: /^Leak,/ }));
    // The read answers late, without the tick, but with another finding resolved elsewhere.
    await act(async () => answer(['Zero line::src/b.c::0']));
    expect(screen.getByRole('checkbox', { name: /^Leak,/ })).toBeChecked();
    expect(screen.getByRole('checkbox', { name: /^Zero line,/ })).toBeChecked();
  });
});
