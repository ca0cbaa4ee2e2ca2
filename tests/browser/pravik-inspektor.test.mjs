// The switching controller's bus overview and node tiles on its interface card, against the real
// program and the fake Pravik station program on loopback: bus 1 holds three modules whose
// stored order differs from the live one; node 3 drives W3, which is fixed in the plan.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mitProgramm, programmOeffnen as oeffnen, projektMitPlan, fehlt } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { Station, ohnePravik } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

const FEST = 'W3 ist festgelegt — nicht schaltbar. Aufheben: Bearbeiten → Weiche → „Festgelegt“.';

test('the bus overview applies a swap and a fixed node is switched only when forced', { skip: ohnePravik, timeout: 120000 }, async t => {
  if (await fehlt(t, ['/api/pravik/boards', 'GET'], ['/api/pravik/bus/apply', 'POST'])) return;
  station = new Station('pravik');
  await station.start();
  // Live: 4AC, 4DC, 2FS; stored: 4AC, 2FS, 4DC. Node 3 sits on the stored 2FS (outputs 8–15).
  station.befehl('bus 1 90C0A0 90A0C0');
  station.befehl('knoten 3 10 1 W3');
  const seite = await oeffnen('/');
  const [a, b, text] = await projektMitPlan(seite, {
    project: { name: 'Pravik' },
    interfaces: [station.pravikSchnittstelle()],
    trackPlan: { model: { settings: { weichenBeimVerbinden: 'nicht' }, insts: [
      { id: 'W3', name: 'W3', type: 'turnoutL', px: 0, py: 0, rot: 0, swProto: 'pv', swInterfaceId: 'P', pvNode: 3, festState: 0 },
    ] } },
  });
  assert.equal(a, 200);
  assert.equal(b, 200, text);
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
  await seite.goto(new URL('/?tab=system&system=geraete', seite.url()).href);

  const karte = seite.locator('.geraet-karte[data-id="P"]');
  await warten(async () => (await karte.getAttribute('data-status')) === 'online', { zeit: 20000, was: 'Karte online' });
  await karte.locator('[data-abschnitt="bus"] > summary').click();
  const bus1 = karte.locator('.pv-bus[data-bus="1"]');
  const live = bus1.locator('[data-seite="live"] tbody tr');
  const gespeichert = () => bus1.locator('[data-seite="stored"] [data-feld="modul"]').allTextContents();
  await warten(async () => (await live.count()) === 3, { zeit: 15000, was: 'drei Module auf Bus 1' });
  assert.deepEqual(await gespeichert(), ['1: Nolva-4AC', '2: Nolva-2FS', '3: Nolva-4DC']);
  assert.equal(await bus1.getAttribute('data-synced'), 'false');

  // The stored 2FS now sits at the third place, the stored 4DC at the second.
  await live.nth(1).locator('select').selectOption('2');
  await live.nth(2).locator('select').selectOption('1');
  assert.equal(await bus1.locator('[data-mark="neu"], [data-mark="entfernt"]').count(), 0);
  await seite.screenshot({ path: await artefaktPfad('pravik-bus.png') });
  await bus1.locator('[data-aktion="pv-anwenden"]').click();
  await warten(async () => station.zeilen.some(z => /^rx 67( [0-9A-F]{2}){3} 00 12 01 00 03$/.test(z)), { zeit: 15000, was: 'Knoten 3 nach Ausgang 18' });
  await warten(async () => station.zeilen.some(z => z.startsWith('rx 69 ')), { zeit: 15000, was: 'BusSet' });
  await warten(async () => JSON.stringify(await gespeichert()) === JSON.stringify(['1: Nolva-4AC', '2: Nolva-4DC', '3: Nolva-2FS']),
               { zeit: 15000, was: 'die neue Reihenfolge' });
  assert.equal(await bus1.getAttribute('data-synced'), 'true');

  // The node tile: its picture, its aspect, the lock sentence of the fixed turnout.
  await karte.locator('[data-abschnitt="knoten"] > summary').click();
  const kachel = karte.locator('.pv-kachel[data-adresse="3"]');
  await warten(async () => (await kachel.count()) === 1, { zeit: 15000, was: 'Kachel von Knoten 3' });
  assert.equal(await kachel.locator('[data-feld="name"]').textContent(), 'W3');
  assert.match(await kachel.locator('[data-feld="aspekt"]').textContent(), /· Straight$/);
  assert.match(await kachel.locator('img').getAttribute('src'), /\/assets\/pravik\/Weichen\/rechts-gerade\.svg$/);
  assert.ok(await kachel.locator('img').evaluate(i => i.complete && i.naturalWidth > 0), 'das Bild lädt');
  assert.equal(await kachel.locator('[data-feld="sperre"]').textContent(), FEST);
  assert.equal(await kachel.getAttribute('data-art'), 'festgelegt');

  const geschaltet = () => station.zeilen.filter(z => z.startsWith('rx 6C ')).length;
  await kachel.click();
  const frage = seite.locator('[data-dialog="pv-erzwingen"]');
  await frage.waitFor();
  assert.deepEqual(await frage.locator('.dialog-text').allTextContents(), [FEST]);
  await seite.screenshot({ path: await artefaktPfad('pravik-erzwingen.png') });
  assert.equal(geschaltet(), 0);
  await frage.locator('button[data-wert="true"]').click();
  await warten(async () => geschaltet() === 1, { zeit: 15000, was: 'rx 6C' });
  assert.ok(station.zeilen.some(z => /^rx 6C .* 03 01$/.test(z)), station.zeilen.filter(z => z.startsWith('rx 6C')).join('\n'));
  await warten(async () => /· Right$/.test(await kachel.locator('[data-feld="aspekt"]').textContent()),
               { zeit: 15000, was: 'der neue Aspekt' });
  assert.match(await kachel.locator('img').getAttribute('src'), /rechts-abzweig\.svg$/);
});
