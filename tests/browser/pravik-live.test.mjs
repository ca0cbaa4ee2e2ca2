// The switching controller's global LED setting and its modules' live outputs, from its interface
// card against the real program and the fake Pravik station program on loopback. Bus 1 holds an
// output module (outputs 0–7) and an LED module (8–15) whose room-light node has address 2.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mitProgramm, programmOeffnen as oeffnen, projektMitPlan } from './umgebung.mjs';
import { artefaktPfad, post, ruhig, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { Station, ohnePravik } from './station.mjs';

mitProgramm();

let station = null;
afterEach(async () => {
  if (station) await station.stop();
  station = null;
});

async function einrichten() {
  station = new Station('pravik');
  await station.start();
  for (const z of ['bus 1 9081 9081', 'knoten 0 0 1 W1', 'led 2 8']) station.befehl(z);
  const seite = await oeffnen('/');
  const [a, b, text] = await projektMitPlan(seite, {
    project: { name: 'Pravik' }, interfaces: [station.pravikSchnittstelle()], trackPlan: { model: { insts: [] } },
  });
  assert.equal(a, 200);
  assert.equal(b, 200, text);
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
  await seite.locator('#nav button[data-tab="system"]').click();
  await seite.locator('[data-geh-system="geraete"]').click();
  const karte = seite.locator('.geraet-karte[data-id="P"]');
  await warten(async () => (await karte.getAttribute('data-status')) === 'online', { zeit: 20000, was: 'Karte online' });
  return { seite, karte };
}

// What the fake holds for a node: its line "knoten <address> …".
async function imFake(adresse) {
  const vorher = station.zeilen.length;
  station.befehl(`zeige ${adresse}`);
  return warten(async () => station.zeilen.slice(vorher).find(z => z.startsWith(`knoten ${adresse} `)),
                { was: `Knoten ${adresse} in der Attrappe` });
}

const textIst = (ort, erwartet, was) =>
  warten(async () => (await ort.textContent()) === erwartet, { was: `${was}: „${erwartet}“` });

test('the global LED setting sets every LED module to a day curve or to fixed levels', { skip: ohnePravik, timeout: 120000 }, async () => {
  const { seite, karte } = await einrichten();
  await karte.locator('[data-abschnitt="einstellungen"] > summary').click();
  const led = karte.locator('[data-feld="pv-ledglobal"]');
  const meldung = led.locator('[data-feld="pv-ledglobal-meldung"]');
  await led.locator('[data-feld="ledglobal-kurve"]').selectOption('1');
  await led.locator('[data-aktion="pv-ledglobal"]').click();
  await textIst(meldung, '1 LED-Modul(e) gestellt.', 'Kurve gestellt');
  assert.match(await imFake(2), /^knoten 2 zustand=1 /);

  await led.locator('[data-feld="ledglobal-art-fest"]').check();
  for (const [k, v] of [['r', 100], ['g', 200], ['b', 300], ['w', 400]]) await led.locator(`[data-feld="ledglobal-${k}"]`).fill(String(v));
  await led.locator('[data-aktion="pv-ledglobal"]').click();
  await warten(async () => /kanaele=100,200,300,400$/.test(await imFake(2)), { was: 'feste Werte in der Attrappe' });
  await textIst(meldung, '1 LED-Modul(e) gestellt.', 'feste Werte gestellt');
  await seite.setViewportSize({ width: 390, height: 900 });
  await led.scrollIntoViewIfNeeded();
  await seite.screenshot({ path: await artefaktPfad('pravik-ledglobal-390.png') });
  await seite.setViewportSize({ width: 1280, height: 900 });

  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  await karte.locator('[data-abschnitt="einstellungen"] > summary').click();
  assert.equal(await led.locator('[data-aktion="pv-ledglobal"]').textContent(), 'Apply to all LED modules');
  await led.locator('[data-feld="ledglobal-kurve"]').selectOption('0');
  assert.equal(await led.locator('[data-feld="ledglobal-art-kurve"]').isChecked(), true);
  await led.locator('[data-aktion="pv-ledglobal"]').click();
  await textIst(meldung, '1 LED module(s) set.', 'englisch gestellt');
  assert.match(await imFake(2), /^knoten 2 zustand=0 /);
  // Offline the server refuses; its text stands on the card.
  assert.equal((await post(seite, '/api/hardware/offline', {}))[0], 200);
  await led.locator('[data-aktion="pv-ledglobal"]').click();
  await warten(async () => (await meldung.getAttribute('data-fehler')) === 'ja' && (await meldung.textContent()) !== '',
               { was: 'Ablehnung offline' });
});

test('an open module shows its outputs live and the stream ends when it is closed', { skip: ohnePravik, timeout: 120000 }, async () => {
  const { seite, karte } = await einrichten();
  await karte.locator('[data-abschnitt="module"] > summary').click();
  const modul = karte.locator('.pv-modul').first();
  const live = modul.locator('[data-abschnitt="live"]');
  await live.waitFor({ timeout: 15000 });
  const ausgang = n => live.locator(`.pv-live-ausgang[data-ausgang="${n}"]`);
  const abfragen = () => station.zeilen.filter(z => z === 'rx 60 00 00 08').length;
  assert.equal(abfragen(), 0, 'zu bleibt der Strom zu');

  await live.locator('summary').click();
  await warten(async () => (await ausgang(3).getAttribute('data-pegel')) === '0', { was: 'erste Pegel' });
  station.befehl('pegel 3 255');
  await warten(async () => (await ausgang(3).getAttribute('data-pegel')) === '255', { was: 'Ausgang 3 an' });
  assert.equal(await ausgang(3).evaluate(e => e.classList.contains('an')), true);
  assert.equal(await ausgang(3).getAttribute('title'), 'Ausgang 3: 100 %');
  station.befehl('pegel 3 0');
  await warten(async () => (await ausgang(3).getAttribute('data-pegel')) === '0', { was: 'Ausgang 3 aus' });
  await seite.screenshot({ path: await artefaktPfad('pravik-live.png') });

  // A device that goes away shows no levels of before; back online, they come again.
  assert.equal((await post(seite, '/api/hardware/offline', {}))[0], 200);
  const weg = live.locator('[data-feld="pv-live-weg"]');
  await warten(async () => (await weg.isVisible()) && (await ausgang(3).getAttribute('data-pegel')) === '', { was: 'nicht verbunden' });
  assert.equal(await weg.textContent(), 'Nicht verbunden — keine Live-Werte.');
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
  station.befehl('pegel 4 128');
  await warten(async () => (await ausgang(4).getAttribute('data-pegel')) === '128', { zeit: 20000, was: 'wieder verbunden' });
  assert.equal(await weg.isHidden(), true);

  // Closed, the device is no longer asked for the levels (2 s are twenty ticks of the stream).
  await live.locator('summary').click();
  await ruhig(abfragen, { still: 2000, zeit: 30000, was: 'Pegel-Abfragen enden' });
  // Opened again and left by clicks, the same.
  await live.locator('summary').click();
  const bisher = abfragen();
  await warten(async () => abfragen() > bisher, { was: 'Pegel-Abfragen wieder' });
  await seite.locator('#nav button[data-tab="locos"]').click();
  await ruhig(abfragen, { still: 2000, zeit: 30000, was: 'Pegel-Abfragen enden mit der Seite' });
});
