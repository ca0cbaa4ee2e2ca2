// The vehicle sources beyond the iTrain file in the vehicles view against the real program: a
// Z21-app export previewed and taken over with one locomotive switched to a wagon; the CS3's
// locomotives fetched from the fake CS3 station program at its own loopback address (list and
// icon on its web side) with the counts, the mfx refresh of a fetched locomotive, and the
// locomotives still in the project after a restart; the offline refusals as text; English; the
// ECoS's list from the fake ECoS station program previewed with its proposals and taken over.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { browser, prog, ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { zipVon } from './zip.mjs';

mitProgramm();

const STATION = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests/fakes/fake_cs3_station/fake_cs3_station') : '';
// The program reaches a station's web side on port 80, which only root may bind unless the
// system lowered the privileged range.
function port80Erlaubt() {
  if (process.getuid?.() === 0) return true;
  try {
    return Number(readFileSync('/proc/sys/net/ipv4/ip_unprivileged_port_start', 'utf8')) <= 80;
  } catch {
    return false;
  }
}
const ohnePort80 = port80Erlaubt() ? false : 'Port 80 darf nur root öffnen';
const ohneStation = ohneProgramm || ohnePort80 || (existsSync(STATION) ? false : `keine Station unter "${STATION}"`);
const ohneSqlite = ohneProgramm || (spawnSync('sqlite3', ['-version']).status === 0 ? false : 'kein sqlite3');

// One opaque pixel.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

let ordner = null;
let station = null;
afterEach(async () => {
  if (station) {
    const ende = new Promise(ok => station.once('exit', ok));
    station.kill('SIGTERM');
    await ende;
    station = null;
  }
  if (ordner) await rm(ordner, { recursive: true, force: true });
  ordner = null;
});

async function projekt() {
  return (await (await fetch(prog.url + '/api/state', { cache: 'no-store' })).json()).project;
}

async function speichern(aenderung) {
  const p = await projekt();
  aenderung(p);
  const r = await fetch(prog.url + '/api/project/save?force=1', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(p) });
  assert.equal(r.status, 200);
}

