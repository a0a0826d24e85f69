// A diagram plugin that loads Mermaid only when the first diagram is drawn.
// Diagrams always run in Mermaid's strict security mode, in the default
// colours with a monospace font, and a diagram that fails draws no error
// picture of its own.
import type { MermaidConfig } from '@streamdown/mermaid';
import type { DiagramPlugin } from 'streamdown';

const FIXED: MermaidConfig = {
  startOnLoad: false,
  theme: 'default',
  securityLevel: 'strict',
  fontFamily: 'monospace',
  suppressErrorRendering: true,
};

type Loaded = Awaited<ReturnType<typeof loadMermaid>>;
let loading: Promise<Loaded> | null = null;

function loadMermaid() {
  return import('@streamdown/mermaid').then(({ createMermaidPlugin }) =>
    createMermaidPlugin({ config: FIXED }).getMermaid(),
  );
}

export function mermaidLoaded(): Promise<Loaded> {
  loading ??= loadMermaid();
  return loading;
}

export const lazyMermaid: DiagramPlugin = {
  name: 'mermaid',
  type: 'diagram',
  language: 'mermaid',
  getMermaid(config) {
    // Settings from the caller may add to the configuration but never loosen it.
    const settings: MermaidConfig = { ...(config as MermaidConfig | undefined), ...FIXED };
    return {
      initialize() {},
      async render(id: string, source: string) {
        const mermaid = await mermaidLoaded();
        mermaid.initialize(settings);
        return mermaid.render(id, source);
      },
    };
  },
};
