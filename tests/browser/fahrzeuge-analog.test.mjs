// The analog fields of the locomotive form against the real program: the Ostrel as the only
// interface choice, the number the server hands out, the active channel switched in one window
// and shown in every window, and a refusal shown as text.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prog, ohneProgramm, mitProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { warten } from './browser.mjs';

mitProgramm();

const AKTIV = 'Aktiver Fahrkanal seines Ostrels.';
const NICHT_AKTIV = 'Nicht der aktive Fahrkanal — alle Analog-Datensätze eines Ostrels steuern dasselbe Gleissignal.';

async function projekt() {
  return (await (await fetch(prog.url + '/api/state', { cache: 'no-store' })).json()).project;
}

async function anlage(seite) {
  const ostrel = id => ({ id, name: 'Ostrel ' + id, deviceId: 3, host: '127.0.0.1', port: 9, transport: 'udp',
                          enabled: false, capabilities: ['drive'] });
  const analog = (id, nummer, itf) => ({ id, name: 'Analog ' + id, protocol: 'analog', address: nummer,
                                         speedSteps: 28, interfaceId: itf });
  const p = {
    project: { name: 'Analog' },
    interfaces: [ostrel('ost'), ostrel('ost2'),
                 { id: 'z', name: 'Digital', deviceId: 1, host: '127.0.0.1', port: 9, enabled: false, capabilities: ['drive'] }],
    locos: [analog('L1', 20001, 'ost'), analog('L2', 20002, 'ost'), analog('L4', 20004, 'z'),
            { id: 'L3', name: 'Digital', protocol: 'dcc', address: 3, speedSteps: 128 }],
  };
  const status = await seite.evaluate(async body => (await fetch('/api/project/save?force=1', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).status, p);
  assert.equal(status, 200);
}

async function lokWaehlen(seite, id) {
  await seite.locator(`.fz-liste tr[data-id="${id}"]`).click();
  await seite.locator(`.fz-formular [data-id="${id}"]`).waitFor();
}

test('the analog part of the locomotive form', { skip: ohneProgramm, timeout: 90000 }, async t => {
  if (await fehlt(t, ['/api/loco/analog', 'POST'])) return;
  const a = await oeffnen('/?tab=locos');
  await anlage(a);
  await a.reload();
  const b = await oeffnen('/?tab=locos');
  await warten(async () => (await a.locator('.fz-liste tr[data-id="L2"]').count()) === 1, { was: 'Liste' });
  for (const s of [a, b]) await lokWaehlen(s, 'L2');
  const stand = s => s.locator('.fz-analog-stand').textContent();
  assert.equal(await a.locator('.fz-analog').isVisible(), true);
  assert.equal(await stand(a), NICHT_AKTIV);
  // With "analog" the Ostrel stations are the only choice.
  assert.deepEqual(await a.locator('.fz-formular [data-feld="interfaceId"] option').evaluateAll(o => o.map(x => x.value)),
                   ['ost', 'ost2']);

  await a.locator('.fz-analog-aktiv').click();
  await warten(async () => (await a.locator('.fz-meldung').textContent()) === 'Aktiver Fahrkanal gesetzt.',
               { zeit: 20000, was: 'gesetzt' });
  await warten(async () => (await stand(a)) === AKTIV, { was: 'Stand im eigenen Fenster' });
  await warten(async () => (await stand(b)) === AKTIV, { was: 'Stand im anderen Fenster' });
  assert.deepEqual((await projekt()).locos.find(l => l.id === 'L2').options, { analogAktiv: true });

  // The save moved L4 off its digital station; as no Ostrel drives it, "aktiv" is refused.
  await lokWaehlen(a, 'L4');
  await a.locator('.fz-analog-aktiv').click();
  await warten(async () => (await a.locator('.fz-meldung').textContent()) ===
                 'Eine Analoglok gehört fest zu einem Ostrel — bitte im Lok-Dialog einen Ostrel wählen.',
               { was: '409 als Text' });

  // A new record switched to "analog" gets the lowest free number; a digital one keeps its list.
  await a.locator('.fz-neu').click();
  const f = name => a.locator(`.fz-formular [data-feld="${name}"]`);
  assert.equal(await a.locator('.fz-analog').isVisible(), false);
  await f('protocol').selectOption('analog');
  await warten(async () => (await f('address').inputValue()) === '20003', { was: 'Nummer 20003' });
  assert.equal(await a.locator('.fz-analog').isVisible(), true);
  assert.equal(await a.locator('.fz-analog-aktiv').isDisabled(), true);
  await f('protocol').selectOption('dcc');
  assert.equal(await a.locator('.fz-analog').isVisible(), false);
  assert.ok((await f('interfaceId').locator('option').evaluateAll(o => o.map(x => x.value))).includes('z'));
});
