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

// Program and station started with station S (block C); the timetable tab opened.
async function fahrplanOeffnen() {
  await starten();
  const s = await apiJson(lauf.prog, '/api/stations/op', 'POST', { op: 'upsert', station: { id: 'S', name: 'S', blocks: ['C'] } });
  assert.equal(s.status, 200, s.text);
  const seite = await lauf.browser.kontext.newPage();
  await seite.goto(lauf.prog.url + '/?tab=automation');
  await warten(async () => (await label(seite)) === 'verbunden', { zeit: 8000, was: 'verbunden' });
  await seite.locator('[data-auto-tab="fahrplan"]').click();
  return seite;
}

const zelle = (seite, zeile, klasse) => seite.locator(`#auto-fahrplan tr[data-zeile="${zeile}"] td.${klasse}`);

test('the timetable: an empty table, the rows of the clock plans, and a refused departure without a reload', { skip: ohneStation, timeout: 150000 }, async () => {
  const seite = await fahrplanOeffnen();
  await warten(async () => /^Systemzeit \d\d:\d\d$/.test(await seite.locator('#auto-uhren [data-uhr="system"]').textContent()),
               { was: 'Systemzeit' });
  assert.equal(await seite.locator('#auto-fahrplan tbody tr').count(), 0);
  // Under the system time the model clock is the system time.
  await warten(async () => /^Modellzeit \d\d:\d\d$/.test(await seite.locator('#auto-uhren [data-uhr="modell"]').textContent()),
               { was: 'Modellzeit' });

  // A third plan aims at a station the project does not have (as one made in a dry run that was left).
  const weg = uhrPlan('p-weg', 'modell');
  weg.bausteine[1].werte.ziel = 'bahnhof:bf-7b3ef5fdf24b';
  const r = await apiJson(lauf.prog, '/api/ablauf', 'POST', { plaene: [uhrPlan('p-sys', 'system'), uhrPlan('p-mod', 'modell'), weg] });
  assert.equal(r.status, 200, r.text);
  const { zeilen } = (await apiJson(lauf.prog, '/api/fahrplan')).daten;
  const sys = zeilen.find(z => z.uhrart === 'system');
  const mod = zeilen.find(z => z.uhrart === 'modell' && z.plan === 'p-mod');
  const fehlt = zeilen.find(z => z.plan === 'p-weg');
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
  assert.equal(await zelle(seite, mod.id, 'status').locator('.auto-status').textContent(), 'geplant');
  assert.equal(await zelle(seite, fehlt.id, 'ziel').textContent(), '(gibt es nicht mehr)');
  assert.equal(await zelle(seite, fehlt.id, 'status').locator('.auto-status').textContent(), 'fährt nicht');
  assert.match(await zelle(seite, fehlt.id, 'status').locator('.grund').textContent(), /^Das Ziel gibt es im Projekt nicht mehr/);
  // The rule reads as its sentence, and nothing on the view is a raw "null".
  assert.ok((await zelle(seite, sys.id, 'regel').textContent()).trim().length > 0);
  const ansicht = await seite.locator('#auto-fahrplan').locator('xpath=..').innerText();
  assert.doesNotMatch(ansicht, /\bnull\b|undefined|\[object/);

  // The next full minute fires the departure, which the switched-off dispatcher refuses.
  const status = zelle(seite, sys.id, 'status');
  await warten(async () => (await seite.locator(`#auto-fahrplan tr[data-zeile="${sys.id}"]`).getAttribute('data-status')) === 'fehler',
               { zeit: 75000, was: 'Status „fehler“' });
  assert.equal(await status.locator('.auto-status').textContent(), 'fährt nicht');
  assert.equal(await status.locator('.grund').textContent(),
               'Die letzte Fahrt wurde abgelehnt: der Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)');
  assert.equal(await status.locator('.auto-marke').textContent(), 'letzte Fahrt');
  assert.equal(await seite.locator(`#auto-fahrplan tr[data-zeile="${sys.id}"]`).getAttribute('class'), 'nur-letzte');
});

test('a timetable entry is added from the timetable; a plan without a name is refused; the trains window from the navigation and the train',
     { skip: ohneStation, timeout: 150000 }, async () => {
  const seite = await fahrplanOeffnen();
  await seite.locator('#auto-fahrplan-neu').click();

  // The entry is a clock wired to a route, opened in the editor.
  await warten(async () => (await seite.locator('#auto-planname').inputValue().catch(() => '')) === 'Fahrplan-Eintrag', { was: 'neuer Eintrag' });
  assert.equal(await seite.locator('[data-auto-tab="logik"]').getAttribute('aria-selected'), 'true');
  assert.match(await seite.locator('#auto-meldung').textContent(), /^Ein Eintrag ist ein Ablauf, in dem eine Uhrzeit eine Fahrstraße auslöst/);

  // Without a name it is not saved; the program refuses it too.
  await seite.locator('#auto-planname').fill('  ');
  await seite.locator('#auto-speichern').click();
  await warten(async () => (await seite.locator('#auto-meldung').textContent()) === 'Der Ablauf braucht einen Namen.', { was: 'ohne Namen' });
  const ohne = await apiJson(lauf.prog, '/api/ablauf', 'POST', { plaene: [{ ...uhrPlan('p-x', 'system'), name: '' }] });
  assert.equal(ohne.status, 400);
  assert.equal(ohne.daten.message, 'Plan 1 hat keinen Namen — bitte einen Namen eintragen.');
  assert.equal((await apiJson(lauf.prog, '/api/fahrplan')).daten.zeilen.length, 0);

  await seite.locator('#auto-planname').fill('Frühzug');
  await seite.locator('#auto-speichern').click();
  await warten(async () => (await seite.locator('#auto-meldung').textContent()) === 'Gespeichert.', { was: 'gespeichert' });
  const [zeile] = (await apiJson(lauf.prog, '/api/fahrplan')).daten.zeilen;
  assert.equal(zeile.planName, 'Frühzug');
  assert.equal(zeile.einfach, true);
  await seite.locator('[data-auto-tab="fahrplan"]').click();
  await seite.locator(`#auto-fahrplan tr[data-zeile="${zeile.id}"]`).waitFor();

  // The trains window: from the navigation, and from the train's actions on the track page.
  const [fenster] = await Promise.all([seite.waitForEvent('popup'), seite.locator('#nav [data-panel="zuege"]').click()]);
  // The pop-out may still stand at its blank start when the event comes.
  await fenster.waitForURL(u => u.searchParams.get('panel') === 'zuege', { timeout: 10000 });
  await fenster.locator('.zuege-zug[data-zug="T"] .zuege-modus').waitFor();
  assert.deepEqual(await fenster.locator('.zuege-zug[data-zug="T"] .zuege-modus option').allTextContents(), ['manuell', 'Automatik', 'Stellwerk']);
  await fenster.close();
  await seite.goto(lauf.prog.url + '/?tab=track');
  await seite.locator('.umschalter [data-modus="operate"]').click();
  const rahmen = seite.frameLocator('#gleisrahmen');
  await rahmen.locator('body[data-modus="operate"][data-bereit="true"]').waitFor({ timeout: 20000 });
  await rahmen.locator('#zugwahl').selectOption('T');
  assert.equal(await rahmen.locator('#zugaktionen .zug-automatik').textContent(), 'Automatik');
  await warten(async () => (await rahmen.locator('#pfeilwahl span').first().textContent().catch(() => '')) === 'Automatisch abfahren über',
               { was: 'Abfahrt der Automatik' });
  const [zweites] = await Promise.all([seite.waitForEvent('popup'), rahmen.locator('[data-zug-fenster="zuege"]').click()]);
  // The pop-out may still stand at its blank start when the event comes.
  await zweites.waitForURL(u => u.searchParams.get('panel') === 'zuege', { timeout: 10000 });
});

test('in English the timetable offers "Add timetable entry" and the navigation "Trains"', { skip: ohneStation, timeout: 120000 }, async () => {
  await starten();
  assert.equal((await apiJson(lauf.prog, '/api/ui/sprache', 'POST', { sprache: 'en' })).status, 200);
  const seite = await lauf.browser.kontext.newPage();
  await seite.goto(lauf.prog.url + '/?tab=automation');
  await warten(async () => (await label(seite)) === 'connected', { zeit: 8000, was: 'connected' });
  assert.equal(await seite.locator('#nav [data-panel="zuege"]').textContent(), 'Trains');
  await seite.locator('[data-auto-tab="fahrplan"]').click();
  assert.equal(await seite.locator('#auto-fahrplan-neu').textContent(), 'Add timetable entry');
  await seite.locator('#auto-fahrplan-neu').click();
  await warten(async () => (await seite.locator('#auto-planname').inputValue().catch(() => '')) === 'Timetable entry', { was: 'entry' });
  await seite.locator('#auto-planname').fill('');
  await seite.locator('#auto-speichern').click();
  await warten(async () => (await seite.locator('#auto-meldung').textContent()) === 'The plan needs a name.', { was: 'no name' });

  // Why a line does not run reads in English too (its target exists, its train does not).
  const st = await apiJson(lauf.prog, '/api/stations/op', 'POST', { op: 'upsert', station: { id: 'S', name: 'S', blocks: ['C'] } });
  assert.equal(st.status, 200, st.text);
  const weg = { ...uhrPlan('p-weg', 'system'), name: 'Weg' };
  weg.bausteine[1].objekt = 'zug:X';
  const r = await apiJson(lauf.prog, '/api/ablauf', 'POST', { plaene: [weg] });
  assert.equal(r.status, 200, r.text);
  const { zeilen } = (await apiJson(lauf.prog, '/api/fahrplan')).daten;
  const zeile = zeilen.find(z => z.plan === 'p-weg' || z.planId === 'p-weg') || zeilen[0];
  await seite.reload();
  await seite.locator('[data-auto-tab="fahrplan"]').click();
  const status = zelle(seite, zeile.id, 'status');
  await warten(async () => (await status.locator('.grund').textContent().catch(() => '')) === 'The train is not on the layout.',
               { was: 'reason in English' });
  assert.equal(await status.locator('.auto-status').textContent(), 'does not run');
});
