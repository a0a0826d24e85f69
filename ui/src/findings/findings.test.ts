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

describe('finding locations', () => {
  it.each([
    ['src/app.ext:42', 'src/app.ext', 42],
    ['src/app.ext:12-18', 'src/app.ext', 12],
    ['src/app.ext: 7', 'src/app.ext', 7],
    ['src/app.ext:-3', 'src/app.ext', -3],
    ['src/app.ext:abc', 'src/app.ext:abc', null],
    [':42', ':42', null],
    ['', '', null],
    ['src/app.ext:0', 'src/app.ext', 0],
    ['C:/src/app.ext:9', 'C:/src/app.ext', 9],
    ['src/app.ext', 'src/app.ext', null],
  ])('%j gives file %j and line %j', (location, file, line) => {
    const [finding] = parseFindingsStrict(block(piece('HIGH', 'T', location, 'D')))!;
    expect(finding.file).toBe(file);
    expect(finding.line).toBe(line);
  });
});

describe('severities', () => {
  it.each([
    ['HIGH', 'HIGH'],
    ['high', 'HIGH'],
    ['  Low  ', 'LOW'],
    ['medium', 'MEDIUM'],
    ['Critical', 'MEDIUM'],
    ['Info', 'MEDIUM'],
  ])('%j becomes %s', (written, severity) => {
    const [finding] = parseFindingsStrict(block(piece(written, 'T', 'a:1', 'D')))!;
    expect(finding.severity).toBe(severity);
  });
});

describe('parsing a findings block', () => {
  const good1 = piece('HIGH', 'Null dereference', 'src/a.c:10', 'The pointer may be null.');
  const good2 = piece('LOW', 'Typo', 'README.md:3', 'Spelling.\nSecond line.');

  it.each<[string, string, Finding[] | null]>([
    ['no block', 'Just an answer.', null],
    ['an empty block', `Answer\n${fence}findings\n${fence}`, []],
    ['a whitespace-only block', `${fence}findings \n \n\t${fence}`, []],
    [
      'two good findings',
      block(`${good1}\n---\n${good2}`),
      [
        {
          severity: 'HIGH',
          title: 'Null dereference',
          file: 'src/a.c',
          line: 10,
          description: 'The pointer may be null.',
        },
        {
          severity: 'LOW',
          title: 'Typo',
          file: 'README.md',
          line: 3,
          description: 'Spelling.\nSecond line.',
        },
      ],
    ],
    [
      'a three-line piece between two good ones',
      block(`${good1}\n---\nMEDIUM\nOnly a title\nsrc/b.c:1\n---\n${good2}`),
      [
        expect.objectContaining({ title: 'Null dereference' }),
        expect.objectContaining({ title: 'Typo' }),
      ],
    ],
    [
      'a separator followed by a space',
      block(`${good1}\n--- \n${good2}`),
      [
        expect.objectContaining({
          title: 'Null dereference',
          description: `The pointer may be null.\n--- \n${good2}`,
        }),
      ],
    ],
    ['a marker without a line feed after it', `${fence}findings ${good1}\n${fence}`, null],
  ])('%s', (_name, text, expected) => {
    expect(parseFindingsStrict(text)).toEqual(expected);
  });

  it('does not cut a CRLF block at its separators', () => {
    const crlf = `${fence}findings\r\n${good1}\r\n---\r\n${good2}\r\n${fence}`.replace(
      /(?<!\r)\n/g,
      '\r\n',
    );
    const findings = parseFindingsStrict(crlf)!;
    expect(findings).toHaveLength(1);
    expect(findings[0]).toMatchObject({
      severity: 'HIGH',
      title: 'Null dereference',
      file: 'src/a.c',
      line: 10,
    });
    expect(findings[0].description.split('\r\n')).toEqual([
      'The pointer may be null.',
      '---',
      ...good2.split('\n'),
    ]);
  });

  it('parses only the first of two blocks and strips both', () => {
    const text = `Intro\n${block(good1)}\nMiddle\n${block(good2)}\n`;
    expect(parseFindingsStrict(text)!.map((f) => f.title)).toEqual(['Null dereference']);
    expect(stripFindings(text)).toBe('Intro\n\nMiddle');
  });

  it('lists the findings of an open block while it is being written, and keeps it in the text', () => {
    const text = `Answer\n${fence}findings\n${good1}\n---\n${good2.split('\n').slice(0, 3).join('\n')}`;
    expect(parseFindingsStrict(text)).toBeNull();
    expect(parseFindingsLenient(text).map((f) => f.title)).toEqual(['Null dereference']);
    expect(stripFindings(text)).toBe(text);
    // Once the fourth line arrives the second finding is listed too.
    expect(parseFindingsLenient(`${text}\nSpelling.`)).toHaveLength(2);
  });

  it('prefers a complete block, even an empty one, over an open one', () => {
    expect(parseFindingsLenient(`${fence}findings\n${fence}\n${fence}findings\n${good1}`)).toEqual(
      [],
    );
  });

  it('ends a block at the first backticks, wherever they stand on the line', () => {
    const text = `${fence}findings\n${good1} and ${fence}js code${fence}`;
    expect(parseFindingsStrict(text)![0].description).toBe('The pointer may be null. and');
    expect(stripFindings(text)).toBe('js code```');
  });

  it('strips an answer that is only a findings block to nothing', () => {
    expect(stripFindings(`  \n${block(good1)}\n`)).toBe('');
    expect(stripFindings('### Summary\nAll good.\n\n### Findings\n\n```findings\n```')).toBe(
      '### Summary\nAll good.\n\n### Findings',
    );
  });
});

describe('finding key', () => {
  it.each([
    [{ title: 'T', file: 'src/app.ext', line: 42 }, 'T::src/app.ext::42'],
    [{ title: 'T', file: 'src/app.ext', line: 0 }, 'T::src/app.ext::0'],
    [{ title: 'T', file: 'src/app.ext', line: -3 }, 'T::src/app.ext::-3'],
    [{ title: 'T', file: 'src/app.ext:abc', line: null }, 'T::src/app.ext:abc::'],
    [{ title: 'a::b', file: '', line: null }, 'a::b::::'],
  ])('%j -> %s', (finding, key) => {
    expect(findingKey(finding)).toBe(key);
  });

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
