// The firmware dialog of a module on an Ostrel's Dravo bus against the real program, the fake
// station program with its module bootloader on the programming port of a loopback address and
// the local HTTPS download server: a booster's update from the server runs to success and the
// bus table then shows the new version; a Prograv's update from a HEX file, whose late reply
// forces a restart at block 0, still ends with success and its journal holds the restart.
// Then the dialog in English.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen, prog } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { attrappeStarten } from './attrappen.mjs';

const FAKES = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests', 'fakes') : '';
const STATION = path.join(FAKES, 'fake_ostrel_station', 'fake_ostrel_station');
const HTTPS = path.join(FAKES, 'fake_firmware_server', 'fake_firmware_server');
const ohneFakes = ohneProgramm || ([STATION, HTTPS].find(p => !existsSync(p)) ? 'Attrappen fehlen' : false);

const umgebung = {};
mitProgramm(umgebung);

const HOST = '127.172.9.1';
const prozesse = [];
let ordner = '';

// Intel HEX of `n` bytes from `ab`, records of 16 bytes, with extended linear addresses.
function hexDatei(ab, n) {
  const zeile = (typ, adresse, daten) => {
    const b = [daten.length, (adresse >> 8) & 0xFF, adresse & 0xFF, typ, ...daten];
    const summe = (-b.reduce((s, x) => s + x, 0)) & 0xFF;
    return ':' + [...b, summe].map(x => x.toString(16).padStart(2, '0').toUpperCase()).join('') + '\n';
  };
  let text = '';
  let hoch = -1;
  for (let a = ab; a < ab + n; a += 16) {
    if ((a >> 16) !== hoch) {
      hoch = a >> 16;
      text += zeile(4, 0, [(hoch >> 8) & 0xFF, hoch & 0xFF]);
    }
    text += zeile(0, a & 0xFFFF, Array.from({ length: Math.min(16, ab + n - a) }, (_, i) => (a + i) & 0xFF));
  }
  return text + zeile(1, 0, []);
}
const BOOSTER_HEX = hexDatei(0, 5000);

const starten = (programm, argumente, muster) => attrappeStarten(prozesse, programm, argumente, muster);

let stationPort = 0;

before(async () => {
  if (ohneFakes) return;
  ordner = mkdtempSync(path.join(tmpdir(), 'talvor-busfw-'));
  mkdirSync(path.join(ordner, 'Dravo-Booster'));
  writeFileSync(path.join(ordner, 'Dravo-Booster', 'booster-05.01.hex'), BOOSTER_HEX);
  const sha256 = createHash('sha256').update(BOOSTER_HEX).digest('hex');
  writeFileSync(path.join(ordner, 'Dravo-Booster', 'versions.json.stable'), JSON.stringify({
    versions: { '05.01': { appFileRepo: { resources: [{ sha256, size: BOOSTER_HEX.length, relativeUrl: 'booster-05.01.hex' }] } } },
  }));
  const m = await starten(HTTPS, ['--ordner', ordner], /^https (\S+) (\S+)\n/);
  umgebung.TALVOR_FIRMWARE_SERVER = m[1];
  umgebung.TALVOR_TEST_CA = m[2];
  const s = await starten(STATION, ['--host', HOST, '--boot-port', '11090', '--modul', '5:3:Nord',
                                    '--prograv', '7,0.14', '--bootloader', '5', '--bootloader', '7',
                                    '--spaet-neustart', '1'], /^ostrel [^:]+:(\d+)\n/);
  stationPort = Number(s[1]);
});

after(() => {
  for (const p of prozesse) p.kill('SIGTERM');
  if (ordner) rmSync(ordner, { recursive: true, force: true });
});

const karte = seite => seite.locator('.geraet-karte[data-id="ost"]');
const reihe = (seite, adresse) => karte(seite).locator(`tr[data-adresse="${adresse}"]`);
const dlg = seite => seite.locator('[data-dialog="bus-firmware"]');
const feld = (seite, name) => dlg(seite).locator(`[data-feld="${name}"]`);

