import { describe, expect, it, vi } from 'vitest';
import { render, screen, waitFor, configure } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import MarkdownRenderer from './MarkdownRenderer';
import * as backend from '../api/backend';

// Generous waits: a loaded machine may be slow to render, never wrong.
configure({ asyncUtilTimeout: 5000 });

vi.mock('../api/backend', () => ({ openUrl: vi.fn(async () => undefined) }));
const openUrl = vi.mocked(backend.openUrl);

describe('markdown renderer', () => {
  it('reduces HTML to the safe subset and keeps the rest of the answer', () => {
    const hostile = [
      'Intro **bold** text.',
      '',
      '<script>window.__pwned = 1</script>',
      '',
      '<img src="x" onerror="window.__pwned = 2">',
      '',
      '[click](javascript:window.__pwned=3) and <a href="javascript:alert(1)">raw</a>',
      '',
      '| a | b |\n|---|---|\n| 1 | 2 |',
      '',
      'Costs $5 and $6, but $$x^2$$ is math.',
    ].join('\n');
    const { container } = render(<MarkdownRenderer text={hostile} streaming={false} />);
    expect(container.querySelector('script')).toBeNull();
    expect(container.querySelector('[onerror]')).toBeNull();
    expect(container.innerHTML).not.toContain('javascript:');
    expect(container.innerHTML).not.toContain('__pwned');
    expect(screen.getByText('bold').tagName).not.toBe('SCRIPT');
    expect(screen.getByText(/click/)).toBeInTheDocument();
    expect(container.querySelector('table')).not.toBeNull();
    expect(container.textContent).toContain('Costs $5 and $6');
    expect(container.querySelector('.katex')).not.toBeNull();
  });

  it('asks before a link leaves the page and opens it only through the core', async () => {
    render(<MarkdownRenderer text="See [the docs](https://example.com/docs)." streaming={false} />);
    const link = screen.getByRole('button', { name: 'the docs' });
    expect(document.querySelector("a[href^='https']")).toBeNull();
    await userEvent.click(link);
    expect(openUrl).not.toHaveBeenCalled();
    await userEvent.click(await screen.findByRole('button', { name: 'Open link' }));
    expect(openUrl).toHaveBeenCalledWith('https://example.com/docs');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('draws an unterminated answer as if it were closed', () => {
    const { container } = render(<MarkdownRenderer text={'Some **bold and `code'} streaming />);
    expect(container.textContent).not.toContain('**');
    expect(container.querySelector("strong, [data-streamdown='strong']")).not.toBeNull();
  });

  it('closes emphasis next to Japanese punctuation', () => {
    const { container } = render(
      <MarkdownRenderer
        text={'**この関数は安全ではありません。**ご確認ください。'}
        streaming={false}
      />,
    );
    expect(container.querySelector("[data-streamdown='strong']")?.textContent).toBe(
      'この関数は安全ではありません。',
    );
  });
});
