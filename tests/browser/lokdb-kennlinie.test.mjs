// The speed curve of a linked locomotive as a group of the vehicle-database sync, in the real
// program against the fake portal program: once a pass has found the database holding the same
// curve, the upload view no longer offers it; a change of one curve value offers it again.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { programmOeffnen as oeffnen } from './umgebung.mjs';
import { warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { mitFakePortal, ohneFake } from './fakeportal.mjs';

const BR01 = { id: 5, name: 'BR 01', address: 3, protocol: 'dcc', throttle_mode: 28, user_id: 7 };
const KURVE = [{ step: 1, speed: 12.5, direction: 'forward' }, { step: 2, speed: 25, direction: 'forward' }];

const lok = forward => ({ id: 'L1', name: 'BR 01', protocol: 'dcc', address: 3, speedSteps: 28, lokId: 5,
                          speedCurve: { perDirection: false, forward, reverse: [] } });
const PROJEKT = { project: { name: 'Kennlinie' }, locos: [lok([125, 250])] };

// The database takes no upload here, so a curve sent stays offered.
mitFakePortal({ loks: [BR01], speeds: { 5: KURVE } });

async function kurvenFelder(seite) {
  const a = await anfrage(seite, '/api/lokdb/hinauf', undefined, 'GET');
  assert.equal(a.status, 200, JSON.stringify(a.daten));
  const zeile = (a.daten.zeilen || []).find(z => z.locoId === 'L1');
  return (zeile?.felder || []).map(f => f.feld).filter(f => f.startsWith('speed'));
}

test('an agreed speed curve is not offered for upload until it changes here', { skip: ohneFake, timeout: 120000 }, async () => {
  const seite = await oeffnen('/');
  const speichern = projekt => seite.evaluate(async body => (await fetch('/api/project/save?force=1', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).status, projekt);
  assert.equal(await speichern(PROJEKT), 200);
  assert.equal((await anfrage(seite, '/api/portal/anmelden', {})).status, 200);
  await warten(async () => (await anfrage(seite, '/api/portal', undefined, 'GET')).daten?.angemeldet === true,
               { was: 'angemeldet' });
  // Loading the project asks for a full pass; it finds the same curve in the database.
  assert.equal((await anfrage(seite, '/api/project/load', undefined, 'GET')).status, 200);
  await warten(async () => (await kurvenFelder(seite)).length === 0, { was: 'Kennlinie abgeglichen' });

  // One value changed here (the curve is the server's own; the curve editor changes it): the
  // curve is offered again.
  const stufe = await anfrage(seite, '/api/loco/kennlinie/stufe', { locoId: 'L1', dir: 'fwd', index: 1, kmh10: 260 });
  assert.equal(stufe.status, 200, JSON.stringify(stufe.daten));
  assert.equal(stufe.daten.geaendert, true);
  assert.deepEqual(await kurvenFelder(seite), ['speedForward']);
});
