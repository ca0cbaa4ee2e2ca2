// Lights in the operate mode against the real program and the fake Z21 station: house "H1"
// ("Haus 1") with light "a" ("Fenster") on DCC 20 and a light without a station. A click
// switches the light on the station, the page draws it on, and a second window opened later
// shows it on from the replayed light table; a light without a station shows the program's
// refusal as text. German and English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { STRECKE } from './anlage-ordner.mjs';
import { apiJson, betriebBereit, betriebOeffnen, meldungIst, mitLauf, zugProjekt } from './betrieb-seite.mjs';
import { warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { ohneStation } from './station.mjs';

const plan = () => ({
  ...STRECKE,
  buildings: [...(STRECKE.buildings || []),
    { id: 'H1', kind: 'haus', name: 'Haus 1', px: 200, py: 120,
      addrs: [{ id: 'a', name: 'Fenster', proto: 'dcc', itf: 'z', addr: 20 }, { id: 'b', name: 'Keller' }] }],
});

const projekt = host => zugProjekt(host, { platz: false, mehr: { trackPlan: { revision: 1, schemaVersion: 2, model: plan() } } });
const lauf = mitLauf(projekt);

const licht = (rahmen, key) => rahmen.locator(`[data-licht="${key}"]`);

test('a click switches the light on the station; a second window shows it on; refusals as text; English',
     { skip: ohneStation, timeout: 150000 }, async () => {
  await lauf.starten();
  assert.equal((await apiJson(lauf.prog, '/api/hardware/online', 'POST')).status, 200);
  const { seite, rahmen } = await betriebOeffnen(lauf.browser, lauf.prog);
  await licht(rahmen, 'H1:a').waitFor({ state: 'attached', timeout: 15000 });
  assert.equal(await licht(rahmen, 'H1:a').getAttribute('data-an'), 'false');

  await licht(rahmen, 'H1:a').click();
  await meldungIst(rahmen, 'Haus 1 · Fenster: an.', 'switched on', 'info');
  await warten(async () => (await licht(rahmen, 'H1:a').getAttribute('data-an')) === 'true', { was: 'drawn on' });
  const stand = (await apiJson(lauf.prog, '/api/licht')).daten.stand['H1:a'];
  assert.equal(stand.on, true);
  assert.equal(stand.quelle, 'hand');

  // A window opened later gets the table replayed.
  const zweites = await betriebOeffnen(lauf.browser, lauf.prog);
  await licht(zweites.rahmen, 'H1:a').waitFor({ state: 'attached', timeout: 15000 });
  await warten(async () => (await licht(zweites.rahmen, 'H1:a').getAttribute('data-an')) === 'true',
               { was: 'second window shows it on' });

  // A light without a station takes the standard switching station; without an address it is
  // refused with the program's sentence as it came.
  await licht(rahmen, 'H1:b').click();
  await meldungIst(rahmen, 'Haus 1 · Keller hat keine Adresse bzw. keinen Knoten — im Inspektor zuordnen.', 'refused', 'fehler');

  // English: the page's words change; the light goes off again.
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  const en = await betriebBereit(seite, { verbunden: ['connected'] });
  await licht(en, 'H1:a').waitFor({ state: 'attached', timeout: 15000 });
  await warten(async () => (await licht(en, 'H1:a').getAttribute('data-an')) === 'true', { was: 'on after reload' });
  await licht(en, 'H1:a').click();
  await meldungIst(en, 'Haus 1 · Fenster: off.', 'switched off in English', 'info');
  await warten(async () => (await licht(zweites.rahmen, 'H1:a').getAttribute('data-an')) === 'false',
               { was: 'second window shows it off' });
});
