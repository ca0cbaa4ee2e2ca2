// The command station's measured values on its interface card against the real program: the
// fake Z21 station program reports voltages, currents and the temperature, the card shows them
// with units and follows a change while it is open, says "not reported" for what the station
// leaves out and "not connected" once it is offline; in English too. The fake CS3 station program
// is asked for its values only while a devices page is shown: two browsers open it, and the
// requests stop only when the last one leaves.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen, prog } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { artefaktPfad, browserStarten, ruhig, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { Station, ohneStation } from './station.mjs';

mitProgramm();

const CS3 = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests/fakes/fake_cs3_station/fake_cs3_station') : '';
const ohneCs3 = ohneProgramm || (existsSync(CS3) ? false : `keine Station unter "${CS3}"`);

let station = null;
let cs3 = null;
afterEach(async () => {
  if (station) await station.stop();
  station = null;
  if (cs3) {
    const ende = new Promise(ok => cs3.once('exit', ok));
    cs3.kill('SIGTERM');
    await ende;
    cs3 = null;
  }
});

async function einrichten(seite, interfaces) {
  const st = await anfrage(seite, '/api/state', undefined, 'GET');
  const projekt = { ...st.daten.project, interfaces };
  assert.equal((await anfrage(seite, '/api/project/save?force=1', projekt)).status, 200);
  assert.equal((await anfrage(seite, '/api/hardware/online', {})).status, 200);
}

const wert = (karte, schluessel) => karte.locator(`[data-feld="messwerte"] [data-wert="${schluessel}"]`).textContent();

async function werteSind(karte, erwartet, was) {
  await warten(async () => {
    for (const [k, v] of Object.entries(erwartet)) if ((await wert(karte, k)) !== v) return false;
    return true;
  }, { zeit: 15000, was });
}

// The server passes on a station's values at most once a second and a report within that second
// is not sent later; a station reports again when its values move. So the fake reports until the
// card shows it, its temperature moving between two readings the driver tells apart.
async function meldenBisGezeigt(karte, befehl, erwartet, was) {
  let n = 0;
  await warten(async () => {
    station.befehl(`${befehl} ${n++ % 2 ? 44 : 41}`);
    for (const [k, v] of Object.entries(erwartet)) if ((await wert(karte, k)) !== v) return false;
    return ['41 °C', '44 °C'].includes(await wert(karte, 'temperaturC'));
  }, { zeit: 15000, was });
}

test('the interface card shows the station\'s measured values live, with units, and says what is not reported', { skip: ohneStation, timeout: 120000 }, async () => {
  station = new Station('z21');
  await station.start();
  const seite = await oeffnen('/');
  await einrichten(seite, [{ id: 'z21', name: 'Testzentrale', deviceId: 122, host: station.host, port: 0, transport: 'udp',
                             capabilities: ['drive'], enabled: true }]);
  await seite.goto(prog.url + '/?tab=system&system=geraete');
  const karte = seite.locator('.geraet-karte[data-id="z21"]');
  // The fake's first system state: 16 V on the track, 18 V supply, no current, 30 °C, nothing on
  // the programming track.
  await werteSind(karte, { gleisMV: '16,0 V', versorgungMV: '18,0 V', hauptstromMA: '0 mA',
                           progstromMA: 'nicht gemeldet', temperaturC: '30 °C' }, 'erste Messwerte');
  assert.match(await karte.locator('[data-feld="messwerte-stand"]').textContent(), /^Stand \d\d:\d\d:\d\d$/);

  // The station's own state report: power on, then a short circuit held.
  const zustand = karte.locator('[data-feld="zentrale-zustand"]');
  await warten(async () => (await zustand.textContent()) === 'Fahrstrom an', { was: 'Fahrstrom an' });
  station.befehl('kurz 1');
  await warten(async () => (await zustand.textContent()) === 'Fahrstrom aus · Kurzschluss', { was: 'Kurzschluss gemeldet' });
  station.befehl('kurz 0');
  station.befehl('strom 1');
  await warten(async () => (await zustand.textContent()) === 'Fahrstrom an', { was: 'Kurzschluss vorbei' });

  await meldenBisGezeigt(karte, 'messwerte 15500 17800 1250 120',
                         { gleisMV: '15,5 V', versorgungMV: '17,8 V', hauptstromMA: '1,25 A', progstromMA: '120 mA' },
                         'neue Messwerte');
  await seite.setViewportSize({ width: 390, height: 900 });
  await karte.locator('[data-feld="messwerte"]').scrollIntoViewIfNeeded();
  await seite.screenshot({ path: await artefaktPfad('geraete-messwerte-390.png') });
  await seite.setViewportSize({ width: 1280, height: 900 });

  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  await werteSind(karte, { gleisMV: '15.5 V', hauptstromMA: '1.25 A', progstromMA: '120 mA' }, 'englisch');
  assert.equal(await karte.locator('[data-feld="messwerte"] dt').first().textContent(), 'Track voltage');
  await meldenBisGezeigt(karte, 'messwerte 15500 17800 1250 0', { progstromMA: 'not reported' }, 'englisch nicht gemeldet');

  // Offline the card keeps no old values.
  assert.equal((await anfrage(seite, '/api/hardware/offline', {})).status, 200);
  await warten(async () => (await karte.locator('[data-feld="messwerte-hinweis"]').textContent()) ===
    'Not connected — no current measured values.', { zeit: 15000, was: 'nicht verbunden' });
  assert.equal(await karte.locator('.messwerte-liste').isHidden(), true);
  await seite.screenshot({ path: await artefaktPfad('geraete-messwerte.png'), fullPage: true });
});

