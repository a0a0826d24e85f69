// What each package costs in the JavaScript of the first paint: builds the interface into a
// temporary folder and prints, for every chunk index.html loads before its first paint (the
// entry and the chunks it imports statically), the bytes each package's modules take in it
// after minification, largest first. Usage (in ui/): node scripts/bundle-report.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { minifySync } from 'rolldown/utils';
import { build } from 'vite';

const KB = 1024;

// A module's share of the chunk: its rendered code (unused parts already removed) minified on
// its own, which is close to what it takes in the minified chunk.
function minifiedBytes(id, code) {
  if (!code) return 0;
  try {
    const out = minifySync(`${id}.js`, code, { compress: true, mangle: true });
    return Buffer.byteLength(out.code);
  } catch {
    return Buffer.byteLength(code);
  }
}

// "node_modules/.pnpm/x/node_modules/@scope/name/..." -> "@scope/name"; own code by folder.
function owner(id) {
  const path = id.replace(/\\/g, '/').replace(/\?.*$/, '');
  const at = path.lastIndexOf('/node_modules/');
  if (at >= 0) {
    const parts = path.slice(at + '/node_modules/'.length).split('/');
    return parts[0].startsWith('@') ? `${parts[0]}/${parts[1]}` : parts[0];
  }
  const src = path.indexOf('/src/');
  if (src >= 0)
    return `(own) ${path
      .slice(src + 1)
      .split('/')
      .slice(0, 2)
      .join('/')}`;
  return `(other) ${path.split('/').pop()}`;
}

function firstPaintChunks(bundle) {
  const chunks = Object.values(bundle).filter((c) => c.type === 'chunk');
  const byName = new Map(chunks.map((c) => [c.fileName, c]));
  const seen = new Set();
  const stack = chunks.filter((c) => c.isEntry).map((c) => c.fileName);
  while (stack.length > 0) {
    const name = stack.pop();
    if (seen.has(name)) continue;
    seen.add(name);
    for (const next of byName.get(name)?.imports ?? []) stack.push(next);
  }
  return [...seen].map((name) => byName.get(name));
}

const report = {
  name: 'first-paint-report',
  generateBundle(_options, bundle) {
    const totals = new Map();
    let total = 0;
    for (const chunk of firstPaintChunks(bundle)) {
      const size = Buffer.byteLength(chunk.code);
      total += size;
      console.log(`${chunk.fileName}: ${(size / KB).toFixed(1)} KB`);
      for (const [id, info] of Object.entries(chunk.modules)) {
        const key = owner(id);
        totals.set(key, (totals.get(key) ?? 0) + minifiedBytes(id, info.code));
      }
    }
    const rows = [...totals].sort((a, b) => b[1] - a[1]);
    const counted = rows.reduce((sum, [, bytes]) => sum + bytes, 0);
    console.log(`\nfirst-paint JavaScript: ${(total / KB).toFixed(1)} KB`);
    console.log(
      `(each module minified on its own: ${(counted / KB).toFixed(1)} KB together; the rest is the chunk's glue)\n`,
    );
    for (const [key, bytes] of rows) {
      const share = ((100 * bytes) / counted).toFixed(1).padStart(5);
      console.log(`${(bytes / KB).toFixed(1).padStart(8)} KB ${share} %  ${key}`);
    }
  },
};

const outDir = mkdtempSync(join(tmpdir(), 'ovelo-bundle-'));
try {
  await build({
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, write: false },
    plugins: [report],
  });
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
