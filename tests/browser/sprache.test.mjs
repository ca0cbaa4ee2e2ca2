// The language rule and the dictionary lookup, run in the browser so the module is the page's.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stub } from './stub.mjs';
import { browserStarten } from './browser.mjs';

let stub;
let browser;
let seite;

before(async () => {
  stub = new Stub();
  await stub.start();
  browser = await browserStarten();
  seite = await browser.kontext.newPage();
  await seite.goto(stub.url + '/fenster.js');
});

after(async () => {
  await browser.schliessen();
  await stub.stop();
});

test('language rule', async () => {
  const faelle = [
    // server script, stored, browser list -> language
    [{ rechner: true, gilt: 'en' }, 'de', ['de-DE'], 'en'],
    [{ rechner: true, gilt: 'fr' }, 'de', ['en'], 'de'],
    [{ rechner: false }, 'en', ['de-DE'], 'en'],
    [{ rechner: false }, null, ['fr-FR', 'en-GB', 'de'], 'en'],
    [{ rechner: false }, null, ['fr', 'de-AT'], 'de'],
    [{ rechner: false }, null, ['fr', 'it'], 'en'],
    [undefined, null, [], 'de'],
    [undefined, 'xx', ['DE-ch'], 'de'],
  ];
  const ergebnisse = await seite.evaluate(async faelle => {
    const { spracheBestimmen } = await import('/sprache.js');
    return faelle.map(([s, g, l]) => spracheBestimmen(s, g, l));
  }, faelle);
  assert.deepEqual(ergebnisse, faelle.map(f => f[3]));
});

test('lookup by German text, missing entries stay German, placeholders filled', async () => {
  const r = await seite.evaluate(async () => {
    localStorage.setItem('dravo-lang', 'en');
    const m = await import('/sprache.js');
    m.spracheStarten();
    return [m.t('verbunden'), m.t('Gibt es nicht'), m.t('Beenden nicht möglich: {fehler}', { fehler: 'x' })];
  });
  assert.deepEqual(r, ['connected', 'Gibt es nicht', 'Cannot quit: x']);
});
