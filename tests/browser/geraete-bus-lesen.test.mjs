// The Ostrel's module bus read on request from its card on System → "Schnittstellen & Geräte",
// against the real program and the fake Ostrel station program: one click reads the inventory
// and the card lists the modules, another the booster values with their units; offline the
// refusal shows as text; in English too.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { Station, ohneOstrel } from './station.mjs';

mitProgramm();

let station = null;
afterEach(async () => {
  if (station) await station.stop();
  station = null;
});

const textIst = (ort, erwartet, was) =>
  warten(async () => (await ort.textContent()) === erwartet, { was: `${was}: „${erwartet}“` });

test('one click reads the module bus, another the booster values', { skip: ohneOstrel, timeout: 120000 }, async () => {
  station = new Station('ostrel');
  await station.start(['--modul', '5:3:Nord', '--modul', '12:5:Tor']);
  const seite = await oeffnen();
  const projekt = { project: { name: 'Bus' }, interfaces: [station.ostrelSchnittstelle()] };
  assert.equal((await post(seite, '/api/project/save?force=1', projekt))[0], 200);
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
  await seite.locator('#nav button[data-tab="system"]').click();
  await seite.locator('[data-geh-system="geraete"]').click();

  const bus = seite.locator('.geraet-karte[data-id="ost"] [data-feld="bus"]');
  const ergebnis = bus.locator('[data-feld="bus-ergebnis"]');
  await warten(async () => (await anfrage(seite, '/api/state', undefined, 'GET')).daten.interfaceStatuses?.ost?.online === true,
               { was: 'Ostrel online' });
  const gelesen = () => station.zeilen.filter(z => z.startsWith('rx A0')).length;
  const vorher = gelesen();
  await bus.locator('[data-aktion="bus-lesen"]').click();
  await textIst(ergebnis, '2 Modul(e) gelesen.', 'Modulbestand gelesen');
  // The station prints what it received every 50 ms or so.
  await warten(async () => gelesen() > vorher, { was: 'der Klick liest die Modulliste der Station' });
  const zelle = (adr, i) => bus.locator(`tr[data-adresse="${adr}"] td`).nth(i);
  assert.equal(await zelle(5, 1).textContent(), 'Nord');
  assert.equal(await zelle(12, 1).textContent(), 'Tor');

  await bus.locator('[data-aktion="booster-lesen"]').click();
  await textIst(ergebnis, '2 Modul(e) gelesen.', 'Boosterwerte gelesen');
  assert.match(await zelle(5, 5).textContent(), /^A aus · B aus · \d+,\d V · \d+ mA \/ \d+ mA · \d+ °C$/);
  assert.equal(await zelle(12, 5).textContent(), '');
  await seite.setViewportSize({ width: 390, height: 900 });
  await bus.scrollIntoViewIfNeeded();
  await seite.screenshot({ path: await artefaktPfad('geraete-bus-lesen-390.png') });
  await seite.setViewportSize({ width: 1280, height: 900 });

  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  await bus.locator('[data-aktion="booster-lesen"]').click();
  await textIst(ergebnis, '2 module(s) read.', 'englisch gelesen');
  assert.match(await zelle(5, 5).textContent(), /^A off · B off · \d+\.\d V · /);
  // Offline the card lists no modules of before; the station is not asked, the refusal stands
  // on the card.
  assert.equal((await post(seite, '/api/hardware/offline', {}))[0], 200);
  await textIst(bus.locator('[data-feld="bus-hinweis"]'), 'Not connected — no modules.', 'offline');
  assert.equal(await bus.locator('tr[data-adresse]').count(), 0);
  await bus.locator('[data-aktion="bus-lesen"]').click();
  await textIst(ergebnis, 'The Dravo Ostrel is not online', 'Ablehnung offline');
  assert.equal(await ergebnis.getAttribute('class'), 'fehler');
});
