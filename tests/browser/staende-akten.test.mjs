// The project page's snapshots "Stände", an interface card's connection records and the
// diagnostics package, against the real program; the records come from the fake Z21 station
// program on a loopback port.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { cp, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen, prog } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { anfrage, anlagenAnlegen, dialogMit, dialogZu, titelIst } from './seiten.mjs';

mitProgramm();

const SEITE = '/?tab=system&system=projekt';
const FAKE_Z21 = process.env.TALVOR_FAKE_Z21 ||
  path.join(path.dirname(PROGRAMM), 'tests', 'fakes', 'fake_z21_station', 'fake_z21_station');
const ohneFake = ohneProgramm || (existsSync(FAKE_Z21) ? false : `keine Z21-Attrappe unter "${FAKE_Z21}"`);

const stationen = [];
after(() => { for (const s of stationen) s.kill('SIGTERM'); });

const standNamen = seite => seite.locator('.staende-liste tbody td.stand-name').allTextContents();
const standZeile = (seite, text) => seite.locator('.staende-liste tbody tr').filter({
  has: seite.locator('td.stand-name', { hasText: text }),
});

// The server's refusal as the page shows it; the message is closed again.
async function mitteilung(seite) {
  const d = dialogMit(seite, 'mitteilung');
  await d.waitFor();
  const text = await d.locator('.dialog-text').textContent();
  await d.locator('button').click();
  return text;
}

async function sichern(seite, name = '') {
  await seite.locator('[data-aktion="stand-sichern"]').click();
  const d = dialogMit(seite, 'stand-sichern');
  await d.locator('input[data-feld="name"]').fill(name);
  await d.locator('button.haupt').click();
}

test('a single-file project refuses snapshots with the server\'s text', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await oeffnen(SEITE);
  await sichern(seite);
  assert.equal(await mitteilung(seite), 'Diese Anlage ist eine alte Einzeldatei — Stände gibt es nur für Anlagen-Ordner.');
  assert.deepEqual(await standNamen(seite), []);
});

test('snapshots: save now, an automatic one stays, going back only offline', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const start = await oeffnen('/');
  await anlagenAnlegen(start, 'Stellwerk');
  const seite = await oeffnen(SEITE);
  await titelIst(seite, 'Stellwerk');

  await sichern(seite);
  await warten(async () => (await standNamen(seite)).length === 1, { zeit: 15000, was: 'Stand in der Liste' });
  const [name] = await standNamen(seite);
  assert.match(name, /^Stand vom \d\d\.\d\d\. \d\d:\d\d$/);

  // An automatic snapshot (no name), as the program's own pass lays it down.
  const liste = (await anfrage(seite, '/api/staende', undefined, 'GET')).daten;
  const quelle = path.join(liste.ordner, liste.staende[0].id);
  const id = '2026-01-02_03-04-05';
  await cp(quelle, path.join(liste.ordner, id), { recursive: true });
  const standDatei = path.join(liste.ordner, id, 'stand.json');
  const stand = JSON.parse(await readFile(standDatei, 'utf8'));
  await writeFile(standDatei, JSON.stringify({ ...stand, id, name: '', anlass: 'automatisch',
                                               zeit: '2026-01-02T03:04:05Z' }));
  await seite.reload();
  await warten(async () => (await standNamen(seite)).length === 2, { zeit: 15000, was: 'zwei Stände' });
  const auto = seite.locator(`.staende-liste tbody tr[data-stand="${id}"]`);
  assert.match(await auto.locator('td.stand-name').textContent(), /^Stand vom 0\d\.01\. \d\d:\d\d$/);
  await auto.locator('[data-aktion="stand-loeschen"]').click();
  await dialogMit(seite, 'stand-loeschen').locator('button.haupt').click();
  assert.equal(await mitteilung(seite), 'automatische Stände räumt der Sirdal selbst — löschen kann man nur Stände mit Namen');
  assert.equal((await standNamen(seite)).length, 2);

  // Compare: the counts of what going back brings back and removes.
  await standZeile(seite, name).locator('[data-aktion="stand-vergleichen"]').click();
  const vergleich = dialogMit(seite, 'stand-vergleich');
  await vergleich.waitFor();
  assert.ok((await vergleich.locator('[data-vergleich="jetzt"]').textContent()).length > 0);
  await vergleich.locator('button.haupt').click();

  assert.equal((await anfrage(seite, '/api/hardware/online', {})).status, 200);
  await standZeile(seite, name).locator('[data-aktion="stand-zurueck"]').click();
  await dialogMit(seite, 'stand-zurueck').locator('button.haupt').click();
  assert.equal(await mitteilung(seite), 'Die Anlage ist online — erst offline schalten, dann zurück.');

  assert.equal((await anfrage(seite, '/api/hardware/offline', {})).status, 200);
  await standZeile(seite, name).locator('[data-aktion="stand-zurueck"]').click();
  await dialogMit(seite, 'stand-zurueck').locator('button.haupt').click();
  await warten(async () => (await standNamen(seite)).some(n => n.startsWith('vor dem Zurück auf ')),
               { zeit: 15000, was: 'Stand vor dem Zurück' });
  await titelIst(seite, 'Stellwerk');

  // Renaming through the dialog.
  await standZeile(seite, name).locator('[data-aktion="stand-umbenennen"]').click();
  const d = dialogMit(seite, 'stand-umbenennen');
  await d.locator('input[data-feld="name"]').fill('Vor dem Umbau');
  await d.locator('button.haupt').click();
  await dialogZu(d);
  await warten(async () => (await standNamen(seite)).includes('Vor dem Umbau'), { zeit: 15000, was: 'umbenannt' });
});

