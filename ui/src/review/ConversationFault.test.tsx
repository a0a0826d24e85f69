import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Conversation } from './Conversation';
import type { ConversationItem } from './conversation';

// An answer whose Markdown cannot be drawn stands for any fault in drawing one entry.
vi.mock('../markdown/Markdown', () => ({
  Markdown: ({ text }: { text: string }) => {
    if (text.includes('BROKEN')) throw new Error('the renderer failed');
    return <div>{text}</div>;
  },
}));

const answer = (order: number, markdown: string): ConversationItem => ({
  kind: 'answer',
  key: `entry-${order}`,
  order,
  markdown,
  findings: [],
  interactive: true,
});

describe('a fault in drawing one answer', () => {
  it('replaces only that answer with a message and Reload', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    // The newest items, which are drawn first.
    const items: ConversationItem[] = [answer(0, 'BROKEN answer'), answer(1, 'Later answer')];
    render(<Conversation items={items} generation={0} starting={false} streaming={false} />);
    expect(screen.getByRole('alert')).toHaveTextContent('Something went wrong showing this review');
    expect(screen.getByRole('button', { name: 'Reload' })).toBeInTheDocument();
    expect(screen.getByText('Later answer')).toBeInTheDocument();
  });
});
