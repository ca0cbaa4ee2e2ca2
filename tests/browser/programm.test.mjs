// The shell against the real program. Tests whose routes the program does not have yet are
// skipped with the route they wait for.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prog, browser, ohneProgramm, mitProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';

mitProgramm();

test('the program serves the shell; a local browser is connected and may quit', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await oeffnen();
  assert.ok(await seite.locator('#beenden').isVisible());
  assert.notEqual(await seite.locator('#rolle').textContent(), '');
  await seite.screenshot({ path: await artefaktPfad('shell-programm.png') });
});

test('a page load asks for nothing that is missing; /favicon.ico is the icon the manifest names', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const fehlend = [];
  const seite = await browser.kontext.newPage();
  seite.on('response', r => { if (r.status() >= 400) fehlend.push(`${r.status()} ${r.url()}`); });
  await seite.goto(prog.url + '/');
  await warten(async () => (await seite.locator('#verbindung-label').textContent()) === 'verbunden', { zeit: 8000, was: 'verbunden' });
  // The page's own requests after the start (the event stream never goes idle).
  await new Promise(ok => setTimeout(ok, 1500));
  assert.deepEqual(fehlend, []);
  const geholt = await seite.evaluate(async () => {
    const bytes = async r => new Uint8Array(await r.arrayBuffer());
    const manifest = await (await fetch('/assets/brand/manifest.json')).json();
    const icon = manifest.icons.find(i => i.sizes === '192x192');
    const png = await bytes(await fetch(icon.src));
    const r = await fetch('/favicon.ico');
    const ico = await bytes(r);
    // An icon container with one image, the manifest's PNG after its 22 header bytes.
    const gleich = ico.length === png.length + 22 && png.every((b, i) => ico[22 + i] === b);
    return [r.status, r.headers.get('Content-Type'), gleich, manifest.start_url, manifest.display];
  });
  assert.deepEqual(geholt, [200, 'image/x-icon', true, '/', 'standalone']);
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
