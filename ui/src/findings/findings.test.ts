import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import {
  findingKey,
  parseFindingsLenient,
  parseFindingsStrict,
  stripFindings,
  type Finding,
} from './findings';

const fence = '```';
const block = (body: string) => `${fence}findings\n${body}\n${fence}`;
const piece = (severity: string, title: string, location: string, description: string) =>
  [severity, title, location, description].join('\n');

// The parsing cases, shared with the core's parser (tests/findings_test.cpp).
interface SharedCase {
  name: string;
  text: string[];
  block: 'complete' | 'open' | 'none';
  findings: (Finding & { key: string })[];
  stripped?: string;
}
const shared: { cases: SharedCase[] } = JSON.parse(
  readFileSync(join(import.meta.dirname, '../../../tests/fixtures/findings-cases.json'), 'utf8'),
);

describe('the shared parsing cases', () => {
  it('are read from the fixture', () => {
    expect(shared.cases.length).toBeGreaterThanOrEqual(40);
  });

  it.each(shared.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const text = c.text.join('\n');
    const findings = c.findings.map((f): Finding => ({
      severity: f.severity,
      title: f.title,
      file: f.file,
      line: f.line,
      description: f.description,
      ...(f.status ? { status: f.status } : {}),
    }));
    expect(parseFindingsLenient(text)).toEqual(findings);
    expect(parseFindingsStrict(text)).toEqual(c.block === 'complete' ? findings : null);
    expect(parseFindingsLenient(text).map(findingKey)).toEqual(c.findings.map((f) => f.key));
    if (c.stripped !== undefined) expect(stripFindings(text)).toBe(c.stripped);
  });
});

describe('finding key', () => {
  it('is the same for the same finding parsed from different answers', () => {
    const a = parseFindingsStrict(
      `First review\n${block(piece('HIGH', 'Leak', 'x.c:5', 'Old wording'))}`,
    )!;
    const b = parseFindingsStrict(block(piece('low', 'Leak', 'x.c:5', 'New wording')))!;
    expect(findingKey(a[0])).toBe(findingKey(b[0]));
  });
});

describe('properties', () => {
  // Text that cannot form or close a block by itself.
  const outside = fc.string({ maxLength: 60 }).filter((s) => !s.includes('`'));
  const body = fc.string({ maxLength: 80 }).filter((s) => !s.includes('`'));

  it('never throws, whatever the text', () => {
    fc.assert(
      fc.property(
        fc.array(
          fc.oneof(fc.string(), fc.constantFrom('```findings\n', '```', '\n---\n', ':', '\r\n')),
          { maxLength: 12 },
        ),
        (parts) => {
          const text = parts.join('');
          parseFindingsStrict(text);
          parseFindingsLenient(text);
          stripFindings(text);
        },
      ),
    );
  });

  it('strip removes complete blocks and nothing outside them', () => {
    fc.assert(
      fc.property(fc.array(fc.tuple(outside, body), { maxLength: 4 }), outside, (pairs, tail) => {
        const text =
          pairs.map(([before, inner]) => `${before}${fence}findings\n${inner}${fence}`).join('') +
          tail;
        const expected = (pairs.map(([before]) => before).join('') + tail).trim();
        expect(stripFindings(text)).toBe(expected);
      }),
    );
  });

  it('lists, for well-formed pieces, exactly the findings written', () => {
    const line = fc
      .string({ minLength: 1, maxLength: 20 })
      .filter((s) => !/[`\n\r:]/.test(s) && s.trim() === s && s !== '' && s !== '---');
    const finding = fc.record({
      severity: fc.constantFrom('HIGH', 'MEDIUM', 'LOW'),
      title: line,
      file: line,
      line: fc.integer({ min: -1000, max: 100000 }),
      description: line,
    });
    fc.assert(
      fc.property(fc.array(finding, { maxLength: 5 }), (findings) => {
        const text = block(
          findings
            .map((f) => piece(f.severity, f.title, `${f.file}:${f.line}`, f.description))
            .join('\n---\n'),
        );
        expect(parseFindingsLenient(text)).toEqual(findings);
      }),
    );
  });
});
