// English mode against the real program with a small layout: every page, the track page in both
// modes included, is read for text that still looks German — whatever its source (markup,
// scripts, the server's sentences). Proper names are allowed; everything else is listed.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, prog, programmOeffnen as oeffnen } from './umgebung.mjs';
import { warten } from './browser.mjs';
import { planSetzen } from './gleisbild.mjs';
import { SEITEN, anfrage } from './seiten.mjs';
import { PROBEPLAN, alleTexte, deutschReste } from './deutschreste.mjs';

mitProgramm();

test('English mode: the German left on each page, proper names aside', { skip: ohneProgramm, timeout: 240000 }, async () => {
  const seite = await oeffnen('/?tab=system');
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  const projekt = {
    project: { name: 'Sprachprobe' },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: '127.0.0.1:9', enabled: true,
                   capabilities: ['drive', 'feedback', 'switch'], standardFor: ['drive', 'feedback', 'switch'] }],
    locos: [{ id: 'l3', name: 'BR 212', address: 3, protocol: 'dcc', speedSteps: 128, interfaceId: 'z', lengthCm: 20 }],
    trains: [{ id: 'T', name: 'BR 212', lenCm: 20, locos: [{ id: 'l3' }], wagons: [] }],
  };
  const gespeichert = await anfrage(seite, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert.status, 200, gespeichert.text);
  await planSetzen(PROBEPLAN);

  const gefunden = {};
  const lesen = async (wo) => {
    // Pages fill in from their first answers; the event stream never goes idle.
    await new Promise(ok => setTimeout(ok, 1500));
    const reste = deutschReste(await alleTexte(seite));
    if (reste.length) gefunden[wo] = reste;
  };
  for (const adresse of SEITEN) {
    await seite.goto(prog.url + adresse);
    await warten(async () => (await seite.locator('#verbindung-label').textContent()) === 'connected', { zeit: 8000, was: 'connected: ' + adresse });
    await lesen(adresse);
  }
  // The track page in operate mode, with its panel and the choice of direction for placing.
  await seite.goto(prog.url + '/?tab=track');
  const rahmen = seite.frameLocator('#gleisrahmen');
  await rahmen.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  await seite.locator('.umschalter [data-modus="operate"]').click();
  await rahmen.locator('body[data-modus="operate"][data-bereit="true"]').waitFor({ timeout: 20000 });
  await rahmen.locator('[data-modus="platz"]').click();
  await rahmen.locator('[data-obj="insts:2"] .linie').first().click({ force: true });
  await rahmen.locator('#endewahl [data-ende="1"]').waitFor();
  await lesen('/?tab=track (operate)');
  assert.deepEqual(gefunden, {}, 'German left in English mode');
});