// The CS3's measurement requests as its log lists them (System 0x0B to the track-format
// processor 0x00420001).
const MESSANFRAGE = / 06 00 42 00 01 0B 0[134] /;

test('the demand stream is held by the pages that show the devices, until the last one closes', { skip: ohneCs3, timeout: 150000 }, async () => {
  const host = `127.66.${1 + Math.floor(Math.random() * 250)}.7`;
  cs3 = spawn(CS3, ['--listen', `${host}:15731`, '--log', '1'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let aus = '';
  let anfragen = 0;
  let bereit = false;
  cs3.stdout.on('data', d => {
    aus += d;
    const zeilen = aus.split('\n');
    aus = zeilen.pop();
    bereit ||= zeilen.some(z => z.startsWith('cs3 '));
    anfragen += zeilen.filter(z => z.startsWith('rx') && MESSANFRAGE.test(z)).length;
  });
  await warten(async () => bereit || cs3.exitCode !== null, { zeit: 30000, was: 'CS3 bereit' });
  assert.equal(cs3.exitCode, null);

  const seite = await oeffnen('/');
  await einrichten(seite, [{ id: 'cs3', name: 'CS3', deviceId: 99, host, transport: 'tcp', enabled: true, capabilities: ['drive'] }]);
  await warten(async () => (await anfrage(seite, '/api/state', undefined, 'GET')).daten.interfaceStatuses?.cs3?.online === true,
               { zeit: 30000, was: 'CS3 online' });
  assert.equal(anfragen, 0, 'ohne gezeigte Geräte-Seite fragt niemand nach Messwerten');

  // By clicks: the system tab, then the devices tile.
  await seite.locator('#nav button[data-tab="system"]').click();
  await seite.locator('[data-geh-system="geraete"]').click();
  const karte = seite.locator('.geraet-karte[data-id="cs3"]');
  await warten(async () => anfragen > 0, { zeit: 20000, was: 'Messanfragen mit offener Seite' });
  // Channel 3 of the fake reads 1800 of 0–40 V.
  await warten(async () => /V$/.test(await wert(karte, 'gleisMV')), { zeit: 20000, was: 'Gleisspannung der CS3' });

  const zweiter = await browserStarten();
  try {
    const fremd = await zweiter.kontext.newPage();
    await fremd.goto(prog.url + '/?tab=system&system=geraete');
    await fremd.locator('.geraet-karte[data-id="cs3"] [data-feld="messwerte"]').waitFor({ timeout: 15000 });
    // The first browser goes back to the system tiles: the second one still holds the demand.
    await seite.locator('#nav button[data-tab="system"]').click();
    await seite.locator('[data-geh-system="geraete"]').waitFor({ timeout: 15000 });
    const bisher = anfragen;
    await warten(async () => anfragen >= bisher + 3, { zeit: 20000, was: 'Messanfragen mit dem zweiten Browser' });
    // The last one leaves for the vehicles: the requests stop (6 s are three rounds of the
    // driver's measurement requests).
    await fremd.locator('#nav button[data-tab="locos"]').click();
    await ruhig(() => anfragen, { still: 6000, zeit: 40000, was: 'Messanfragen enden' });
  } finally {
    await zweiter.schliessen();
  }
  // Coming back to the page starts them again.
  await seite.locator('[data-geh-system="geraete"]').click();
  const danach = anfragen;
  await warten(async () => anfragen > danach, { zeit: 20000, was: 'Messanfragen nach der Rückkehr' });
});
