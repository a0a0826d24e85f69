#!/usr/bin/env node
// Writes the Debian package's machine-readable copyright file to standard output: Ovelo's own
// licence, the interface's runtime dependencies that the executable embeds (from
// ui/package-lock.json, each with the copyright lines of its licence file), and the header-only
// libraries compiled into the executable. Usage: node scripts/package-copyright.mjs
// Fails when a dependency's licence cannot be told, so that nothing is shipped unnamed.
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const ui = join(root, 'ui');
const lock = JSON.parse(readFileSync(join(ui, 'package-lock.json'), 'utf8'));

// SPDX names as the copyright format spells them.
const debianName = { MIT: 'Expat' };
function licenceExpression(spdx) {
  return spdx
    .replace(/^\((.*)\)$/, '$1')
    .split(/\s+(OR|AND)\s+/)
    .map((part) => (part === 'OR' ? 'or' : part === 'AND' ? 'and' : (debianName[part] ?? part)))
    .join(' ');
}

function licenceFile(folder) {
  if (!existsSync(folder)) return null;
  const name = readdirSync(folder).find((f) => /^(licen[cs]e|copying)(\.md|\.txt)?$/i.test(f));
  return name ? readFileSync(join(folder, name), 'utf8') : null;
}

function licenceOf(path, entry) {
  if (typeof entry.license === 'string') return entry.license;
  const folder = join(ui, path);
  const manifest = join(folder, 'package.json');
  if (existsSync(manifest)) {
    const declared = JSON.parse(readFileSync(manifest, 'utf8')).license;
    if (typeof declared === 'string') return declared;
  }
  const text = licenceFile(folder);
  if (text && /^\s*(The )?MIT License/i.test(text)) return 'MIT';
  throw new Error(`cannot tell the licence of ${path}`);
}

function holdersOf(path, name) {
  const folder = join(ui, path);
  const text = licenceFile(folder);
  const lines = new Set();
  if (text) {
    for (const line of text.split('\n')) {
      // "Copyright (c) 2019 Someone", "Copyright © Someone", "Copyright 2019 Someone"; not
      // the words of a licence ("copyright notice", Apache's "[yyyy] [name of owner]").
      const match = line.trim().match(/^Copyright\s*(?:(?:\(c\)|©)\s*(.+)|(\d{4}.*))$/i);
      const who = match && (match[1] ?? match[2]).trim();
      if (who && !/\[yyyy\]|notice|holder/i.test(who)) lines.add(who);
    }
  }
  if (lines.size === 0) {
    const manifest = join(folder, 'package.json');
    const author = existsSync(manifest) ? JSON.parse(readFileSync(manifest, 'utf8')).author : null;
    const who = typeof author === 'string' ? author : author?.name;
    lines.add(who ? who.trim() : `the authors of ${name}`);
  }
  return [...lines];
}

const stanzas = [];
const used = new Set(['Expat']);
const packages = Object.entries(lock.packages)
  .filter(([path, entry]) => path && !entry.dev && !entry.devOptional)
  .sort(([a], [b]) => a.localeCompare(b));
for (const [path, entry] of packages) {
  const name = path.replace(/^.*node_modules\//, '');
  const licence = licenceExpression(licenceOf(path, entry));
  for (const word of licence.split(' ')) if (word !== 'or' && word !== 'and') used.add(word);
  const holders = holdersOf(path, name);
  stanzas.push(
    [
      `Files: ui/${path}/*`,
      `Copyright: ${holders.join('\n ')}`,
      `License: ${licence}`,
      `Comment: ${name} ${entry.version}, part of the interface the executable embeds.`,
    ].join('\n'),
  );
}

const texts = {
  Expat: `Permission is hereby granted, free of charge, to any person obtaining a copy
 of this software and associated documentation files (the "Software"), to deal
 in the Software without restriction, including without limitation the rights
 to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
 copies of the Software, and to permit persons to whom the Software is
 furnished to do so, subject to the following conditions:
 .
 The above copyright notice and this permission notice shall be included in
 all copies or substantial portions of the Software.
 .
 THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
 IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
 FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
 AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
 LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
 OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN
 THE SOFTWARE.`,
  ISC: `Permission to use, copy, modify, and/or distribute this software for any
 purpose with or without fee is hereby granted, provided that the above
 copyright notice and this permission notice appear in all copies.
 .
 THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES
 WITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF
 MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR
 ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES
 WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN
 ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF
 OR IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.`,
  '0BSD': `Permission to use, copy, modify, and/or distribute this software for any
 purpose with or without fee is hereby granted.
 .
 THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES
 WITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF
 MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR
 ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES
 WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN
 ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF
 OR IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.`,
  'BSD-2-Clause': `Redistribution and use in source and binary forms, with or without
 modification, are permitted provided that the following conditions are met:
 .
 1. Redistributions of source code must retain the above copyright notice,
    this list of conditions and the following disclaimer.
 2. Redistributions in binary form must reproduce the above copyright notice,
    this list of conditions and the following disclaimer in the documentation
    and/or other materials provided with the distribution.
 .
 THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS "AS IS"
 AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE
 IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE
 ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE
 LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR
 CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF
 SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS
 INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN
 CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE)
 ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE
 POSSIBILITY OF SUCH DAMAGE.`,
  'BSD-3-Clause': `Redistribution and use in source and binary forms, with or without
 modification, are permitted provided that the following conditions are met:
 .
 1. Redistributions of source code must retain the above copyright notice,
    this list of conditions and the following disclaimer.
 2. Redistributions in binary form must reproduce the above copyright notice,
    this list of conditions and the following disclaimer in the documentation
    and/or other materials provided with the distribution.
 3. Neither the name of the copyright holder nor the names of its
    contributors may be used to endorse or promote products derived from
    this software without specific prior written permission.
 .
 THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS "AS IS"
 AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE
 IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE
 ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE
 LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR
 CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF
 SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS
 INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN
 CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE)
 ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE
 POSSIBILITY OF SUCH DAMAGE.`,
  Unlicense: `This is free and unencumbered software released into the public domain.
 .
 Anyone is free to copy, modify, publish, use, compile, sell, or distribute
 this software, either in source code form or as a compiled binary, for any
 purpose, commercial or non-commercial, and by any means.
 .
 THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
 IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
 FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
 AUTHORS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN
 ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN
 CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.`,
  'Apache-2.0': `On Debian systems, the full text of the Apache License, Version 2.0 is in
 /usr/share/common-licenses/Apache-2.0.`,
  'MPL-2.0': `On Debian systems, the full text of the Mozilla Public License, Version 2.0
 is in /usr/share/common-licenses/MPL-2.0.`,
};

const header = `Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Ovelo
Upstream-Contact: Ovelo developers <developers@ovelo.dev>

Files: *
Copyright: 2026 Ovelo developers
License: Expat

Files: httplib.h
Copyright: 2024 Yuji Hirose
License: Expat
Comment: cpp-httplib, from Debian's libcpp-httplib-dev, compiled into the executable.

Files: nlohmann/*
Copyright: 2013-2022 Niels Lohmann <https://nlohmann.me>
License: Expat
Comment: JSON for Modern C++, from Debian's nlohmann-json3-dev, compiled into the
 executable.`;

const licences = [...used].sort().map((name) => {
  if (!texts[name]) throw new Error(`no licence text for ${name}`);
  return `License: ${name}\n ${texts[name]}`;
});

process.stdout.write([header, ...stanzas, ...licences].join('\n\n') + '\n');
