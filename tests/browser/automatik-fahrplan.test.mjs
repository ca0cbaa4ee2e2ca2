// The timetable tab against the program with the route dispatcher switched off and the fake Z21
// station: the rows of the clock-to-route plans, their statuses and the clocks in the header. A
// clock striking every minute makes the test wait for at most one minute.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { ordnerSchreiben } from './anlage-ordner.mjs';
import { apiJson, zugProjekt } from './betrieb-seite.mjs';
import { browserStarten, warten } from './browser.mjs';
import { Programm } from './programm.mjs';
import { Station, ohneStation } from './station.mjs';
import { label } from './umgebung.mjs';

const lauf = {};

async function starten() {
  lauf.tmp = await mkdtemp(path.join(tmpdir(), 'talvor-fahrplan-'));
  lauf.station = new Station();
  const stationsOrdner = path.join(lauf.tmp, 'station');
  await ordnerSchreiben(stationsOrdner, zugProjekt(''));
  await lauf.station.start(['--anlage', stationsOrdner]);
  const ordner = path.join(lauf.tmp, 'Strecke');
  await ordnerSchreiben(ordner, zugProjekt(lauf.station.host));
  lauf.prog = new Programm({
    env: { DRAVO_DISPATCHER: '0' },
    vorbereiten: async konfig => {
      await mkdir(path.join(konfig, 'Dravo-TALVOR'), { recursive: true });
      await writeFile(path.join(konfig, 'Dravo-TALVOR', 'workspace.json'),
                      JSON.stringify({ version: 1, dir: '', lastPath: ordner }));
    },
  });
  await lauf.prog.start();
  lauf.browser = await browserStarten();
}

afterEach(async () => {
  await lauf.browser?.schliessen();
  await lauf.prog?.stop();
  await lauf.station?.stop();
  if (lauf.tmp) await rm(lauf.tmp, { recursive: true, force: true });
  for (const k of Object.keys(lauf)) delete lauf[k];
});

// A clock block `uhr` striking every minute, wired to a route for T to station S.
const uhrPlan = (id, uhr) => ({
  id, name: 'Takt ' + uhr, aktiv: true,
  bausteine: [{ id: id + '-z', art: 'zeit', x: 20, y: 20, werte: { uhr, von: '00:00', alle: '1' } },
              { id: id + '-f', art: 'fahrstrasse', x: 300, y: 20, objekt: 'zug:T', werte: { ziel: 'bahnhof:S' } }],
  kabel: [{ von: id + '-z', nach: id + '-f' }],
});

const zelle = (seite, zeile, klasse) => seite.locator(`#auto-fahrplan tr[data-zeile="${zeile}"] td.${klasse}`);

test('the timetable: an empty table, the rows of the clock plans, and a refused departure without a reload', { skip: ohneStation, timeout: 150000 }, async () => {
  await starten();
  const s = await apiJson(lauf.prog, '/api/stations/op', 'POST', { op: 'upsert', station: { id: 'S', name: 'S', blocks: ['C'] } });
  assert.equal(s.status, 200, s.text);
  const seite = await lauf.browser.kontext.newPage();
  await seite.goto(lauf.prog.url + '/?tab=automation');
  await warten(async () => (await label(seite)) === 'verbunden', { zeit: 8000, was: 'verbunden' });
  await seite.locator('[data-auto-tab="fahrplan"]').click();
  await warten(async () => /^Systemzeit \d\d:\d\d$/.test(await seite.locator('#auto-uhren [data-uhr="system"]').textContent()),
               { was: 'Systemzeit' });
  assert.equal(await seite.locator('#auto-fahrplan tbody tr').count(), 0);
  assert.equal(await seite.locator('#auto-uhren [data-uhr="modell"]').textContent(), 'keine Modellzeit');

  const r = await apiJson(lauf.prog, '/api/ablauf', 'POST', { plaene: [uhrPlan('p-sys', 'system'), uhrPlan('p-mod', 'modell')] });
  assert.equal(r.status, 200, r.text);
  const { zeilen } = (await apiJson(lauf.prog, '/api/fahrplan')).daten;
  const sys = zeilen.find(z => z.uhrart === 'system');
  const mod = zeilen.find(z => z.uhrart === 'modell');
  await seite.locator('[data-auto-tab="logik"]').click();
  await seite.locator('[data-auto-tab="fahrplan"]').click();
  await zelle(seite, sys.id, 'zug').waitFor();
  assert.equal(await zelle(seite, sys.id, 'zug').textContent(), 'T');
  assert.equal(await zelle(seite, sys.id, 'ziel').textContent(), '🚉 S');
  assert.match(await zelle(seite, sys.id, 'abfahrten').textContent(), /^00:00, 00:01, 00:02, .*, …$/);
  assert.equal(await zelle(seite, sys.id, 'tage').textContent(), 'Mo Di Mi Do Fr Sa So');
  assert.match(await zelle(seite, sys.id, 'naechste').textContent(), /^\d\d:\d\d$/);
  assert.equal(await zelle(seite, sys.id, 'uhr').textContent(), 'Systemzeit');
  assert.equal(await zelle(seite, sys.id, 'status').locator('.auto-status').textContent(), 'geplant');
  assert.equal(await zelle(seite, mod.id, 'status').locator('.grund').textContent(),
               'Keine Modellzeit — die Uhr der Anlage läuft nicht.');

  // The next full minute fires the departure, which the switched-off dispatcher refuses.
  const status = zelle(seite, sys.id, 'status');
  await warten(async () => (await seite.locator(`#auto-fahrplan tr[data-zeile="${sys.id}"]`).getAttribute('data-status')) === 'fehler',
               { zeit: 75000, was: 'Status „fehler“' });
  assert.equal(await status.locator('.grund').textContent(),
               'Die letzte Fahrt wurde abgelehnt: der Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)');
  assert.equal(await status.locator('.auto-marke').textContent(), 'letzte Fahrt');
  assert.equal(await seite.locator(`#auto-fahrplan tr[data-zeile="${sys.id}"]`).getAttribute('class'), 'nur-letzte');
});
