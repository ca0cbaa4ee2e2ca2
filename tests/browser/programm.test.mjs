// The shell against the real program. Tests whose routes the program does not have yet are
// skipped with the route they wait for.

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { Programm, programmDa, PROGRAMM } from './programm.mjs';
import { browserStarten, artefaktPfad, warten } from './browser.mjs';

const ohneProgramm = programmDa() ? false : `kein Programm unter "${PROGRAMM}"`;

let prog;
let browser;

beforeEach(async () => {
  if (ohneProgramm) return;
  prog = new Programm();
  await prog.start();
  browser = await browserStarten();
});

afterEach(async () => {
  if (ohneProgramm) return;
  await browser.schliessen();
  await prog.stop();
});

async function oeffnen() {
  const seite = await browser.kontext.newPage();
  await seite.goto(prog.url + '/');
  await warten(async () => (await label(seite)) === 'verbunden', { zeit: 8000, was: 'verbunden' });
  return seite;
}

const label = seite => seite.locator('#verbindung-label').textContent();

async function fehlt(t, ...routen) {
  for (const [pfad, methode] of routen) {
    if (!(await prog.routeDa(pfad, methode))) {
      t.skip(`wartet auf ${methode || 'GET'} ${pfad}`);
      return true;
    }
  }
  return false;
}

test('the program serves the shell; a local browser is connected and may quit', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await oeffnen();
  assert.ok(await seite.locator('#beenden').isVisible());
  assert.notEqual(await seite.locator('#rolle').textContent(), '');
  await seite.screenshot({ path: await artefaktPfad('shell-programm.png') });
});

test('two tabs open one /api/stream; the other tab takes it over within a second', { skip: ohneProgramm, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/stream', 'POST'])) return;
  const a = await oeffnen();
  await warten(() => prog.offeneStroeme === 1, { was: 'erster Strom' });
  await oeffnen();
  await new Promise(ok => setTimeout(ok, 1500));
  assert.equal(prog.offeneStroeme, 1);
  assert.equal(prog.hoechstOffen, 1);
  const vorher = prog.geoeffnet;
  const t0 = Date.now();
  await a.close({ runBeforeUnload: true });
  await warten(() => prog.geoeffnet > vorher && prog.offeneStroeme === 1, { was: 'Übernahme' });
  assert.ok(Date.now() - t0 < 1000, `Übernahme nach ${Date.now() - t0} ms`);
  await new Promise(ok => setTimeout(ok, 300));
  assert.equal(prog.offeneStroeme, 1);
});

test('verbunden → offline while the program is gone → synchronisiert … → verbunden', { skip: ohneProgramm, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/state'])) return;
  const seite = await oeffnen();
  const gesehen = [];
  await seite.exposeFunction('zustandGesehen', z => gesehen.push(z));
  await seite.evaluate(() => {
    const el = document.querySelector('#verbindung-label');
    new MutationObserver(() => window.zustandGesehen(el.textContent))
      .observe(el, { childList: true, characterData: true, subtree: true });
  });
  await prog.anhalten('SIGKILL');
  await warten(async () => (await label(seite)) === 'offline', { zeit: 20000, was: 'offline' });
  await prog.wiederStarten();
  await warten(async () => (await label(seite)) === 'verbunden', { zeit: 10000, was: 'wieder verbunden' });
  const ab = gesehen.indexOf('offline');
  assert.deepEqual(gesehen.slice(ab).filter((z, i, l) => z !== l[i - 1]),
                   ['offline', 'synchronisiert …', 'verbunden']);
});

test('POST /api/shutdown closes the pop-outs about 250 ms after "beenden"', { skip: ohneProgramm, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/shutdown'], ['/api/stream', 'POST'])) return;
  const seite = await oeffnen();
  await warten(() => prog.offeneStroeme === 1, { was: 'Strom' });
  const popupDa = browser.kontext.waitForEvent('page');
  await seite.evaluate(async () => (await import('/fenster.js')).panelOeffnen('zuege'));
  const popup = await popupDa;
  const zu = new Promise(ok => popup.once('close', () => ok(Date.now())));
  const t0 = Date.now();
  const status = await seite.evaluate(async () => (await fetch('/api/shutdown', { method: 'POST' })).status);
  assert.equal(status, 202);
  const dauer = (await zu) - t0;
  assert.ok(dauer >= 200 && dauer < 1500, `Pop-out nach ${dauer} ms geschlossen`);
  const ende = await Promise.race([prog.beendet, new Promise(ok => setTimeout(() => ok('läuft noch'), 8000))]);
  assert.equal(ende, 0, 'das Programm endet nach dem Beenden');
});
