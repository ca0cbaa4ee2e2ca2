// The device card's "Firmware" part against the real program, the fake Dravo device program
// with its bootloader on a loopback address and the local HTTPS download server (its
// certificate authority made at its start and handed to the program as the test's own): the
// server versions are listed, a start from the server runs to "Fertig — …", and the device
// then reports the new version. Once in German, once in English.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen, prog } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { attrappeStarten } from './attrappen.mjs';

const FAKES = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests', 'fakes') : '';
const GERAET = path.join(FAKES, 'fake_dravo_geraet', 'fake_dravo_geraet');
const HTTPS = path.join(FAKES, 'fake_firmware_server', 'fake_firmware_server');
const ohneFakes = ohneProgramm || ([GERAET, HTTPS].find(p => !existsSync(p)) ? 'Attrappen fehlen' : false);

// The program learns the download server and its authority before it starts.
const umgebung = {};
mitProgramm(umgebung);

const HOST = '127.171.9.1';
const HEX = ':10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n';
const prozesse = [];
let ordner = '';

const starten = (programm, argumente, muster) => attrappeStarten(prozesse, programm, argumente, muster);

before(async () => {
  if (ohneFakes) return;
  ordner = mkdtempSync(path.join(tmpdir(), 'talvor-fw-'));
  mkdirSync(path.join(ordner, 'Dravo-Ostrel'));
  writeFileSync(path.join(ordner, 'Dravo-Ostrel', 'ostrel-2.4.1.hex'), HEX);
  const sha256 = createHash('sha256').update(HEX).digest('hex');
  writeFileSync(path.join(ordner, 'Dravo-Ostrel', 'versions.json.stable'), JSON.stringify({
    versions: {
      '2.3.0': { appFileRepo: { resources: [] } },
      '2.4.1': { appFileRepo: { resources: [{ sha256, size: HEX.length, relativeUrl: 'ostrel-2.4.1.hex' }] } },
    },
  }));
  const m = await starten(HTTPS, ['--ordner', ordner], /^https (\S+) (\S+)\n/);
  umgebung.TALVOR_FIRMWARE_SERVER = m[1];
  umgebung.TALVOR_TEST_CA = m[2];
});

after(() => {
  for (const p of prozesse) p.kill('SIGTERM');
  if (ordner) rmSync(ordner, { recursive: true, force: true });
});

const karte = seite => seite.locator('.geraet-karte[data-id="ostrel"]');
const feld = (seite, name) => karte(seite).locator(`[data-feld="${name}"]`);

async function einrichten(seite) {
  const st = await anfrage(seite, '/api/state', undefined, 'GET');
  const projekt = st.daten.project;
  projekt.interfaces = [{ id: 'ostrel', name: 'Ostrel', deviceId: 3, host: HOST, port: 11092, firmware: '1.0.0',
                          transport: 'udp', capabilities: ['drive'], enabled: true }];
  const a = await anfrage(seite, '/api/project/save?force=1', projekt);
  assert.equal(a.status, 200, a.text);
}

async function flashen(seite, fertigText) {
  await seite.goto(prog.url + '/?tab=system&system=geraete');
  await warten(async () => (await karte(seite).count()) === 1, { was: 'Karte des Geräts' });
  await feld(seite, 'firmware').locator('summary').click();
  await warten(async () => /2\.4\.1/.test(await feld(seite, 'fw-server').textContent()), { was: 'Server-Versionen' });
  // The channel is named as its choice names it, in the page's language.
  assert.match(await feld(seite, 'fw-server').textContent(), /^Server \((stabil|stable)\): /);
  assert.equal(/\(stable\)/.test(await feld(seite, 'fw-server').textContent()),
               (await seite.evaluate(() => document.documentElement.lang)) === 'en');
  assert.deepEqual(await feld(seite, 'fw-version').locator('option').allTextContents(),
                   [await feld(seite, 'fw-version').locator('option').first().textContent(), '2.4.1', '2.3.0']);
  assert.equal(await feld(seite, 'fw-version').inputValue(), '2.4.1');
  await karte(seite).locator('[data-aktion="fw-start"]').click();
  try {
    await warten(async () => (await feld(seite, 'fw-status').textContent()).startsWith(fertigText),
                 { zeit: 60000, was: 'Update fertig' });
  } catch (e) {
    throw new Error(`${e.message}: "${await feld(seite, 'fw-status').textContent()}" / "${await feld(seite, 'fw-fehler').textContent()}"`);
  }
  assert.equal(await feld(seite, 'fw-fehler').textContent(), '');
  await karte(seite).locator('[data-aktion="fw-pruefen"]').click();
  await warten(async () => /v02\.04\.01/.test(await feld(seite, 'fw-geraet').textContent()), { was: 'neue Version' });
  // The device by its model's name, not its type number.
  assert.match(await feld(seite, 'fw-geraet').textContent(), /^(Gerät|Device): Dravo-Ostrel, v02\.04\.01$/);
  await seite.screenshot({ path: await artefaktPfad('geraete-firmware.png'), fullPage: true });
}

test('a start from the server flashes the device, which then reports the new version', { skip: ohneFakes, timeout: 120000 }, async () => {
  await starten(GERAET, ['--host', HOST, '--boot-port', '11090', '--typ', '3', '--version', '1.0.0',
                         '--lader', 'avr', '--nachher', '2.4.1'], /^dravo /);
  const seite = await oeffnen('/');
  await einrichten(seite);
  await flashen(seite, 'Fertig — Gerät meldet v02.04.01');
  // A device that stays silent: the card says so as text.
  for (const p of prozesse.splice(1)) p.kill('SIGTERM');
  await karte(seite).locator('[data-aktion="fw-pruefen"]').click();
  await warten(async () => (await feld(seite, 'fw-geraet').textContent()).startsWith('Gerät antwortet nicht auf Port 11090'),
               { was: 'Gerät stumm' });
});

test('in English the part speaks English', { skip: ohneFakes, timeout: 60000 }, async () => {
  const seite = await oeffnen('/');
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await einrichten(seite);
  await seite.goto(prog.url + '/?tab=system&system=geraete');
  await warten(async () => (await karte(seite).count()) === 1, { was: 'Karte des Geräts' });
  await feld(seite, 'firmware').locator('summary').click();
  try {
    await warten(async () => (await feld(seite, 'fw-geraet').textContent()) ===
                 'The device does not answer on port 11090 — off or unreachable.', { was: 'English device text' });
  } catch (e) {
    throw new Error(`${e.message}: "${await feld(seite, 'fw-geraet').textContent()}"`);
  }
  assert.equal(await karte(seite).locator('[data-aktion="fw-start"]').textContent(), 'Start update');
  assert.match(await feld(seite, 'fw-server').textContent(), /^Server \(stable\): latest v2\.4\.1$/);
});
