// The administrator gives a browser on the network another role; that browser's access badge
// follows with its next heartbeat. It waits out a heartbeat period, so it runs in a file of its
// own, beside the others.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { warten } from './browser.mjs';

mitProgramm();

// The heartbeat period while the event stream is live, and some room for a busy machine.
const HERZSCHLAG_MS = 15000;
const SPIEL_MS = 5000;

test('the administrator sets a network browser to "operate": its badge shows "Bedienen" within one heartbeat', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const fern = await oeffnen('/?tab=system&system=zugriff', { fern: true });
  assert.equal(await fern.locator('#rolle').textContent(), 'Beobachten');

  const admin = await oeffnen('/?tab=system&system=zugriff');
  const zeile = admin.locator('tr[data-lokal="nein"]');
  await zeile.waitFor();
  assert.equal(await zeile.locator('[data-feld="rollen-label"]').textContent(), 'Beobachten');
  const t0 = Date.now();
  await zeile.locator('select').selectOption('operate');
  await warten(async () => (await zeile.locator('[data-feld="rollen-label"]').textContent()) === 'Bedienen',
               { zeit: 15000, was: 'Liste der Verwaltung' });
  await warten(async () => (await fern.locator('#rolle').textContent()) === 'Bedienen',
               { zeit: HERZSCHLAG_MS + SPIEL_MS, was: 'Abzeichen des Netzwerk-Browsers' });
  assert.ok(Date.now() - t0 <= HERZSCHLAG_MS + SPIEL_MS);
  assert.equal(await fern.locator('[data-feld="eigene-rolle"]').textContent(), 'Bedienen');
});
