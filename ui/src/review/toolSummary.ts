// One-line summaries of the reviewer's tool calls. A "tool_use" entry holds
// the JSON object {"input": {...}, "tool": "<name>"}.

export type ToolIcon = 'file' | 'folder-search' | 'search' | 'terminal' | 'bot';

const NAMED_TOOLS = new Set(['Read', 'Glob', 'Grep', 'Bash', 'Agent']);
const BASH_PREVIEW = 80;

type Input = Record<string, unknown>;

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function summarise(tool: string, input: Input): string {
  switch (tool) {
    case 'Read':
      return `Read ${text(input.file_path) || 'file'}`;
    case 'Glob':
      return `Glob ${text(input.pattern) ?? ''}`;
    case 'Grep': {
      const pattern = text(input.pattern);
      const path = text(input.path);
      return `Grep ${pattern ? `"${pattern}"` : ''} ${path ? `in ${path}` : ''}`.trim();
    }
    case 'Bash': {
      const command = text(input.command);
      // Cut by code points so a character outside the basic plane is never split.
      return command === null
        ? '$ ...'
        : `$ ${Array.from(command).slice(0, BASH_PREVIEW).join('')}`;
    }
    case 'Agent': {
      const description = text(input.description);
      return description === null ? 'Agent' : `Agent ${description}`;
    }
    default:
      return tool;
  }
}

/**
 * The summary of a "tool_use" entry's content, or null when none can be made
 * (the content is not a JSON object naming a tool, or a known tool came
 * without its input); the caller then shows the raw content.
 */
export function toolSummary(content: string): string | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(content);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const { tool, input } = parsed as { tool?: unknown; input?: unknown };
  if (typeof tool !== 'string') return null;
  if (NAMED_TOOLS.has(tool)) {
    if (typeof input !== 'object' || input === null) return null;
    return summarise(tool, input as Input);
  }
  return tool;
}

/** The icon of a tool row, chosen from the start of its text. */
export function toolIcon(summary: string): ToolIcon {
  if (summary.startsWith('Read')) return 'file';
  if (summary.startsWith('Glob')) return 'folder-search';
  if (summary.startsWith('Grep')) return 'search';
  if (summary.startsWith('Agent')) return 'bot';
  return 'terminal';
}

const REFUSAL_KEYS = ['command', 'file_path', 'url', 'pattern', 'path'];

/**
 * A "tool_use" entry described as the core describes a call the reviewer was refused ("Bash: gh
 * pr diff 7"), so that the calls of a review's refused list can be found among its steps. Null
 * when the content names no tool.
 */
export function refusalText(content: string): string | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(content);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null) return null;
  const { tool, input } = parsed as { tool?: unknown; input?: unknown };
  if (typeof tool !== 'string') return null;
  let what = '';
  if (typeof input === 'object' && input !== null && !Array.isArray(input)) {
    const fields = input as Input;
    const key = REFUSAL_KEYS.find((name) => typeof fields[name] === 'string');
    what = key !== undefined ? (fields[key] as string) : JSON.stringify(input);
  }
  const longest = 300;
  if (new TextEncoder().encode(what).length > longest) return null;
  return what === '' ? tool : `${tool}: ${what}`;
}
