// The consist section of the train form against the real program: the matching sentence and
// the findings the server computes, shown as text.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { warten } from './browser.mjs';

mitProgramm();

const kurve = vmax => Array.from({ length: 28 }, (_, i) => Math.floor(vmax * 10 * (i + 1) / 28));
const lok = (id, address, interfaceId, vmax) =>
  ({ id, name: id, address, protocol: 'dcc', speedSteps: 28, interfaceId, speedCurve: { forward: kurve(vmax) } });
const station = (id, name) =>
  ({ id, name, deviceId: 122, host: '127.0.0.1', enabled: false, capabilities: ['drive'],
     standardFor: id === 'a' ? ['drive'] : [] });

test('the train form shows the matching sentence and the findings as text', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await oeffnen('/?tab=locos');
  const projekt = {
    project: { name: 'Traktion' },
    interfaces: [station('a', 'A'), station('b', 'B')],
    locos: [lok('L3', 3, 'a', 120), lok('L4', 4, 'a', 120), lok('L4B', 4, 'b', 120)],
    trains: [{ id: 'G', name: 'G', locos: [{ id: 'L3' }, { id: 'L4' }] },
             { id: 'X', name: '<b>X</b>', locos: [{ id: 'L3' }, { id: 'L4B' }] }],
  };
  const gespeichert = await seite.evaluate(async p => {
    const r = await fetch('/api/project/save?force=1', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(p) });
    return [r.status, await r.text()];
  }, projekt);
  assert.equal(gespeichert[0], 200, gespeichert[1]);
  await seite.reload();

  await seite.locator('.fz-reiter [data-teil="trains"]').click();
  await seite.locator('.fz-liste tr[data-id="G"]').click();
  await warten(async () => (await seite.locator('.fz-abgleich').count()) === 1, { was: 'Abgleich von G' });
  assert.equal(await seite.locator('.fz-abgleich').textContent(),
               'Abgleich über die Kennlinien: jede Lok bekommt ihre eigene Fahrstufe für dasselbe Tempo.');
  assert.equal(await seite.locator('.fz-befund').count(), 0);

  await seite.locator('.fz-liste tr[data-id="X"]').click();
  await warten(async () => (await seite.locator('.fz-befund.fz-warnung').count()) === 1, { was: 'Befund von X' });
  assert.equal(await seite.locator('.fz-befund.fz-warnung').textContent(),
               'Mehrfachtraktion nur an einer Zentrale — „L4B“ hängt an B, „L3“ an A');
  assert.equal(await seite.locator('.fz-abgleich').count(), 0);
  assert.equal(await seite.locator('.fz-formular h3').textContent(), '<b>X</b>');
  assert.equal(await seite.locator('.fz-formular b').count(), 0);
});
