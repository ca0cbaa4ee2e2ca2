#!/usr/bin/env node
// Writes the two notice files of the browser application's about page,
// web/webmin/assets/lizenzen.json and lizenzen.txt: the open-source libraries the program links,
// with their versions and licence texts, taken from the copyright files of the installed Debian
// packages. Run it again after a library is added or the distribution changes; the list below
// names what the program links (see CMakeLists.txt, src/*/CMakeLists.txt and
// scripts/install-deps.sh), bzip2 because libzip pulls it in.

import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ZIEL = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../web/webmin/assets');

// name, Debian package whose copyright file holds the licence, SPDX expression, what it does here,
// and common licence texts the copyright file only points to.
const KOMPONENTEN = [
  ['fmt', 'libfmt9', 'MIT', 'Textformatierung', []],
  ['nlohmann/json', 'nlohmann-json3-dev', 'MIT', 'JSON lesen', []],
  ['OpenSSL', 'libssl3', 'Apache-2.0', 'scrypt, SHA-256, Zufall', ['Apache-2.0']],
  ['zlib', 'zlib1g', 'Zlib', 'gzip, CRC-32', []],
  ['libzip', 'libzip4', 'BSD-3-Clause', 'Projekt-Container (zip)', []],
  ['bzip2', 'libbz2-1.0', 'bzip2-1.0.6', 'von libzip eingebunden', []],
  ['libpng', 'libpng16-16', 'libpng-2.0', 'PNG-Bilder', []],
  ['libjpeg-turbo', 'libjpeg62-turbo', 'IJG AND BSD-3-Clause AND Zlib', 'JPEG-Bilder', []],
  ['giflib', 'libgif7', 'MIT', 'GIF-Bilder', []],
  ['utf8proc', 'libutf8proc2', 'MIT AND Unicode-DFS-2016', 'Groß- und Kleinschreibung', []],
  ['http-parser', 'libhttp-parser2.9', 'MIT', 'HTTP-Anfragen lesen', []],
];

// A stanza's list of upstream source files says nothing a user of the program needs (the holders
// and licences follow it): only its first entry is kept, with the number of the others.
function dateilistenKuerzen(text) {
  return text.replace(/^Files:[ \t]*([^\n]*)((?:\n[ \t]+[^\n]*)*)/gm, (_, erste, rest) => {
    const eintraege = [...erste.trim().split(/\s+/), ...rest.split('\n').map(z => z.trim())]
      .flatMap(z => z.split(/\s+/)).filter(Boolean);
    return eintraege.length <= 1 ? `Files: ${eintraege.join('')}`
      : `Files: ${eintraege[0]} (und ${eintraege.length - 1} ${eintraege.length === 2 ? 'weitere Datei' : 'weitere Dateien'})`;
  });
}

// The upstream version: without the epoch and the Debian revision.
function version(paket) {
  const voll = execFileSync('dpkg-query', ['-W', '-f=${Version}', paket], { encoding: 'utf8' });
  return voll.replace(/^\d+:/, '').replace(/-[^-]*$/, '').replace(/[.+~](ds|dfsg)\d*$/, '');
}

const komponenten = KOMPONENTEN.map(([name, paket, lizenz, zweck, zusaetze]) => {
  let text = dateilistenKuerzen(readFileSync(`/usr/share/doc/${paket}/copyright`, 'utf8').trimEnd());
  for (const z of zusaetze)
    text += `\n\n----- ${z} -----\n\n` + readFileSync(`/usr/share/common-licenses/${z}`, 'utf8').trimEnd();
  return { name, version: version(paket), lizenz, zweck, text };
});

const kopf = 'Dravo-Talvor verwendet die folgenden Open-Source-Bibliotheken. ' +
             'Ihre Urheber und Lizenzen:';
writeFileSync(path.join(ZIEL, 'lizenzen.json'),
              JSON.stringify({ hinweis: kopf, komponenten }, null, 2) + '\n');
const linie = '='.repeat(78);
const txt = [kopf, ''];
for (const k of komponenten)
  txt.push(linie, `${k.name} ${k.version} — ${k.lizenz}`, linie, '', k.text, '');
writeFileSync(path.join(ZIEL, 'lizenzen.txt'), txt.join('\n'));
