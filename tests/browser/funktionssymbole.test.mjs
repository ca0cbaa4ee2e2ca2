// Every icon key of the server's function-symbol table, and the extra key of symbol 25, gets a
// drawing of its own kind from the function-key pictures, served by the real program.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { mitProgramm, programmOeffnen as oeffnen, ohneProgramm } from './umgebung.mjs';

mitProgramm();

const tabelle = readFileSync(fileURLToPath(new URL('../../src/server/decoder/symbole.cpp', import.meta.url)), 'utf8');
const schluessel = [...new Set([...tabelle.matchAll(/\{\d+, "([a-z0-9-]+)", "/g)].map(m => m[1])), 'kran-drehen'];

test('every icon key of the function-symbol table has a picture of its kind', { skip: ohneProgramm, timeout: 60000 }, async () => {
  assert.ok(schluessel.length > 150, 'keys read: ' + schluessel.length);
  const seite = await oeffnen();
  const bilder = await seite.evaluate(async keys => {
    const { fkeyBild } = await import('/fkeys.js');
    const aus = {};
    for (const k of keys) aus[k] = fkeyBild(k);
    const status = {};
    for (const b of new Set(Object.values(aus))) status[b] = (await fetch(b)).status;
    return { aus, status };
  }, schluessel);
  const allgemein = Object.entries(bilder.aus).filter(([k, b]) => k !== 'funktion' && b.endsWith('/funktion.svg'));
  assert.deepEqual(allgemein, [], 'keys shown only with the general picture');
  assert.equal(bilder.aus['kran-drehen'], '/assets/fkeys/kran.svg');
  assert.deepEqual(Object.entries(bilder.status).filter(([, s]) => s !== 200), [], 'pictures not served');
});

// The icon keys the vehicle imports give their keys: the CS3's and the ECoS's symbol tables and
// the Z21 app's picture names.
const quelle = datei => readFileSync(fileURLToPath(new URL('../../src/server/fahrzeugimport/' + datei, import.meta.url)), 'utf8');
const stationen = quelle('stationen_tabellen.cpp');
const importSchluessel = [...new Set([
  ...[...stationen.matchAll(/\{"([a-z0-9-]+)", \{/g)].map(m => m[1]),
  ...[...stationen.matchAll(/\{\d+, "([a-z0-9-]+)"\}/g)].map(m => m[1]),
  ...[...quelle('z21app.cpp').matchAll(/\{"[a-z0-9_]+", "([a-z0-9-]+)", "/g)].map(m => m[1]),
])];

test('every icon key of the station and Z21-app imports has a picture of its kind', { skip: ohneProgramm, timeout: 60000 }, async () => {
  assert.ok(importSchluessel.length > 80, 'keys read: ' + importSchluessel.length);
  const seite = await oeffnen();
  const aus = await seite.evaluate(async keys => {
    const { fkeyBild } = await import('/fkeys.js');
    return Object.fromEntries(keys.map(k => [k, fkeyBild(k)]));
  }, importSchluessel);
  assert.deepEqual(Object.entries(aus).filter(([k, b]) => k !== 'funktion' && b.endsWith('/funktion.svg')), [],
                   'keys shown only with the general picture');
});
