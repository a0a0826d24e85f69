import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { sha256Hex } from './sha256';

describe('sha256Hex', () => {
  it.each([
    ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
  ])('matches the standard vector of %j', (text, hex) => expect(sha256Hex(text)).toBe(hex));

  it.each([
    'src/a c.c',
    'docs/Ünïcödé ✓/файл.md',
    'x'.repeat(55),
    'y'.repeat(56),
    'z'.repeat(64),
    'long/'.repeat(100),
  ])('hashes the UTF-8 bytes of %j as Node does', (text) => {
    expect(sha256Hex(text)).toBe(createHash('sha256').update(text, 'utf8').digest('hex'));
  });
});
