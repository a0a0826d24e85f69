import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { ReasoningBlock } from './ReasoningBlock';

vi.mock('../markdown/Markdown', () => ({
  Markdown: ({ text }: { text: string }) => <div data-testid="reasoning-text">{text}</div>,
}));

afterEach(() => {
  vi.useRealTimers();
});

const header = () => screen.getByRole('button');

describe('reasoning block', () => {
  it('is held open while streaming, then shows the time taken and folds away once', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    const { rerender } = render(<ReasoningBlock text="Looking" streaming />);
    expect(header()).toHaveTextContent('Thinking...');
    fireEvent.click(header());
    expect(header()).toHaveAttribute('aria-expanded', 'true');

    act(() => vi.advanceTimersByTime(2300));
    rerender(<ReasoningBlock text="Looking" streaming={false} />);
    expect(header()).toHaveTextContent('Thought for 3 seconds');
    expect(screen.getByTestId('reasoning-text')).toBeInTheDocument();

    act(() => vi.advanceTimersByTime(1000));
    expect(header()).toHaveAttribute('aria-expanded', 'false');
    expect(screen.queryByTestId('reasoning-text')).toBeNull();

    // Opened again by the user, it stays open.
    fireEvent.click(header());
    act(() => vi.advanceTimersByTime(5000));
    expect(header()).toHaveAttribute('aria-expanded', 'true');
  });

  it('opens when it starts streaming after it was shown closed, and stays open when it stops', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    const { rerender } = render(<ReasoningBlock text="Earlier" streaming={false} />);
    expect(header()).toHaveAttribute('aria-expanded', 'false');

    rerender(<ReasoningBlock text="Looking again" streaming />);
    expect(header()).toHaveAttribute('aria-expanded', 'true');
    act(() => vi.advanceTimersByTime(1200));
    rerender(<ReasoningBlock text="Looking again" streaming={false} />);
    expect(header()).toHaveTextContent('Thought for 2 seconds');
    expect(header()).toHaveAttribute('aria-expanded', 'true');

    act(() => vi.advanceTimersByTime(1000));
    expect(header()).toHaveAttribute('aria-expanded', 'false');
  });

  it("reads 'Thought for a few seconds' and starts closed when it never streamed", () => {
    render(<ReasoningBlock text="Earlier thoughts" streaming={false} />);
    expect(header()).toHaveTextContent('Thought for a few seconds');
    expect(header()).toHaveAttribute('aria-expanded', 'false');
    fireEvent.click(header());
    expect(screen.getByTestId('reasoning-text')).toHaveTextContent('Earlier thoughts');
  });
});
