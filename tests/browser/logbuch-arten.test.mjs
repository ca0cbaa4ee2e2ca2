// The logbook window against the real program: the category column names each entry's kind in
// the user's words, in German and in English, never by the key the server stores.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prog, ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';

mitProgramm();

const EINTRAEGE = [
  { id: 'e1', ts: Date.now(), kind: 'geraet', cat: 'geraet', name: 'Z21', msg: 'Verbunden.', sev: 1 },
  { id: 'e2', ts: Date.now(), kind: 'system', cat: 'system', name: '', msg: 'Projekt geladen.', sev: 1 },
  { id: 'e3', ts: Date.now(), kind: 'eigenes', cat: 'eigenes', name: '', msg: 'x', sev: 1 },
];

test('the category column shows words, not the stored keys, in both languages', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await oeffnen('/');
  await seite.route('**/api/logbuch**', route => (route.request().method() === 'GET'
    ? route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ logbuch: EINTRAEGE, voll: true, seq: 1 }) })
    : route.continue()));
  for (const [sprache, erwartet] of [['de', ['eigenes', 'System', 'Gerät']], ['en', ['eigenes', 'System', 'Device']]]) {
    assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache })).status, 200);
    await seite.goto(prog.url + '/?panel=logbuch');
    const arten = () => seite.locator('.logbuch-eintrag .logbuch-art').allTextContents();
    await warten(async () => (await arten()).length === 3, { was: 'drei Einträge' });
    assert.deepEqual(await arten(), erwartet, sprache);
  }
});
