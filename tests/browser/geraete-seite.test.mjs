// System → "Schnittstellen & Geräte" and "Betriebs-Optionen" against the real program, with
// the fake Z21 station program serving one station on a loopback port: the top bar's "Anlage"
// switch brings the card online and takes it offline, and a changed option survives a reload.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen, prog } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';

mitProgramm();

const FAKE_Z21 = process.env.TALVOR_FAKE_Z21 ||
  path.join(path.dirname(PROGRAMM), 'tests', 'fakes', 'fake_z21_station', 'fake_z21_station');
const ohneFake = ohneProgramm || (existsSync(FAKE_Z21) ? false : `keine Z21-Attrappe unter "${FAKE_Z21}"`);

const stationen = [];
after(() => { for (const s of stationen) s.kill('SIGTERM'); });

// Starts the fake station; gives "127.0.0.1:<port>".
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

// The open project gets one enabled Z21 at the station, through the browser's full save.
async function z21Einrichten(seite, host) {
  const st = await anfrage(seite, '/api/state', undefined, 'GET');
  const projekt = st.daten.project;
  projekt.interfaces = [{ id: 'z21', name: 'Testzentrale', deviceId: 122, host, port: 0, firmware: '',
                          transport: 'udp', capabilities: ['drive'], enabled: true }];
  const a = await anfrage(seite, '/api/project/save?force=1', projekt);
  assert.equal(a.status, 200, a.text);
}

const karte = seite => seite.locator('.geraet-karte[data-id="z21"]');

test('the layout switch brings the card online and takes it offline', { skip: ohneFake, timeout: 90000 }, async () => {
  const host = await stationStarten();
  const seite = await oeffnen('/');
  await z21Einrichten(seite, host);
  await seite.goto(prog.url + '/?tab=system&system=geraete');
  await warten(async () => (await karte(seite).count()) === 1, { zeit: 15000, was: 'Karte der Zentrale' });
  await warten(async () => (await karte(seite).locator('[data-feld="message"]').textContent()) === 'Hardware offline',
               { zeit: 15000, was: 'offline vor dem Schalten' });
  assert.equal(await karte(seite).locator('[data-feld="host"]').inputValue(), host);

  await seite.locator('#anlage-an').check();
  await warten(async () => (await karte(seite).getAttribute('data-status')) === 'online',
               { zeit: 15000, was: 'Karte online' });
  assert.match(await karte(seite).locator('[data-feld="message"]').textContent(), /Z21.* 1\.43$/);
  await warten(async () => /^zuletzt gesehen \d\d:\d\d:\d\d$/.test(
    await karte(seite).locator('[data-feld="lastSeen"]').textContent()), { zeit: 15000, was: 'zuletzt gesehen' });
  assert.equal(await seite.locator('.anlage-marke[data-id="z21"]').getAttribute('data-status'), 'online');
  // No search address while the device is online.
  assert.equal(await karte(seite).locator('[data-feld="host"]').count(), 0);

  await seite.locator('#anlage-an').uncheck();
  await warten(async () => (await karte(seite).locator('[data-feld="message"]').textContent()) === 'Hardware offline',
               { zeit: 15000, was: 'Hardware offline' });
  assert.equal(await seite.locator('#anlage-an').isChecked(), false);
  assert.equal(await seite.locator('.anlage-marke[data-id="z21"]').getAttribute('data-status'), 'idle');
});

test('a changed operating option survives a reload', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await oeffnen('/?tab=system&system=betrieb');
  const wahl = seite.locator('select[data-option="kurzschluss"]');
  await warten(async () => (await wahl.inputValue()) === 'betroffene', { zeit: 15000, was: 'Vorgabe geladen' });
  await wahl.selectOption('alle');
  const staende = seite.locator('input[data-option="staende-auto"]');
  assert.equal(await staende.isChecked(), true);
  await staende.uncheck();
  await warten(async () => (await anfrage(seite, '/api/betrieb/staende', undefined, 'GET')).daten.auto === false,
               { zeit: 15000, was: 'Stände-Option gespeichert' });
  await seite.reload();
  await warten(async () => (await wahl.inputValue()) === 'alle', { zeit: 15000, was: 'Kurzschluss nach dem Neuladen' });
  assert.equal(await staende.isChecked(), false);
  const st = await anfrage(seite, '/api/state', undefined, 'GET');
  assert.equal(st.daten.kurzschlussVerhalten, 'alle');
  assert.equal(st.daten.staendeAuto, false);
});

test('the RC guard\'s immediate stop switches off and on', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await oeffnen('/?tab=system&system=betrieb');
  const kasten = seite.locator('input[data-option="rcguard-stop"]');
  await warten(async () => (await kasten.isChecked()) === true, { zeit: 15000, was: 'Stufe 2 an' });
  assert.equal(await kasten.isDisabled(), false);
  await kasten.uncheck();
  await warten(async () => (await anfrage(seite, '/api/follower/rcguard', undefined, 'GET')).daten.stop === false,
               { zeit: 15000, was: 'Stufe 2 aus' });
  assert.equal((await anfrage(seite, '/api/state', undefined, 'GET')).daten.rcGuardStop, false);
  await kasten.check();
  await warten(async () => (await anfrage(seite, '/api/follower/rcguard', undefined, 'GET')).daten.stop === true,
               { zeit: 15000, was: 'Stufe 2 wieder an' });
});
