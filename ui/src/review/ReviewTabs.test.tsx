import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { makeReview } from '../test/fixtures';
import { REVIEW_PANEL_ID, ReviewTabs } from './ReviewTabs';

const review = (id: number) => makeReview(id);

function Tabs({ initial }: { initial: number }) {
  const [selected, setSelected] = useState(initial);
  return (
    <ReviewTabs
      reviews={[review(11), review(12), review(13)]}
      selectedId={selected}
      onSelect={setSelected}
    />
  );
}

describe('review tabs', () => {
  it('are one tab stop: the selected tab', async () => {
    render(<Tabs initial={12} />);
    expect(screen.getAllByRole('tab').map((tab) => tab.tabIndex)).toEqual([-1, 0, -1]);
    await userEvent.tab();
    expect(screen.getByRole('tab', { name: 'Review 2' })).toHaveFocus();
    for (const tab of screen.getAllByRole('tab'))
      expect(tab).toHaveAttribute('aria-controls', REVIEW_PANEL_ID);
  });

  it.each([
    ['{ArrowRight}', 'Review 3'],
    ['{ArrowRight}{ArrowRight}', 'Review 1'],
    ['{ArrowLeft}', 'Review 1'],
    ['{ArrowLeft}{ArrowLeft}', 'Review 3'],
    ['{End}', 'Review 3'],
    ['{End}{Home}', 'Review 1'],
    ['{ArrowRight}{ArrowLeft}', 'Review 2'],
  ])('from Review 2, %s focuses and selects %s', async (keys, reached) => {
    render(<Tabs initial={12} />);
    await userEvent.tab();
    await userEvent.keyboard(keys);
    const tab = screen.getByRole('tab', { name: reached });
    expect(tab).toHaveFocus();
    expect(screen.getByRole('tab', { selected: true })).toBe(tab);
    expect(screen.getAllByRole('tab').filter((each) => each.tabIndex === 0)).toEqual([tab]);
  });

  it('leaves other keys alone', async () => {
    render(<Tabs initial={11} />);
    await userEvent.tab();
    await userEvent.keyboard('{ArrowDown}x');
    expect(screen.getByRole('tab', { selected: true })).toHaveAccessibleName('Review 1');
  });
});
