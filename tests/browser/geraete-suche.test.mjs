// The device search on "Schnittstellen & Geräte" against the real program with a loopback
// adapter of its own, the fake Z21 station program and the fake Dravo device program at their
// loopback addresses (both hear the adapter's broadcast address): search, add, all online, the
// direct probe, the network name on the card, IP programming and the address check, the network
// write's sentence; a browser without the administrator's rights sees no controls.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen, prog } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { warten } from './browser.mjs';

// This file's own loopback network, one per run: no other test's program searches it, and the
// stations' fixed ports of two runs on one machine do not meet.
const NETZ = `127.63.${process.pid % 250}`;
mitProgramm({ TALVOR_TEST_ADAPTER: `${NETZ}.1/24` });

const FAKES = path.join(path.dirname(PROGRAMM), 'tests', 'fakes');
const Z21 = path.join(FAKES, 'fake_z21_station', 'fake_z21_station');
const DRAVO = path.join(FAKES, 'fake_dravo_geraet', 'fake_dravo_geraet');
const ohneFakes = ohneProgramm || ([Z21, DRAVO].find(p => !existsSync(p)) ? 'Attrappen fehlen' : false);

const laufend = [];
after(() => { for (const p of laufend) p.kill('SIGTERM'); });

function starten(programm, argumente, kennung) {
  const p = spawn(programm, argumente, { stdio: ['ignore', 'pipe', 'inherit'] });
  laufend.push(p);
  let text = '';
  return new Promise((ok, fehler) => {
    p.stdout.on('data', d => {
      text += d;
      if (text.startsWith(kennung)) ok();
    });
    p.once('exit', code => fehler(new Error(`${programm} endete mit ${code}`)));
  });
}

