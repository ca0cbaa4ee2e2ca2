// The feedback panel against the real program and the fake Z21 station program on loopback.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { prog, ohneProgramm, mitProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { artefaktPfad, warten } from './browser.mjs';

mitProgramm();

const STATION = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests/fakes/fake_z21_station/fake_z21_station') : '';
const ohneStation = ohneProgramm || (existsSync(STATION) ? false : `keine Station unter "${STATION}"`);

let station = null;

// Starts the station on a free loopback port: its process and "ip:port".
async function stationStarten() {
  const p = spawn(STATION, ['--port', '0'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let aus = '';
  const host = await new Promise((ok, fehler) => {
    p.stdout.on('data', d => {
      aus += d;
      const m = /^z21 (\S+)\n/.exec(aus);
      if (m) ok(m[1]);
    });
    p.once('exit', code => fehler(new Error('Station endet mit ' + code)));
  });
  station = p;
  return host;
}

afterEach(async () => {
  if (!station) return;
  const ende = new Promise(ok => station.once('exit', ok));
  station.kill('SIGTERM');
  await ende;
  station = null;
});

test('the panel shows a contact the station reports', { skip: ohneStation, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/feedback/stream'], ['/api/hardware/online', 'POST'])) return;
  const host = await stationStarten();
  const seite = await oeffnen('/');
  const staat = await (await fetch(prog.url + '/api/state')).json();
  const projekt = {
    ...staat.project,
    interfaces: [{ id: 'z21a', name: 'Z21 Bahnhof Nord', deviceId: 122, host, port: 21105, transport: 'udp',
                   capabilities: ['feedback', 'drive'], enabled: true, standardFor: ['feedback'] }],
  };
  const gespeichert = await seite.evaluate(async p => (await fetch('/api/project/save', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(p),
  })).status, projekt);
  assert.equal(gespeichert, 200);
  const online = await seite.evaluate(async () => {
    const r = await fetch('/api/hardware/online', { method: 'POST' });
    return r.status + ' ' + await r.text();
  });
  assert.match(online, /^200 /);

  const panel = await seite.context().newPage();
  await panel.goto(prog.url + '/?panel=melder');
  const kontakt = panel.locator('[data-itf="z21a"] [data-modul="13"] [data-kontakt="3"]');
  await kontakt.waitFor({ timeout: 15000 });
  assert.equal(await panel.locator('[data-itf="z21a"] .melder-modul').count(), 20);
  assert.equal(await kontakt.evaluate(el => el.classList.contains('belegt')), false);

  station.stdin.write('rbus 13 3 1\n');
  await warten(() => kontakt.evaluate(el => el.classList.contains('belegt')), { zeit: 5000, was: 'Kontakt 13.3 belegt' });
  assert.equal(await panel.locator('.melder-kontakt.belegt').count(), 1);

  await panel.locator('[data-itf="z21a"] .melder-rescan').click();
  await warten(async () => (await panel.locator('[data-itf="z21a"] .melder-meldung:not(.melder-rc-meldung)').textContent()) === '20 Modul(e) gefunden',
               { zeit: 5000, was: 'Antwort des Bus-Scans' });
  await panel.screenshot({ path: await artefaktPfad('melder-panel.png') });
  // At phone width the station's row wraps inside the window: nothing beyond its right edge, and
  // no button squeezed into two lines of text.
  const hoehen = () => panel.locator('[data-itf="z21a"] .melder-kopf button').evaluateAll(l => l.map(e => e.offsetHeight));
  const breitHoch = await hoehen();
  await panel.setViewportSize({ width: 390, height: 844 });
  assert.deepEqual(await hoehen(), breitHoch, 'Knöpfe einzeilig bei 390 px');
  const breit = () => panel.evaluate(() => [document.documentElement.scrollWidth, ...[...document.querySelectorAll('body *')]
    .filter(e => e.checkVisibility() && e.getBoundingClientRect().right > innerWidth + 0.5).slice(0, 5).map(e => e.className)]);
  await warten(async () => (await breit())[0] <= 390, { was: 'keine waagrechte Scrollleiste bei 390 px' })
    .catch(async e => { throw new Error(`${e.message}: ${JSON.stringify(await breit())}`); })
    .finally(async () => panel.screenshot({ path: await artefaktPfad('melder-panel-390.png') }));
});
