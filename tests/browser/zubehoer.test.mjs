// The accessory panel against the real program and the fake Z21 station program on loopback.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { prog, mitProgramm, programmOeffnen as oeffnen, fehlt, projektMitPlan } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { Station, ohneStation } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

test('a click on the tile of W1 switches it at the station and shows the new position', { skip: ohneStation, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/turnout/switch', 'POST'], ['/api/hardware/online', 'POST'])) return;
  station = new Station();
  await station.start();
  const haupt = await oeffnen();
  const projekt = {
    project: { name: 'Weichen' },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: station.host, enabled: true,
                   capabilities: ['drive', 'switch'], standardFor: ['switch'] }],
    trackPlan: { model: { insts: [
      { id: 1, type: 'turnout_right', px: 0, py: 0, name: 'W1', swAddr: 1, swInterfaceId: 'z', swProto: 'dcc' },
      { id: 2, type: 'straight', px: 200, py: 0 },
    ] } },
  };
  const gespeichert = await haupt.evaluate(async p => {
    const r = await fetch('/api/project/save?force=1', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(p) });
    return [r.status, await r.text()];
  }, projekt);
  assert.equal(gespeichert[0], 200, gespeichert[1]);
  const plan = await haupt.evaluate(async p => {
    const r = await fetch('/api/trackplan', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ trackPlan: p.trackPlan }) });
    return [r.status, await r.text()];
  }, projekt);
  assert.equal(plan[0], 200, plan[1]);
  const online = await haupt.evaluate(async () => {
    const r = await fetch('/api/hardware/online', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    return r.json();
  });
  assert.equal(online.online, 1, JSON.stringify(online));

  const panel = await haupt.context().newPage();
  await panel.goto(prog.url + '/?panel=zubehoer');
  const kachel = panel.locator('.zubehoer-kachel[data-id="1"]');
  await kachel.waitFor();
  assert.equal(await kachel.locator('.zubehoer-name').textContent(), 'W1');
  assert.equal(await kachel.getAttribute('data-lage'), '');
  await kachel.click();
  await warten(async () => station.empfangen('09 00 40 00 53 00 00 89 DA') === 1, { zeit: 15000, was: 'EIN an der Station' });
  await warten(async () => (await kachel.getAttribute('data-lage')) === '1', { was: 'neue Lage in der Kachel' });
  assert.equal(await kachel.locator('.zubehoer-lage').textContent(), 'Abzweig');
  // The position in words; what went on the wire only as the tooltip.
  const meldung = panel.locator('#zubehoer-meldung');
  assert.equal(await meldung.textContent(), 'W1: Abzweig');
  assert.equal(await meldung.getAttribute('title'), 'Z21 Adresse 1 Zustand 1');
  const lagen = await (await fetch(`${prog.url}/api/turnout/positions`)).json();
  assert.deepEqual(lagen, { positions: { 1: 1 } });
  await panel.screenshot({ path: await artefaktPfad('zubehoer-panel.png') });
});

test('the position the end-position contacts report is adopted and shown on the tile', { skip: ohneStation, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/turnout/switch', 'POST'], ['/api/hardware/online', 'POST'])) return;
  await station?.stop();
  station = new Station();
  await station.start();
  const haupt = await oeffnen();
  const projekt = {
    project: { name: 'Endlagen' },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: station.host, enabled: true,
                   capabilities: ['drive', 'switch', 'feedback'], standardFor: ['switch', 'feedback'] }],
    trackPlan: { model: { insts: [
      { id: 1, type: 'turnout_right', px: 0, py: 0, name: 'W1', swAddr: 1, swInterfaceId: 'z', swProto: 'dcc',
        endlagen: { itf: 'z', a: [{ gn: '2.1', rt: '2.2' }] } },
      { id: 2, type: 'straight', px: 200, py: 0 },
    ],
    // A driving map is made only for a plan with a block.
    blocks: [{ id: 'A', anchor: { pieceId: 2, t: 0.5 }, sensors: [] }] } },
  };
  const antwort = await projektMitPlan(haupt, projekt);
  assert.deepEqual(antwort.slice(0, 2), [200, 200], antwort[2]);

  const panel = await haupt.context().newPage();
  await panel.goto(prog.url + '/?panel=zubehoer');
  const kachel = panel.locator('.zubehoer-kachel[data-id="1"]');
  await kachel.waitFor();
  const online = await haupt.evaluate(async () => (await fetch('/api/hardware/online', { method: 'POST', body: '{}' })).json());
  assert.equal(online.online, 1, JSON.stringify(online));
  // No contact has reported yet: W1 is marked as not confirmed.
  const unbestaetigt = async k => {
    await warten(async () => (await k.getAttribute('data-endlage')) === 'offen', { zeit: 15000, was: 'W1 unbestätigt' });
    assert.match(await k.locator('.zubehoer-endlage').textContent(), /^Endlage nicht bestätigt: Antrieb 1: grün 2\.1 /);
  };
  await unbestaetigt(kachel);
  // A panel opened after the feed went out gets the current state from the stream at once.
  const spaet = await haupt.context().newPage();
  await spaet.goto(prog.url + '/?panel=zubehoer');
  await unbestaetigt(spaet.locator('.zubehoer-kachel[data-id="1"]'));

  // The green contact reports: the program adopts position 0 from it.
  station.befehl('rbus 2 1 1');
  await warten(async () => (await kachel.getAttribute('data-lage')) === '0', { zeit: 15000, was: 'übernommene Lage 0' });
  assert.equal(await kachel.locator('.zubehoer-lage').textContent(), 'Stamm');
  // Confirmed by its contacts: the marking goes.
  await warten(async () => (await kachel.getAttribute('data-endlage')) === '', { was: 'Markierung weg' });
  assert.equal(await kachel.locator('.zubehoer-endlage').isHidden(), true);
  await panel.screenshot({ path: await artefaktPfad('zubehoer-endlage.png') });
});
