// The Markdown renderer proper, loaded lazily by Markdown.tsx.
//
// GitHub-flavoured Markdown through streamdown: raw HTML is reduced to
// GitHub's safe subset (no scripts, no event attributes, no script links),
// code is highlighted in a light and a dark scheme that follow the page's
// theme, emphasis beside Chinese, Japanese or Korean text follows those
// scripts' rules, math is written between double dollar signs only, and links never
// navigate the page: clicking one asks first.
import {
  createContext,
  memo,
  useContext,
  useMemo,
  useState,
  type ComponentProps,
  type MouseEvent,
} from 'react';
import {
  Streamdown,
  type Components,
  type ExtraProps,
  type MermaidErrorComponentProps,
} from 'streamdown';
import { cjk } from '@streamdown/cjk';
import { code } from '@streamdown/code';
import { createMathPlugin } from '@streamdown/math';
import 'katex/dist/katex.min.css';
import { cn } from '../lib/cn';
import { lazyMermaid } from './lazyMermaid';
import { LinkDialog } from './LinkDialog';

const plugins = {
  cjk,
  code,
  math: createMathPlugin({ singleDollarTextMath: false, errorColor: 'var(--muted-foreground)' }),
  mermaid: lazyMermaid,
};

const controls = {
  code: { copy: true, download: true },
  table: { copy: true, download: true, fullscreen: true },
  mermaid: { copy: true, download: true, fullscreen: true, panZoom: true },
};

const AskForLink = createContext<(url: string) => void>(() => {});

const linkLook = 'wrap-anywhere font-medium text-primary underline underline-offset-2';

function scrollToAnchor(event: MouseEvent<HTMLAnchorElement>, href: string) {
  event.preventDefault();
  const target = document.getElementById(decodeURIComponent(href.slice(1)));
  target?.scrollIntoView({ behavior: 'smooth', block: 'center' });
}

function Link({ href, children, className }: ComponentProps<'a'> & ExtraProps) {
  const ask = useContext(AskForLink);
  // A link the sanitiser took the address from, or one still being written.
  if (!href || href === 'streamdown:incomplete-link') {
    return <span className={cn(linkLook, className)}>{children}</span>;
  }
  // Footnote references and their back links stay inside the answer.
  if (href.startsWith('#')) {
    return (
      <a
        href={href}
        className={cn(linkLook, className)}
        onClick={(event) => scrollToAnchor(event, href)}
      >
        {children}
      </a>
    );
  }
  return (
    <button
      type="button"
      data-href={href}
      title={href}
      className={cn('appearance-none text-start', linkLook, className)}
      onClick={() => ask(href)}
    >
      {children}
    </button>
  );
}

// A diagram that cannot be drawn shows its source instead of an error picture.
function DiagramSource({ chart }: MermaidErrorComponentProps) {
  return (
    <pre className="my-4 overflow-x-auto rounded-md border bg-muted/50 p-3 font-mono text-xs text-muted-foreground">
      {chart}
    </pre>
  );
}

const components: Components = { a: Link };
const mermaidOptions = { errorComponent: DiagramSource };

export interface MarkdownRendererProps {
  text: string;
  streaming: boolean;
  className?: string;
}

function MarkdownRenderer({ text, streaming, className }: MarkdownRendererProps) {
  const [pendingUrl, setPendingUrl] = useState<string | null>(null);
  const ask = useMemo(() => (url: string) => setPendingUrl(url), []);
  return (
    <AskForLink.Provider value={ask}>
      <Streamdown
        className={cn('ovelo-markdown', className)}
        mode="streaming"
        isAnimating={streaming}
        parseIncompleteMarkdown
        plugins={plugins}
        components={components}
        controls={controls}
        mermaid={mermaidOptions}
        shikiTheme={['github-light', 'github-dark']}
        lineNumbers
      >
        {text}
      </Streamdown>
      <LinkDialog url={pendingUrl} onClose={() => setPendingUrl(null)} />
    </AskForLink.Provider>
  );
}

export default memo(MarkdownRenderer);
