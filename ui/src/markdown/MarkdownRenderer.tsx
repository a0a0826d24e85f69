// The Markdown renderer proper, loaded lazily by Markdown.tsx.
//
// GitHub-flavoured Markdown through streamdown: raw HTML is reduced to
// GitHub's safe subset (no scripts, no event attributes, no script links),
// code is highlighted in a light and a dark scheme that follow the page's
// theme, emphasis beside Chinese, Japanese or Korean text follows those
// scripts' rules, math is written between double dollar signs only, and links never
// navigate the page: clicking one asks first.
//
// Every answer arrives whole, so it is drawn in one pass ("static"); unfinished syntax in an
// answer of a review still at work (an open code fence, an unclosed emphasis) is closed first.
// Drawing an answer as a stream of blocks, each parsed apart, took twice as long.
import {
  createContext,
  memo,
  useContext,
  useEffect,
  useMemo,
  useRef,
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
import remend from 'remend';
import { cjk } from '@streamdown/cjk';
import { code } from '@streamdown/code';
import { createMathPlugin } from '@streamdown/math';
import 'katex/dist/katex.min.css';
import { isWebAddress } from '../api/webAddress';
import { CODE_THEMES } from './codeThemes';
import { cn } from '../lib/cn';
import { smoothScroll } from '../lib/motion';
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

// The element a "#..." link names, looked for in the answer the link is in: every answer
// numbers its footnotes from 1, so the same id appears once per answer.
function anchorTarget(link: HTMLElement, href: string): Element | null {
  let id = href.slice(1);
  try {
    id = decodeURIComponent(id);
  } catch {
    // A malformed escape names the id as written.
  }
  const answer = link.closest('.ovelo-markdown') ?? document;
  for (const element of answer.querySelectorAll('[id]')) if (element.id === id) return element;
  return null;
}

function scrollToAnchor(event: MouseEvent<HTMLAnchorElement>, href: string) {
  event.preventDefault();
  anchorTarget(event.currentTarget, href)?.scrollIntoView({
    behavior: smoothScroll(),
    block: 'center',
  });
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
  // mailto:, relative paths and the like: nothing would open them, so they are text.
  if (!isWebAddress(href)) {
    return (
      <span data-href={href} title={href} className={cn('wrap-anywhere', className)}>
        {children}
      </span>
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

// An image from the web over https, or written into the answer: anything else (a relative
// address would reach Ovelo's own server, with the page's session) is shown as its text.
function isSafeImageSource(src: unknown): src is string {
  if (typeof src !== 'string') return false;
  try {
    const protocol = new URL(src).protocol;
    return protocol === 'https:' || protocol === 'data:';
  } catch {
    return false;
  }
}

function Image({ src, alt, title, className }: ComponentProps<'img'> & ExtraProps) {
  if (!isSafeImageSource(src)) {
    return (
      <span data-dropped-image="" title={title} className="text-muted-foreground">
        {alt ? `[${alt}]` : '[image]'}
      </span>
    );
  }
  return (
    <img
      src={src}
      alt={alt ?? ''}
      title={title}
      loading="lazy"
      referrerPolicy="no-referrer"
      className={cn('max-w-full', className)}
    />
  );
}

const components: Components = { a: Link, img: Image };
const mermaidOptions = { errorComponent: DiagramSource };

export interface MarkdownRendererProps {
  text: string;
  streaming: boolean;
  className?: string;
}

// The wheel over a diagram scrolls the page, as it does everywhere else; with Ctrl held it
// zooms the diagram (as do its buttons). The diagram's own listener, which would zoom on every
// turn of the wheel, is kept from hearing a wheel without Ctrl; the browser still scrolls.
function useWheelScrollsOverDiagrams() {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      if (event.ctrlKey) return;
      const target = event.target as Element | null;
      if (target?.closest?.('[data-streamdown="mermaid-block"]')) event.stopPropagation();
    };
    element.addEventListener('wheel', onWheel, { capture: true, passive: true });
    return () => element.removeEventListener('wheel', onWheel, { capture: true });
  }, []);
  return box;
}

function MarkdownRenderer({ text, streaming, className }: MarkdownRendererProps) {
  const [pendingUrl, setPendingUrl] = useState<string | null>(null);
  const ask = useMemo(() => (url: string) => setPendingUrl(url), []);
  const box = useWheelScrollsOverDiagrams();
  return (
    <AskForLink.Provider value={ask}>
      <div ref={box} className="contents">
        <Streamdown
          className={cn('ovelo-markdown', className)}
          mode="static"
          isAnimating={streaming}
          plugins={plugins}
          components={components}
          controls={controls}
          mermaid={mermaidOptions}
          shikiTheme={CODE_THEMES}
          lineNumbers
        >
          {streaming ? remend(text) : text}
        </Streamdown>
      </div>
      <LinkDialog url={pendingUrl} onClose={() => setPendingUrl(null)} />
    </AskForLink.Provider>
  );
}

export default memo(MarkdownRenderer);
