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

  it('loads only https and data images; the rest is shown as its text', () => {
    const text = [
      '![events](/api/events?1) ![plain](http://example.com/a.png) ![](//evil.example/b.png)',
      '![chart](https://example.com/chart.png) ![dot](data:image/png;base64,iVBORw0KGgo=)',
    ].join('\n\n');
    const { container } = render(<MarkdownRenderer text={text} streaming={false} />);
    const sources = [...container.querySelectorAll('img')].map((img) => img.getAttribute('src'));
    // Images written into the answer are blocked before they reach the page as well.
    expect(sources).toEqual(['https://example.com/chart.png']);
    expect(container.textContent).toContain('[events]');
    expect(container.textContent).toContain('[plain]');
  });

  it('shows links nothing would open as text, not as a dialog that does nothing', async () => {
    render(
      <MarkdownRenderer
        text="Mail [the author](mailto:a@example.com), read [the file](src/main.c) or [ftp](ftp://x)."
        streaming={false}
      />,
    );
    for (const name of ['the author', 'the file', 'ftp']) {
      expect(screen.queryByRole('button', { name: new RegExp(name) })).toBeNull();
      await userEvent.click(screen.getByText(new RegExp(name)));
    }
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it("follows a footnote to its own answer's note, whatever the escapes", async () => {
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.closest('[data-answer]')?.getAttribute('data-answer') ?? '?');
    };
    const answer = (n: number) => `Answer ${n} cites a note.[^1]\n\n[^1]: Note of answer ${n}.`;
    render(
      <>
        <div data-answer="1">
          <MarkdownRenderer text={answer(1)} streaming={false} />
        </div>
        <div data-answer="2">
          <MarkdownRenderer text={answer(2) + '\n\n[broken](#%E0%A4%A)'} streaming={false} />
        </div>
      </>,
    );
    const references = document.querySelectorAll<HTMLAnchorElement>('a[href="#user-content-fn-1"]');
    expect(references).toHaveLength(2);
    await userEvent.click(references[1]);
    await userEvent.click(references[0]);
    expect(scrolled).toEqual(['2', '1']);
    await userEvent.click(screen.getByText('broken'));
    expect(scrolled).toEqual(['2', '1']);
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
