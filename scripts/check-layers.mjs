#!/usr/bin/env node
// Keeps the layers of src/ visible: reads every `#include "folder/file.h"` line below src/ and
// fails, naming the folders, when folders include each other, directly or through others.
// With no such cycle, every folder includes only folders below it; the order is printed.
//
//   node scripts/check-layers.mjs [<src folder>]
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const root = process.argv[2] ?? join(import.meta.dirname, '..', 'src');

function* sourceFiles(folder) {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) yield* sourceFiles(path);
    else if (/\.(h|hpp|cpp|cc|in)$/.test(name)) yield path;
  }
}

// folder -> Map(included folder -> first file that includes it)
const edges = new Map();
for (const file of sourceFiles(root)) {
  const parts = relative(root, file).split(sep);
  if (parts.length < 2) continue; // a file at the top of src/ belongs to no folder
  const from = parts[0];
  if (!edges.has(from)) edges.set(from, new Map());
  const lines = readFileSync(file, 'utf8').split('\n');
  for (const line of lines) {
    const match = /^\s*#\s*include\s+"([^"/]+)\/[^"]+"/.exec(line);
    if (!match || match[1] === from) continue;
    const to = match[1];
    if (!edges.has(to)) edges.set(to, new Map());
    if (!edges.get(from).has(to)) edges.get(from).set(to, relative(root, file));
  }
}

// Tarjan's strongly connected components: every component of more than one folder is a cycle.
let index = 0;
const stack = [];
const state = new Map(); // folder -> { index, low, onStack }
const cycles = [];
function connect(folder) {
  const own = { index, low: index, onStack: true };
  index += 1;
  state.set(folder, own);
  stack.push(folder);
  for (const next of edges.get(folder).keys()) {
    if (!state.has(next)) {
      connect(next);
      own.low = Math.min(own.low, state.get(next).low);
    } else if (state.get(next).onStack) {
      own.low = Math.min(own.low, state.get(next).index);
    }
  }
  if (own.low === own.index) {
    const component = [];
    let member;
    do {
      member = stack.pop();
      state.get(member).onStack = false;
      component.push(member);
    } while (member !== folder);
    if (component.length > 1) cycles.push(component.sort());
  }
}
for (const folder of [...edges.keys()].sort()) if (!state.has(folder)) connect(folder);

if (cycles.length > 0) {
  console.error(`src/ has ${cycles.length} include cycle(s) between folders:`);
  for (const cycle of cycles) {
    console.error(`  ${cycle.join(', ')}`);
    const members = new Set(cycle);
    for (const from of cycle) {
      for (const [to, file] of edges.get(from)) {
        if (members.has(to)) console.error(`    ${from} -> ${to} (${file})`);
      }
    }
  }
  console.error('A folder may include only folders below it; see CONTRIBUTING.md.');
  process.exit(1);
}

// The layers, from the ground up: each folder after every folder it includes.
const placed = new Map();
function depth(folder) {
  if (!placed.has(folder)) {
    let below = -1;
    for (const next of edges.get(folder).keys()) below = Math.max(below, depth(next));
    placed.set(folder, below + 1);
  }
  return placed.get(folder);
}
const layers = [];
for (const folder of [...edges.keys()].sort()) {
  const level = depth(folder);
  (layers[level] ??= []).push(folder);
}
console.log(`src/ layers: ${layers.map((folders) => folders.join(' ')).join(' | ')}`);