async function stationStarten() {
  const p = spawn(FAKE_Z21, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  stationen.push(p);
  let zeile = '';
  return new Promise((ok, fehler) => {
    p.stdout.on('data', d => {
      zeile += d;
      const m = /^z21 (\S+)\n/.exec(zeile);
      if (m) ok(m[1]);
    });
    p.once('exit', code => fehler(new Error(`Z21-Attrappe endete mit ${code}`)));
  });
}

test('the card lists the record of a connection the program ended; the package downloads', { skip: ohneFake, timeout: 90000 }, async () => {
  const host = await stationStarten();
  const seite = await oeffnen('/');
  const st = await anfrage(seite, '/api/state', undefined, 'GET');
  const projekt = st.daten.project;
  projekt.interfaces = [{ id: 'z21', name: 'Testzentrale', deviceId: 122, host, port: 0, firmware: '',
                          transport: 'udp', capabilities: ['drive'], enabled: true }];
  assert.equal((await anfrage(seite, '/api/project/save?force=1', projekt)).status, 200);
  await seite.goto(prog.url + '/?tab=system&system=geraete');
  const karte = seite.locator('.geraet-karte[data-id="z21"]');
  await warten(async () => (await karte.count()) === 1, { zeit: 15000, was: 'Karte der Zentrale' });
  assert.equal(await karte.locator('.akten li').count(), 0);

  await seite.locator('#anlage-an').check();
  await warten(async () => (await karte.getAttribute('data-status')) === 'online', { zeit: 15000, was: 'online' });
  // "Anlage" off, as the switch sends it (the switch itself has its own test).
  assert.equal((await anfrage(seite, '/api/hardware/offline', {})).status, 200);
  await warten(async () => (await karte.locator('.akte-text').allTextContents()).includes('Vom Sirdal beendet.'),
               { zeit: 15000, was: 'Akte auf der Karte' });
  const eintrag = karte.locator('.akten li').first();
  assert.match(await eintrag.locator('.akte-nummer').textContent(), /^#\d+$/);
  assert.match(await eintrag.locator('.akte-ende').textContent(), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  await eintrag.locator('[data-aktion="akte"]').click();
  const akte = dialogMit(seite, 'akte');
  await akte.waitFor();
  assert.equal(await akte.locator('[data-feld="text"]').textContent(), 'Vom Sirdal beendet.');
  await akte.locator('button.haupt').click();

  await seite.goto(prog.url + '/?tab=system&system=diagnose');
  const laden = seite.waitForEvent('download');
  await seite.locator('#diagnosepaket').click();
  const download = await laden;
  assert.match(download.suggestedFilename(), /^Dravo-Talvor-Diagnosepaket-\d{8}-\d{6}\.json$/);
  const datei = await artefaktPfad(download.suggestedFilename());
  await download.saveAs(datei);
  const paket = JSON.parse(await readFile(datei, 'utf8'));
  assert.equal(paket.format, 'dravo-talvor-diagnosepaket/1');
  assert.ok(paket.verbindungsakten.some(a => a.interfaceId === 'z21' && a.weg === 'lokal'));
});