async function einrichten(seite) {
  const st = await anfrage(seite, '/api/state', undefined, 'GET');
  const projekt = st.daten.project;
  projekt.interfaces = [{ id: 'ost', name: 'Ostrel', deviceId: 3, host: HOST, port: stationPort, firmware: '4.3.0',
                          transport: 'udp', capabilities: ['drive'], enabled: true }];
  const a = await anfrage(seite, '/api/project/save?force=1', projekt);
  assert.equal(a.status, 200, a.text);
  assert.equal((await anfrage(seite, '/api/hardware/online', {})).status, 200);
  await seite.goto(prog.url + '/?tab=system&system=geraete');
  await warten(async () => (await reihe(seite, 7).count()) === 1, { zeit: 30000, was: 'Bus-Module' });
}

async function bisFertig(seite, text) {
  try {
    await warten(async () => (await feld(seite, 'busfw-status').textContent()) === text, { zeit: 90000, was: 'Update fertig' });
  } catch (e) {
    throw new Error(`${e.message}: "${await feld(seite, 'busfw-status').textContent()}" / "${await feld(seite, 'busfw-fehler').textContent()}"`);
  }
  assert.equal(await feld(seite, 'busfw-fehler').textContent(), '');
}

test('a booster from the server and a Prograv from a file, with a restart, end with success', { skip: ohneFakes, timeout: 240000 }, async () => {
  const seite = await oeffnen('/');
  await einrichten(seite);

  await reihe(seite, 5).locator('[data-aktion="bus-firmware"]').click();
  await warten(async () => /05\.01/.test(await feld(seite, 'busfw-neueste').textContent()), { was: 'Server-Version' });
  assert.equal(await feld(seite, 'busfw-installiert').textContent(), 'Installiert: – (im Bootloader)');
  assert.equal(await feld(seite, 'busfw-version').inputValue(), '05.01');
  await dlg(seite).locator('button.haupt').click();
  await bisFertig(seite, 'Firmware übertragen; das Modul läuft wieder in der Anwendung.');
  await seite.screenshot({ path: await artefaktPfad('bus-firmware.png'), fullPage: true });
  await dlg(seite).locator('button:not(.haupt)').click();
  await warten(async () => /v05\.01/.test(await reihe(seite, 5).textContent()), { zeit: 30000, was: 'neue Version am Bus' });

  // The Prograv: a HEX file from this computer; the late reply forces a restart at block 0.
  await reihe(seite, 7).locator('[data-aktion="bus-firmware"]').click();
  await warten(async () => (await feld(seite, 'busfw-fenster').count()) === 1, { was: 'Fenstergröße' });
  await feld(seite, 'busfw-datei').setInputFiles({ name: 'prograv.hex', mimeType: 'text/plain',
                                                   buffer: Buffer.from(hexDatei(0x3000, 70 * 128)) });
  await dlg(seite).locator('button.haupt').click();
  await bisFertig(seite, 'Firmware übertragen; das Modul läuft wieder in der Anwendung.');
  const journale = readdirSync(prog.konfig, { recursive: true }).filter(d => /Busupdate\/busfw-.*\.jsonl$/.test(d));
  assert.equal(journale.length, 1, String(journale));
  const arten = readFileSync(path.join(prog.konfig, journale[0]), 'utf8').trim().split('\n').map(z => JSON.parse(z).art);
  assert.ok(arten.includes('neustart'), arten.join(','));
  assert.equal(arten.at(-1), 'ende');
});

test('in English the dialog speaks English', { skip: ohneFakes, timeout: 60000 }, async () => {
  const seite = await oeffnen('/');
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await einrichten(seite);
  await reihe(seite, 7).locator('[data-aktion="bus-firmware"]').click();
  await warten(async () => (await feld(seite, 'busfw-installiert').textContent()) !== '', { was: 'Installiert' });
  assert.match(await feld(seite, 'busfw-installiert').textContent(), /^Installed: /);
  assert.equal(await dlg(seite).locator('button.haupt').textContent(), 'Start');
  assert.equal(await dlg(seite).locator('h3').textContent(), 'Firmware for bus module 7');
});