async function post(pfad, body) {
  const r = await fetch(prog.url + pfad, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return { status: r.status, text: await r.text() };
}

async function z21Export() {
  ordner = await mkdtemp(path.join(tmpdir(), 'z21-export-'));
  const db = path.join(ordner, 'Loco.sqlite');
  const sql = `CREATE TABLE vehicles(id INTEGER PRIMARY KEY, name TEXT, address INTEGER, type INTEGER,
                 model_buffer_lenght TEXT, image_name TEXT, position INTEGER);
               CREATE TABLE functions(id INTEGER PRIMARY KEY, vehicle_id INTEGER, function, shortcut TEXT,
                 image_name TEXT, button_type INTEGER, position INTEGER);
               INSERT INTO vehicles VALUES(1, 'Re 460', 46, 0, '215', 'bilder/re460.png', 1);
               INSERT INTO vehicles VALUES(2, 'Kesselwagen', 0, 1, '', '', 2);
               INSERT INTO vehicles VALUES(3, 'BR 218', 3, 0, '', '', 3);
               INSERT INTO functions VALUES(1, 1, 0, '', 'light', 0, 1);
               INSERT INTO functions VALUES(2, 1, 1, '', 'horn_low', 1, 2);`;
  const r = spawnSync('sqlite3', [db], { input: sql });
  assert.equal(r.status, 0, String(r.stderr));
  return zipVon([['Export/Loco.sqlite', await readFile(db)], ['Export/re460.png', PNG]]);
}

test('a Z21-app export is previewed and taken over with one locomotive as a wagon', { skip: ohneSqlite, timeout: 90000 }, async () => {
  await speichern(p => { p.locos = [{ id: 'l1', name: 'BR 218', address: 3 }]; p.wagons = []; });
  const zip = await z21Export();
  const seite = await oeffnen('/?tab=locos');
  // A window lower than the dialog with its preview: the dialog scrolls, so "Importieren"
  // stays within reach.
  await seite.setViewportSize({ width: 1280, height: 220 });
  await seite.locator('.fz-import').click();
  const d = seite.locator('[data-dialog="fz-import"]');
  await d.locator('.fz-import-datei').setInputFiles({ name: 'sammlung.z21', mimeType: 'application/octet-stream', buffer: zip });
  await warten(async () => (await d.locator('tbody tr').count()) === 3, { was: 'Vorschau' });
  const zeilen = await d.locator('tbody tr').evaluateAll(z => z.map(x => [...x.querySelectorAll('td')].slice(2).map(c => c.textContent)));
  assert.deepEqual(zeilen, [['Re 460', '46', '2', 'ja', ''], ['Kesselwagen', '', '0', '', ''],
                            ['BR 218', '3', '0', '', 'schon vorhanden, wird ergänzt']]);
  assert.deepEqual(await d.locator('select.fz-import-art').evaluateAll(s => s.map(x => x.value)), ['lok', 'wagen', 'lok']);
  assert.deepEqual(await d.locator('tbody input').evaluateAll(k => k.map(x => x.checked)), [true, true, false]);
  await d.locator('select.fz-import-art').first().selectOption('wagen');
  await seite.screenshot({ path: await artefaktPfad('fahrzeuge-z21.png'), fullPage: true });
  await d.locator('button.haupt').click();
  await warten(async () => (await seite.locator('.fz-meldung').textContent()) ===
    '0 Lok(s) und 2 Wagen angelegt, 0 Fahrzeug(e) ergänzt (0 Felder), 0 Fahrzeug(e) schon vollständig.', { was: 'Zählung' });
  const p = await projekt();
  assert.deepEqual(p.wagons.map(w => w.name), ['Re 460', 'Kesselwagen']);
  assert.ok(p.wagons[0].image.startsWith('data:image/jpeg;base64,'));
  assert.equal(p.wagons[0].lengthCm, 21.5);
  assert.equal(p.locos.length, 1);

  // A damaged database: the fixed sentence, as text.
  await seite.locator('.fz-import').click();
  const kaputt = zipVon([['Loco.sqlite', Buffer.concat([Buffer.from('SQLite format 3\0'), Buffer.alloc(4000, 0x41)])]]);
  await d.locator('.fz-import-datei').setInputFiles({ name: 'kaputt.z21', mimeType: 'application/octet-stream', buffer: kaputt });
  await warten(async () => (await d.locator('.dialog-meldung').textContent()) ===
    'Z21-Datei nicht lesbar: die Fahrzeug-Datenbank ist beschädigt.', { was: 'Meldung' });
});

const LISTE = '[lokomotive]\nversion\n .minor=1\n' +
  'lokomotive\n .name=Re 460\n .adresse=0x4005\n .sid=0x5\n .mfxuid=0x00a1b2c3\n .typ=mfx\n .icon=re460\n' +
  ' .tachomax=200\n .vmin=3\n .vmax=250\n .av=10\n .bv=12\n .volume=100\n .funktionen\n ..nr=0\n ..typ=1\n' +
  'lokomotive\n .name=Köf\n .adresse=0x18\n .typ=mm2_prg\n' +
  'lokomotive\n .name=V 100\n .adresse=0x3\n .typ=dcc\n' +
  'lokomotive\n .name= \n .adresse=0x9\n .typ=dcc\n';

// The station on the standard ports of an address of its own, as the program reaches a CS3.
async function stationStarten() {
  ordner = await mkdtemp(path.join(tmpdir(), 'cs3-station-'));
  await writeFile(path.join(ordner, 'lokomotive.cs2'), LISTE);
  await writeFile(path.join(ordner, 're460.png'), PNG);
  const host = `127.66.${1 + Math.floor(Math.random() * 250)}.1`;
  const p = spawn(STATION, ['--listen', `${host}:15731`, '--web', `${host}:80`, '--lokliste', path.join(ordner, 'lokomotive.cs2'),
                            '--icon', 're460=' + path.join(ordner, 're460.png')], { stdio: ['pipe', 'pipe', 'pipe'] });
  station = p;
  let aus = '';
  await new Promise((ok, fehler) => {
    p.stdout.on('data', d => { aus += d; if (/\nweb \S+\n/.test(aus)) ok(); });
    p.once('exit', code => fehler(new Error('Station endet mit ' + code)));
  });
  return host;
}

test('the CS3 import runs against the station program, shows its counts and refreshes an mfx locomotive', { skip: ohneStation, timeout: 120000 }, async () => {
  const host = await stationStarten();
  await speichern(p => {
    p.locos = [];
    p.interfaces = [{ id: 'cs3', name: 'CS3', deviceId: 99, host, transport: 'tcp', enabled: true,
                      capabilities: ['drive'], standardFor: ['drive'] },
                    { id: 'ecos', name: 'ECoS', deviceId: 101, host: '127.0.0.1', transport: 'tcp', enabled: false }];
  });
  const seite = await oeffnen('/?tab=locos');
  await seite.locator('.fz-cs3').click();
  await warten(async () => (await seite.locator('.fz-meldung').textContent()) ===
    'CS3 ist nicht verbunden — erst die Anlage einschalten.', { was: 'CS3 offline' });
  await seite.locator('.fz-ecos').click();
  await warten(async () => (await seite.locator('.fz-meldung').textContent()) ===
    'ECoS ist nicht verbunden — erst die Zentrale einschalten.', { was: 'ECoS offline' });

  assert.equal((await post('/api/hardware/online', {})).status, 200);
  await warten(async () => (await (await fetch(prog.url + '/api/state', { cache: 'no-store' })).json()).interfaceStatuses?.cs3?.online === true,
               { zeit: 30000, was: 'CS3 online' });
  await seite.locator('.fz-cs3').click();
  await warten(async () => (await seite.locator('.fz-meldung').textContent()) ===
    '3 Lok(s) von der CS3 übernommen, 0 schon vorhanden, 0 Taste(n) und 0 Lokbild(er) nachgetragen (4 auf der Zentrale).', { was: 'Zählung' });
  await warten(async () => (await seite.locator('.fz-liste tbody td').allTextContents()).includes('Re 460'), { was: 'Re 460 in der Liste' });
  const re = (await projekt()).locos.find(l => l.name === 'Re 460');
  assert.equal(re.decoderUid, '0x00A1B2C3');
  assert.ok(re.image.startsWith('data:image/png;base64,'));

  await seite.locator(`.fz-liste tr[data-id="${re.id}"]`).click();
  await seite.locator('.fz-mfx-auffrischen').click();
  await warten(async () => (await seite.locator('.fz-meldung').textContent()) === 'Einricht-Werte von der CS3 aufgefrischt.', { was: 'aufgefrischt' });
  await seite.screenshot({ path: await artefaktPfad('fahrzeuge-cs3.png'), fullPage: true });
  const koef = (await projekt()).locos.find(l => l.name === 'Köf');
  await seite.locator(`.fz-liste tr[data-id="${koef.id}"]`).click();
  await seite.locator(`.fz-formular [data-id="${koef.id}"]`).waitFor();
  assert.equal(await seite.locator('.fz-mfx-auffrischen').count(), 0);

  // In English.
  assert.equal((await post('/api/ui/sprache', { sprache: 'en' })).status, 200);
  const en = await browser.kontext.newPage();
  await en.goto(prog.url + '/?tab=locos');
  await warten(async () => (await en.locator('#verbindung-label').textContent()) === 'connected', { was: 'connected' });
  assert.equal(await en.locator('.fz-cs3').textContent(), 'Fetch from the CS3');
  await en.locator('.fz-cs3').click();
  await warten(async () => (await en.locator('.fz-meldung').textContent()) ===
    '0 locomotive(s) taken from the CS3, 3 already there, 0 key(s) and 0 picture(s) added (4 on the station).', { was: 'counts' });

  // The imported locomotives are in the project the program saved.
  await prog.anhalten();
  await prog.wiederStarten();
  assert.deepEqual((await projekt()).locos.map(l => l.name).sort(), ['Köf', 'Re 460', 'V 100']);
});

const ECOS = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests/fakes/fake_ecos_station/fake_ecos_station') : '';
const ohneEcos = ohneProgramm || ohnePort80 || (existsSync(ECOS) ? false : `keine Station unter "${ECOS}"`);

test('the ECoS import previews the station\'s list with a proposal per entry and takes over the choice', { skip: ohneEcos, timeout: 120000 }, async () => {
  const host = `127.67.${1 + Math.floor(Math.random() * 250)}.1`;
  const p = spawn(ECOS, ['--listen', `${host}:15471`, '--web', `${host}:80`, '--lok', '1003:22:DCC28:Triebwagen VT 98',
                         '--lok', '1005:0:MFX:Re 4/4', '--lok', '1008:24:DCC28:Kesselwagen'], { stdio: ['pipe', 'pipe', 'pipe'] });
  station = p;
  let aus = '';
  await new Promise((ok, fehler) => {
    p.stdout.on('data', d => { aus += d; if (/\nweb \S+\n/.test(aus)) ok(); });
    p.once('exit', code => fehler(new Error('Station endet mit ' + code)));
  });
  await speichern(x => {
    x.locos = [];
    x.wagons = [];
    x.interfaces = [{ id: 'ecos', name: 'ECoS', deviceId: 101, host, transport: 'tcp', enabled: true,
                      capabilities: ['drive'], standardFor: ['drive'] }];
  });
  assert.equal((await post('/api/hardware/online', {})).status, 200);
  await warten(async () => (await (await fetch(prog.url + '/api/state', { cache: 'no-store' })).json()).interfaceStatuses?.ecos?.online === true,
               { zeit: 30000, was: 'ECoS online' });
  const seite = await oeffnen('/?tab=locos');
  await seite.locator('.fz-ecos').click();
  const d = seite.locator('[data-dialog="fz-ecos"]');
  await warten(async () => (await d.locator('tbody tr').count()) === 3, { was: 'Vorschau' });
  const zeilen = await d.locator('tbody tr').evaluateAll(z => z.map(x => [x.querySelectorAll('td')[2].textContent, x.querySelector('select').value]));
  assert.deepEqual(zeilen.sort(), [['Kesselwagen', 'wagen'], ['Re 4/4', 'lok'], ['Triebwagen VT 98', 'lok']]);
  await d.locator('tbody tr', { hasText: 'Triebwagen' }).locator('input').uncheck();
  await seite.screenshot({ path: await artefaktPfad('fahrzeuge-ecos.png'), fullPage: true });
  await d.locator('button.haupt').click();
  await warten(async () => (await seite.locator('.fz-meldung').textContent()) ===
    '1 Lok(s) und 1 Wagen von der ECoS übernommen, 0 schon vorhanden, 0 Lokbild(er) nachgetragen (3 auf der Zentrale).', { was: 'Zählung' });
  const pr = await projekt();
  assert.deepEqual(pr.locos.map(l => [l.name, l.address, l.protocol]), [['Re 4/4', 33773, 'mfx']]);
  assert.deepEqual(pr.wagons.map(w => [w.name, w.type]), [['Kesselwagen', 'gueterwagen']]);
});
