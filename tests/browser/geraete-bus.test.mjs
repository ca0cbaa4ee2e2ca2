// The Ostrel's card on System → "Schnittstellen & Geräte" lists the modules of its bus, against
// the real program and the fake Ostrel station program on loopback.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mitProgramm, programmOeffnen as oeffnen, prog, fehlt } from './umgebung.mjs';
import { post, warten } from './browser.mjs';
import { Station, ohneOstrel } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

test('the Ostrel card lists the modules of its bus', { skip: ohneOstrel, timeout: 90000 }, async t => {
  if (await fehlt(t, ['/api/interfaces/dravobus/state', 'GET'])) return;
  station = new Station('ostrel');
  await station.start(['--modul', '5:3:Nord', '--modul', '12:5:Tor']);
  const seite = await oeffnen();
  const projekt = { project: { name: 'Bus' }, interfaces: [station.ostrelSchnittstelle()] };
  const gespeichert = await post(seite, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert[0], 200, gespeichert[1]);
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
  await seite.goto(prog.url + '/?tab=system&system=geraete');

  const bus = seite.locator('.geraet-karte[data-id="ost"] [data-feld="bus"]');
  await warten(async () => (await bus.locator('tr[data-adresse]').count()) === 2, { zeit: 20000, was: 'zwei Module auf der Karte' });
  const zelle = (adr, i) => bus.locator(`tr[data-adresse="${adr}"] td`).nth(i);
  assert.equal(await zelle(5, 1).textContent(), 'Nord');
  assert.equal(await zelle(12, 1).textContent(), 'Tor');
  assert.notEqual(await zelle(5, 2).textContent(), '');
  assert.ok(station.zeilen.some(z => z.startsWith('rx A0')), 'Modulbestand von der Station gelesen');

});
