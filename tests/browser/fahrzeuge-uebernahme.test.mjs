// Decoder values taken over on the server reach an open locomotive form without a reload, so
// that its next save sends them and not the old ones; against the real program.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prog, ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { warten } from './browser.mjs';

mitProgramm();

async function lok(id) {
  const p = (await (await fetch(prog.url + '/api/state', { cache: 'no-store' })).json()).project;
  return p.locos.find(l => l.id === id);
}

test('a take-over reaches the open locomotive form and survives its save', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const seite = await oeffnen('/?tab=locos');
  const p = { project: { name: 'Übernahme' },
              locos: [{ id: 'L3', name: 'BR 212', protocol: 'dcc', address: 3, speedSteps: 28, accelS: 1 }] };
  const status = await seite.evaluate(async body => (await fetch('/api/project/save?force=1', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).status, p);
  assert.equal(status, 200);
  await seite.reload();
  await seite.locator('.fz-liste tr[data-id="L3"]').click();
  await seite.locator('.fz-formular [data-id="L3"]').waitFor();
  const feld = name => seite.locator(`.fz-formular [data-feld="${name}"]`);
  assert.equal(await feld('accelS').inputValue(), '1');

  const r = await seite.evaluate(async () => (await fetch('/api/loco/cv/uebernehmen', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ locoId: 'L3', felder: ['accelS', 'decoder'],
                           cvs: [{ cv: 3, value: 4 }, { cv: 8, value: 145 }, { cv: 7, value: 40 }, { cv: 250, value: 221 }] }) })).json());
  assert.deepEqual(r.uebernommen, ['accelS', 'decoder']);
  await warten(async () => (await feld('accelS').inputValue()) === '4', { was: 'accelS im Formular' });
  assert.equal(await feld('decoder').inputValue(), 'Zimo MX645');

  await seite.locator('.fz-speichern').click();
  await warten(async () => (await seite.locator('.fz-meldung').textContent()) === 'gespeichert', { was: 'gespeichert' });
  const l = await lok('L3');
  assert.equal(l.accelS, 4);
  assert.equal(l.decoder, 'Zimo MX645');
  assert.deepEqual(l.cvs.map(c => c.cv), [3, 8, 7, 250]);
});
