// Runs every ui/e2e/*.e2e.mjs (or the ones named on the command line) against the real core
// in browser mode, driving Debian's Chromium. A suite default-exports an object mapping test
// names to async functions; each test gets its own Harness (see harness.mjs).
//
//   OVELO_BINARY=/path/to/ovelo node e2e/run.mjs [shell]
//
// OVELO_E2E_ONLY=<words> runs only the tests whose names hold those words.

import { readdirSync, existsSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { BINARY, CHROMIUM, Harness } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const wanted = process.argv.slice(2);
const suites = readdirSync(here)
  .filter((f) => f.endsWith('.e2e.mjs'))
  .filter((f) => wanted.length === 0 || wanted.some((w) => f.startsWith(w)))
  .sort();

for (const [what, path] of [
  ['ovelo binary', BINARY],
  ['chromium', CHROMIUM],
]) {
  if (!existsSync(path)) {
    console.error(`e2e: ${what} not found at ${path}`);
    process.exit(2);
  }
}

let passed = 0;
let failed = 0;
for (const file of suites) {
  const suiteName = basename(file, '.e2e.mjs');
  const tests = (await import(pathToFileURL(join(here, file)).href)).default;
  for (const [name, test] of Object.entries(tests)) {
    if (process.env.OVELO_E2E_ONLY && !name.includes(process.env.OVELO_E2E_ONLY)) continue;
    const harness = new Harness(`${suiteName}-${name.replace(/[^a-z0-9]+/gi, '-').toLowerCase()}`);
    const started = Date.now();
    try {
      await test(harness);
      passed++;
      console.log(`ok   ${suiteName} > ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
    } catch (error) {
      failed++;
      console.log(`FAIL ${suiteName} > ${name}\n     ${error?.stack ?? error}`);
      for (const [i, page] of harness.pages.entries()) {
        const shot = await harness.screenshot(page, `failure-${i}`).catch(() => null);
        if (shot) console.log(`     screenshot: ${shot}`);
        if (page.consoleLines.length)
          console.log(`     console:\n       ${page.consoleLines.slice(-10).join('\n       ')}`);
      }
      for (const server of harness.servers) {
        const tail = server.stderr().split('\n').slice(-15).join('\n     ');
        console.log(`     server log (tail):\n     ${tail}`);
      }
    } finally {
      await harness.close();
    }
  }
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
