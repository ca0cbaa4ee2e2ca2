// The connection label against the stand-in server: it waits out the shell's heartbeats, so it
// runs in a file of its own, beside the others.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stub, label, mitStub, stubOeffnen as oeffnen } from './umgebung.mjs';
import { warten } from './browser.mjs';

mitStub();

test('connection label: verbunden → offline → synchronisiert … → verbunden', { timeout: 60000 }, async () => {
  const seite = await oeffnen();
  await warten(async () => (await label(seite)) === 'verbunden', { was: 'verbunden' });
  const gesehen = [];
  await seite.exposeFunction('zustandGesehen', z => gesehen.push(z));
  await seite.evaluate(() => {
    new MutationObserver(() => window.zustandGesehen(document.querySelector('#verbindung-label').textContent))
      .observe(document.querySelector('#verbindung-label'), { childList: true, characterData: true, subtree: true });
  });
  const port = stub.port;
  await stub.stop();
  await warten(async () => (await label(seite)) === 'offline', { zeit: 20000, was: 'offline' });
  assert.equal(await seite.locator('#banner-titel').textContent(), 'Keine Verbindung zum Sirdal');
  const abrufe = stub.staatAbrufe;
  await stub.start(port);
  await warten(async () => (await label(seite)) === 'verbunden', { zeit: 10000, was: 'wieder verbunden' });
  assert.ok(stub.staatAbrufe > abrufe, 'der Zustand wird nach der Rückkehr neu geholt');
  const ab = gesehen.indexOf('offline');
  assert.deepEqual(gesehen.slice(ab).filter((z, i, l) => z !== l[i - 1]),
                   ['offline', 'synchronisiert …', 'verbunden']);
  assert.ok(gesehen.slice(0, ab).includes('instabil'), 'instabil vor offline');
  await warten(() => stub.offeneStroeme === 1, { zeit: 10000, was: 'Strom wieder offen' });
});
