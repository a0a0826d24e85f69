#!/usr/bin/env node
// Keeps the system's own calls in one place: fails, naming file and line, when a file of src/
// outside platform/ (and outside the Linux desktop shell, desktop/, which is GTK's by nature)
// uses a call, header or path that only Linux (or GNU) has. Comments are not read.
//
//   node scripts/check-platform.mjs [<src folder>]
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const root = process.argv[2] ?? join(import.meta.dirname, '..', 'src');
const allowed = new Set(['platform', 'desktop']);

// What a port to another system would have to hunt for.
const linuxOnly = [
  [/\bpipe2\s*\(/, 'pipe2'],
  [/\baccept4\s*\(/, 'accept4'],
  [/\bstrerror_r\s*\(/, 'GNU strerror_r'],
  [/\b\w+_np\s*\(/, 'a non-portable (_np) call'],
  [/\bsigtimedwait\s*\(/, 'sigtimedwait'],
  [/\b(mallopt|malloc_trim)\s*\(/, 'glibc malloc tuning'],
  [/\b(prctl|syscall|epoll_\w+|inotify_\w+|eventfd|signalfd|memfd_create)\s*\(/, 'a Linux system call'],
  [/#\s*include\s*<(linux\/|malloc\.h|sys\/(prctl|syscall|epoll|inotify|eventfd|signalfd)\.h)/, 'a Linux header'],
  [/"\/proc\//, 'a /proc path'],
  [/\bXDG_\w+/, 'an XDG folder variable'],
  [/env -0/, 'GNU env -0'],
];

function* sourceFiles(folder) {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) yield* sourceFiles(path);
    else if (/\.(h|hpp|cpp|cc|in)$/.test(name)) yield path;
  }
}

// The code of a line, without a // comment (a "//" inside a string is rare enough here).
function code(line, state) {
  let text = line;
  if (state.inBlock) {
    const end = text.indexOf('*/');
    if (end < 0) return '';
    text = text.slice(end + 2);
    state.inBlock = false;
  }
  text = text.replace(/\/\*.*?\*\//g, '');
  const open = text.indexOf('/*');
  if (open >= 0) {
    state.inBlock = true;
    text = text.slice(0, open);
  }
  const comment = text.search(/(^|[^:"])\/\//);
  return comment >= 0 ? text.slice(0, comment + 1) : text;
}

const findings = [];
for (const file of sourceFiles(root)) {
  const folder = relative(root, file).split(sep)[0];
  if (allowed.has(folder)) continue;
  const state = { inBlock: false };
  readFileSync(file, 'utf8')
    .split('\n')
    .forEach((line, index) => {
      const text = code(line, state);
      for (const [pattern, what] of linuxOnly)
        if (pattern.test(text))
          findings.push(`${relative(root, file)}:${index + 1}: ${what}: ${line.trim()}`);
    });
}

if (findings.length > 0) {
  console.error('System-specific calls outside src/platform/:');
  for (const finding of findings) console.error(`  ${finding}`);
  process.exit(1);
}
console.log('platform: no system-specific call outside src/platform/');
