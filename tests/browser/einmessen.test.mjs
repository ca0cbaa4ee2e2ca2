// The speed-gate calibration of the locomotive form against the real program and the fake
// Ostrel station program with its gate in automatic mode on loopback: a run started from the
// form and followed to its end, its refusal shown as text, in German and English.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browser, label, prog, mitProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { Station, ohneOstrel } from './station.mjs';

mitProgramm();

let station = null;

afterEach(async () => {
  await station?.stop();
  station = null;
});

// Opens the locomotive's form and waits until its gate is listed.
async function formular(seite) {
  await seite.locator('.fz-liste tr[data-id="taurus"]').click();
  const panel = seite.locator('.einmessen');
  await warten(async () => {
    await panel.locator('.em-tor').focus();
    await seite.locator('.fz-formular h3').focus();
    return (await panel.locator('.em-tor option').first().getAttribute('value')) === '0';
  }, { zeit: 30000, was: 'Tor gelistet' });
  return panel;
}

test('a calibration runs from the locomotive form to its curve', { skip: ohneOstrel, timeout: 180000 }, async t => {
  if (await fehlt(t, ['/api/loco/einmessen/start', 'POST'], ['/api/loco/einmessen/progress', 'GET'])) return;
  station = new Station('ostrel');
  await station.start(['--modul', '7:5:Tor', '--tachrin-auto', '7,3,20']);
  const [host, port] = station.host.split(':');
  const seite = await oeffnen('/?tab=locos');
  const p = {
    project: { name: 'Einmessen' },
    interfaces: [{ id: 'ost', name: 'Ostrel', deviceId: 3, host, port: Number(port), transport: 'udp', enabled: true,
                   capabilities: ['drive', 'switch'], standardFor: ['drive', 'switch'] }],
    locos: [{ id: 'taurus', name: 'Taurus', protocol: 'dcc', address: 3, speedSteps: 28, interfaceId: 'ost' }],
  };
  assert.equal((await post(seite, '/api/project/save?force=1', p))[0], 200);
  await seite.reload();
  const panel = await (async () => {
    assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
    return formular(seite);
  })();
  assert.equal(await panel.locator('legend').first().textContent(), 'Einmessen mit dem Tachrin');
  assert.match(await panel.locator('.em-tor option').first().textContent(), /^Tachrin 7 an Ostrel$/);

  // Typed steps outside the scale: what is wrong with them, not a word about marking.
  await panel.locator('.em-stufen').fill('0, 300');
  await panel.locator('.em-start').click();
  await warten(async () => (await panel.locator('.em-fehler').textContent()) ===
                 'Keine der eingegebenen Fahrstufen liegt zwischen 1 und 28 — mehr Stufen hat die Lok nicht.',
               { was: 'Stufen außerhalb als Text' });

  await panel.locator('.em-stufen').fill('2, 4');
  await panel.locator('.em-start').click();
  await warten(async () => (await panel.locator('.em-phase').textContent()) === 'Stand: fertig' &&
                             (await panel.locator('.em-notiz').count()) === 4,
               { zeit: 90000, was: 'fertig' });
  assert.equal(await panel.locator('.em-status').textContent(), 'Fertig — Kennlinie geschrieben.');
  // 40 mm/s at 1:87 are 12.5 km/h; the table shows both directions.
  const zeile = panel.locator('.em-werte tbody tr').filter({ hasText: /^2/ });
  assert.equal(await zeile.locator('td').nth(1).textContent(), '12.5');
  await panel.locator('.em-einheit').selectOption('mph');
  assert.equal(await zeile.locator('td').nth(1).textContent(), '7.8');
  await seite.screenshot({ path: await artefaktPfad('einmessen-de.png'), fullPage: true });

  // The curve is the project's, from the gate: the curves document carries it.
  await warten(async () => {
    const text = await seite.evaluate(async () => (await fetch('/api/follower/curves', { cache: 'no-store' })).text());
    return /"perDirection":true,"forward":\[\d+,125,/.test(text) && text.includes('"quelle":"tachrin"');
  }, { was: 'Kurve im Kurvendokument' });

  // English.
  assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  const en = await browser.kontext.newPage();
  await en.goto(prog.url + '/?tab=locos');
  await warten(async () => (await label(en)) === 'connected', { was: 'connected' });
  const enPanel = await formular(en);
  assert.equal(await enPanel.locator('legend').first().textContent(), 'Calibration with the Tachrin');
  await warten(async () => (await enPanel.locator('.em-phase').textContent()) === 'State: done', { was: 'englisch' });
  assert.equal(await enPanel.locator('.em-status').textContent(), 'Done — curve written.');
  await enPanel.locator('.em-drehen').click();
  await warten(async () => (await enPanel.locator('.em-fehler').textContent()) === 'No calibration is running.', { was: '409 englisch' });
  await en.screenshot({ path: await artefaktPfad('einmessen-en.png'), fullPage: true });
});
