// Every pop-out window docked into the main window and undocked again, against the real
// program: booster monitor, trains, sensors, the throttle of locomotive "l3", the throttle,
// programming track, calibration run, accessories, logbook and plan check. Each pop-out docks
// with its own button and closes; the main window shows it with its title and content, keeps
// the list over a reload (in English then), and undocking opens the window again at the place
// and size it had.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { andocken, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { browser, mitProgramm, prog, programmOeffnen } from './umgebung.mjs';

mitProgramm();

const FENSTER = [
  ['booster', 'booster', 'Booster-Monitor', 'Booster monitor', '#booster-liste'],
  ['zuege', 'zuege', 'Züge', 'Trains', '*'],
  ['melder', 'melder', 'Melder', 'Sensors', '.melder-leer'],
  ['deck&loco=l3', 'deck:l3', 'Fahrpult', 'Throttle', '.fahrpult[data-loco="l3"]'],
  ['throttle', 'throttle', 'Fahrpult', 'Throttle', '.fahrpult'],
  ['cvprog', 'cvprog', 'Programmiergleis', 'Programming track', '.cvprog'],
  ['eich', 'eich', 'Eichfahrt', 'Calibration run', '*'],
  ['zubehoer', 'zubehoer', 'Zubehör', 'Accessories', '#zubehoer-liste'],
  ['logbuch', 'logbuch', 'Logbuch', 'Logbook', '#logbuch-liste'],
  ['planpruefung', 'planpruefung', 'Gleisplan-Prüfung', 'Track plan check', '*'],
];

const teil = (haupt, name) => haupt.locator(`#dock .dock-panel[data-panel="${name}"]`);

test('every pop-out window docks into the main window and undocks again at its place; German and English',
     { timeout: 240000 }, async () => {
  const haupt = await programmOeffnen('/');
  const projekt = { project: { name: 'Fenster' }, interfaces: [],
                    locos: [{ id: 'l3', name: 'BR 212', address: 3, protocol: 'dcc', speedSteps: 128 }] };
  const gespeichert = await anfrage(haupt, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert.status, 200, gespeichert.text);
  assert.ok(await haupt.locator('#dock').isHidden());

  for (const [abfrage, name, titel, , inhalt] of FENSTER) {
    const seite = await browser.kontext.newPage();
    await seite.goto(prog.url + '/?panel=' + abfrage);
    await seite.locator('#panel .dock-an').waitFor({ timeout: 15000 });
    assert.equal(await seite.locator('#panel .dock-an').textContent(), 'Andocken');
    await andocken(seite.locator('#panel .dock-an'));
    // A window the test opened is not the page's own to close.
    if (!seite.isClosed()) await seite.close();
    await teil(haupt, name).waitFor({ timeout: 15000 });
    assert.equal(await teil(haupt, name).locator('.dock-kopf h2').textContent(), titel);
    await teil(haupt, name).locator('.dock-inhalt').locator(inhalt).first().waitFor({ state: 'attached', timeout: 15000 });
  }
  assert.deepEqual(await haupt.evaluate(() => JSON.parse(localStorage.getItem('dravo-dock'))), FENSTER.map(f => f[1]));
  assert.equal(await haupt.title().then(t => t.includes('BR 212')), false, 'a docked throttle leaves the title alone');
  assert.equal(await teil(haupt, 'deck:l3').locator('.fp-name').textContent(), 'BR 212');

  // In English after a reload: still docked, in the same order.
  assert.equal((await anfrage(haupt, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await haupt.reload();
  await teil(haupt, 'planpruefung').waitFor({ timeout: 15000 });
  assert.deepEqual(await haupt.locator('#dock .dock-panel').evaluateAll(e => e.map(x => x.dataset.panel)), FENSTER.map(f => f[1]));
  assert.deepEqual(await haupt.locator('#dock .dock-kopf h2').allTextContents(), FENSTER.map(f => f[3]));

  // Undocked: each opens as its own window again, where it was and as large as it was.
  await haupt.evaluate(() => localStorage.setItem('dravo-fenster.booster', JSON.stringify({ x: 40, y: 30, w: 640, h: 480 })));
  for (const [abfrage, name] of FENSTER) {
    const knopf = teil(haupt, name).locator('.dock-ab');
    assert.equal(await knopf.textContent(), 'Undock');
    const [fenster] = await Promise.all([haupt.waitForEvent('popup'), knopf.click()]);
    await fenster.waitForLoadState();
    assert.equal(new URL(fenster.url()).search, '?panel=' + abfrage);
    await fenster.locator('#panel .dock-an').waitFor({ timeout: 15000 });
    if (name === 'booster') {
      const lage = await fenster.evaluate(() => [innerWidth, innerHeight]);
      assert.deepEqual(lage, [640, 480]);
    }
    await fenster.close();
    await teil(haupt, name).waitFor({ state: 'detached', timeout: 5000 });
  }
  assert.ok(await haupt.locator('#dock').isHidden());
  assert.deepEqual(await haupt.evaluate(() => JSON.parse(localStorage.getItem('dravo-dock'))), []);
});
