import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import type { Finding } from './findings';
import { findingMarkdown, findingsMarkdown, findingUrl } from './findingText';

const finding = (changes: Partial<Finding>): Finding => ({
  severity: 'HIGH',
  title: 'Leak',
  file: 'src/a.c',
  line: 4,
  description: 'The buffer is never freed.',
  ...changes,
});
const hex = (path: string) => createHash('sha256').update(path, 'utf8').digest('hex');

describe('a finding outside the panel', () => {
  it.each([
    ['src/a.c', 4, `#diff-${hex('src/a.c')}R4`],
    ['docs/my notes.md', 12, `#diff-${hex('docs/my notes.md')}R12`],
    ['src/Größe/файл.c', null, `#diff-${hex('src/Größe/файл.c')}`],
    ['src/a.c', 0, `#diff-${hex('src/a.c')}`],
  ])('%s line %s links to its anchor', (file, line, anchor) => {
    expect(findingUrl('acme/widgets', 7, finding({ file, line }))).toBe(
      `https://github.com/acme/widgets/pull/7/files${anchor}`,
    );
  });

  it('links a repository on an enterprise host there', () => {
    expect(findingUrl('ghe.example.com:8443/acme/widgets', 7, finding({}))).toBe(
      `https://ghe.example.com:8443/acme/widgets/pull/7/files#diff-${hex('src/a.c')}R4`,
    );
  });

  it('has no link without a file or a repository', () => {
    expect(findingUrl('acme/widgets', 7, finding({ file: '', line: null }))).toBeNull();
    expect(findingUrl(null, 7, finding({}))).toBeNull();
  });

  it('copies as Markdown, several in order', () => {
    expect(findingMarkdown(finding({}))).toBe(
      '**HIGH** Leak in `src/a.c:4`\n\nThe buffer is never freed.',
    );
    expect(
      findingsMarkdown([
        finding({}),
        finding({ severity: 'LOW', title: 'Name', file: '', line: null, description: 'Vague.' }),
      ]),
    ).toBe(
      '- **HIGH** Leak in `src/a.c:4`\n  \n  The buffer is never freed.\n- **LOW** Name\n  \n  Vague.',
    );
  });
});