test('search, add, probe and program devices', { skip: ohneFakes, timeout: 120000 }, async () => {
  await starten(Z21, ['--host', `${NETZ}.9`, '--port', '21105', '--rundruf', `${NETZ}.255`], 'z21 ');
  await starten(DRAVO, ['--host', `${NETZ}.10`, '--rundruf', `${NETZ}.255`, '--name', 'Halle'], 'dravo ');
  const seite = await oeffnen('/?tab=system&system=geraete');
  const fund = ip => seite.locator(`[data-feld="funde"] .fund[data-ip="${ip}"]`);

  // A click while the start-up search still runs gets that search's list, which may predate
  // the fakes: search again until both are listed.
  const suchen = seite.locator('[data-aktion="suchen"]');
  await warten(async () => {
    if ((await fund(`${NETZ}.9`).count()) === 1 && (await fund(`${NETZ}.10`).count()) === 1) return true;
    if (await suchen.isEnabled()) await suchen.click();
    return false;
  }, { zeit: 45000, was: 'beide Geräte gefunden' });

  await fund(`${NETZ}.9`).locator('[data-aktion="hinzufuegen"]').click();
  const z21 = seite.locator(`.geraet-karte[data-id="if_z21_${NETZ.replaceAll('.', '_')}_9"]`);
  // Adding saves the project first, which a busy disk can hold up for many seconds.
  await warten(async () => (await z21.count()) === 1, { zeit: 45000, was: 'Karte der Z21' });
  assert.equal(await z21.getAttribute('data-status'), 'idle');
  await warten(async () => (await fund(`${NETZ}.9`).locator('[data-feld="eingerichtet"]').count()) === 1,
               { zeit: 15000, was: 'als eingerichtet markiert' });

  await seite.locator('[data-aktion="alle-online"]').click();
  await warten(async () => (await z21.getAttribute('data-status')) === 'online', { zeit: 20000, was: 'Z21 online' });
  assert.match(await z21.locator('[data-feld="message"]').textContent(), /Z21.* 1\.43$/);

  // The direct probe: the station, adding it again, a silent address.
  await seite.locator('[data-feld="probe-host"]').fill(`${NETZ}.9`);
  await seite.locator('[data-aktion="pruefen"]').click();
  const probe = seite.locator('[data-feld="probe-ergebnis"] .fund');
  await warten(async () => (await probe.count()) === 1, { zeit: 20000, was: 'Probe der Z21' });
  assert.equal(await probe.getAttribute('data-typ'), '122');
  await probe.locator('[data-aktion="hinzufuegen"]').click();
  await warten(async () => / ist bereits als Interface eingerichtet$/.test(
    await probe.locator('[data-feld="meldung"]').textContent()), { zeit: 15000, was: 'die 409-Meldung' });
  await seite.locator('[data-feld="probe-host"]').fill(`${NETZ}.50`);
  await seite.locator('[data-aktion="pruefen"]').click();
  await warten(async () => /^Kein Gerät erreicht — Dravo: keine Antwort · CS3: /.test(
    await seite.locator('[data-feld="probe-meldung"]').textContent()), { zeit: 30000, was: 'die 504-Meldung' });

  // The Dravo device: its card carries its network name.
  await fund(`${NETZ}.10`).locator('[data-aktion="hinzufuegen"]').click();
  const s88 = seite.locator(`.geraet-karte[data-id="if_s88_${NETZ.replaceAll('.', '_')}_10"]`);
  await warten(async () => (await s88.count()) === 1, { zeit: 15000, was: 'Karte des Dravo-Geräts' });
  assert.equal(await s88.locator('h3').textContent(), 'Halle');
  await warten(async () => /· Halle$/.test(await s88.locator('[data-feld="netzwerk-zeile"]').textContent()),
               { zeit: 15000, was: 'Netzwerkname auf der Karte' });

  // Programming the IP by broadcast from the test adapter, and the address check.
  const adapter = seite.locator('[data-feld="adapter"] option');
  await warten(async () => (await adapter.count()) === 1, { zeit: 15000, was: 'Adapterliste' });
  assert.match(await adapter.textContent(), new RegExp(`^talvor-test · ${NETZ}\\.1/255\\.255\\.255\\.0$`));
  await seite.locator('[data-feld="mac"]').fill('02:00:00:00:00:01');
  await seite.locator('[data-feld="ip"]').fill(`${NETZ}.10`);
  await seite.locator('[data-feld="gateway"]').fill(`${NETZ}.1`);
  await seite.locator('[data-aktion="adresse-pruefen"]').click();
  const meldung = seite.locator('[data-feld="prog-meldung"]');
  await warten(async () => (await meldung.textContent()) === 'Adresse belegt', { zeit: 15000, was: 'belegt' });
  await seite.locator('[data-aktion="programmieren"]').click();
  await warten(async () => (await meldung.textContent()) === 'Gerät hat bestätigt (acked)',
               { zeit: 15000, was: 'acked' });

  // A browser on the network (observe) sees the cards but no controls.
  const fern = await oeffnen('/?tab=system&system=geraete', { fern: true });
  await warten(async () => (await fern.locator('.geraet-karte').count()) === 2, { zeit: 15000, was: 'Karten fern' });
  for (const wahl of ['[data-aktion="alle-online"]', '[data-aktion="suchen"]', '[data-aktion="pruefen"]',
                      '[data-aktion="programmieren"]', '[data-aktion="netzwerk-schreiben"]', '[data-aktion="entfernen"]'])
    assert.equal(await fern.locator(wahl).isVisible(), false, wahl);

  // Writing the Dravo device's network: the sentence outlives the redraw of every card that a
  // new state brings (here the Z21 going offline).
  await s88.locator('[data-aktion="netzwerk-schreiben"]').click();
  const netzMeldung = s88.locator('[data-feld="netzwerk-meldung"]');
  let satz = '';
  await warten(async () => (satz = await netzMeldung.textContent()) !== '', { zeit: 15000, was: 'Netzwerk-Meldung' });
  await z21.locator('[data-feld="online"]').uncheck();
  await warten(async () => (await z21.getAttribute('data-status')) !== 'online', { zeit: 15000, was: 'Z21 offline' });
  assert.equal(await netzMeldung.textContent(), satz);
  assert.ok(prog);
});
