import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ErrorBoundary } from './ErrorBoundary';

// Draws its text, or fails to draw while `broken.now` is set.
const broken = { now: false };
function Fragile({ text }: { text: string }) {
  if (broken.now) throw new Error('cannot draw');
  return <p>{text}</p>;
}

beforeEach(() => {
  broken.now = true;
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('ErrorBoundary', () => {
  it('shows its message and Reload in place of a part that fails, and Reload draws it again', async () => {
    render(
      <>
        <ErrorBoundary message="Something went wrong showing this review">
          <Fragile text="The answer" />
        </ErrorBoundary>
        <p>The rest of the page</p>
      </>,
    );
    expect(screen.getByRole('alert')).toHaveTextContent('Something went wrong showing this review');
    expect(screen.getByText('The rest of the page')).toBeInTheDocument();

    broken.now = false;
    await userEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(screen.getByText('The answer')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('draws the part again when its reset key changes', () => {
    const view = render(
      <ErrorBoundary message="Broken" resetKey="review 1">
        <Fragile text="Review 1" />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('alert')).toHaveTextContent('Broken');
    broken.now = false;
    view.rerender(
      <ErrorBoundary message="Broken" resetKey="review 2">
        <Fragile text="Review 2" />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Review 2')).toBeInTheDocument();
  });

  it('hands Reload to its owner when given one', async () => {
    const reload = vi.fn();
    render(
      <ErrorBoundary message="Something went wrong" onReload={reload}>
        <Fragile text="The page" />
      </ErrorBoundary>,
    );
    await userEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(reload).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('alert')).toBeInTheDocument();
  });
});
