import { describe, expect, it, vi, beforeEach } from 'vitest';
import { act, render, screen, waitFor, configure } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { FindingsPanel } from './FindingsPanel';
import type { Finding } from './findings';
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

describe('findings panel', () => {
  it('draws nothing for no findings', () => {
    const { container } = render(<FindingsPanel findings={[]} interactive />);
    expect(container).toBeEmptyDOMElement();
  });

  it('is read-only while streaming: unticked, disabled, and the store is not read', async () => {
    getResolved.mockResolvedValue(['Leak::src/a.c::4']);
    render(<FindingsPanel findings={findings} interactive={false} />);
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
    const { rerender } = render(<FindingsPanel findings={findings} interactive={false} />);
    rerender(<FindingsPanel findings={findings} interactive />);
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
    expect(screen.getByText('Zero line')).toHaveClass('line-through');
  });

  it.each([
    ['Leak, high severity, src/a.c:4', 'Never freed.'],
    ['Zero line, medium severity, src/b.c', 'Line zero.'],
    ['No file, low severity', 'Nowhere.'],
  ])('names a checkbox "%s", by title, severity and location, and describes it', (name, text) => {
    render(<FindingsPanel findings={findings} interactive={false} />);
    expect(screen.getByRole('checkbox', { name })).toHaveAccessibleDescription(text);
  });

  it('toggles through the store and shows what the store kept when a change fails', async () => {
    // The store has the first change when the second fails.
    getResolved.mockResolvedValueOnce([]).mockResolvedValue(['Leak::src/a.c::4']);
    setResolved.mockResolvedValueOnce(null).mockRejectedValueOnce('database is locked');
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<FindingsPanel findings={findings} interactive />);
    await waitFor(() => expect(getResolved).toHaveBeenCalledTimes(1));
    const leak = screen.getByRole('checkbox', { name: /^Leak,/ });

    await userEvent.click(leak);
    expect(setResolved).toHaveBeenLastCalledWith('Leak::src/a.c::4', true);
    await waitFor(() => expect(leak).toBeChecked());

    await userEvent.click(leak);
    expect(setResolved).toHaveBeenLastCalledWith('Leak::src/a.c::4', false);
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
    render(<FindingsPanel findings={findings} interactive />);
    await waitFor(() => expect(getResolved).toHaveBeenCalledTimes(1));
    const leak = screen.getByRole('checkbox', { name: /^Leak,/ });

    await userEvent.click(leak);
    await userEvent.click(leak);
    expect(leak).not.toBeChecked();
    // The second change goes out only once the first is answered, so they arrive in order.
    expect(setResolved.mock.calls).toEqual([['Leak::src/a.c::4', true]]);
    answers[0]();
    await waitFor(() => expect(setResolved).toHaveBeenCalledTimes(2));
    expect(setResolved.mock.calls[1]).toEqual(['Leak::src/a.c::4', false]);
    answers[1]();
    await waitFor(() => expect(leak).not.toBeChecked());
  });

  it('keeps a tick made while the resolved findings were still being read', async () => {
    let answer: (keys: string[]) => void = () => {};
    getResolved.mockReturnValue(new Promise<string[]>((done) => (answer = done)));
    setResolved.mockResolvedValue(null);
    render(<FindingsPanel findings={findings} interactive />);
    await userEvent.click(screen.getByRole('checkbox', { name: /^Leak,/ }));
    // The read answers late, without the tick, but with another finding resolved elsewhere.
    await act(async () => answer(['Zero line::src/b.c::0']));
    expect(screen.getByRole('checkbox', { name: /^Leak,/ })).toBeChecked();
    expect(screen.getByRole('checkbox', { name: /^Zero line,/ })).toBeChecked();
  });
});
