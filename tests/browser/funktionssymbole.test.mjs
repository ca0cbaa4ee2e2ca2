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
