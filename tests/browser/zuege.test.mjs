// The trains panel against the real program (with the route dispatcher) and the fake Z21
// station with the project's layout behind it: X – A – B – C – Y (contacts 1.1–1.3 on A, B and C,
// none on the short end blocks), stations Nord (A) and Süd (C),
// push-pull train T (20 cm) led by L3 (DCC 3, 128 steps, 5 cm/s per step) placed in A facing C.
// The panel sends T off in automatic operation and counts its dwell at Süd down; a refused mode
// change is shown under the train; docked into the main window the panel lists the same.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { STRECKE, mitStationStarten } from './anlage-ordner.mjs';
import { andocken, browserStarten, warten } from './browser.mjs';
import { ohneStation } from './station.mjs';

// nordStop: Nord stands on stop, so an automatic train there is held.
function projekt(host, { nordStop = false } = {}) {
  const kurve = { cmPerS: {}, samples: {} };
  for (let s = 1; s <= 126; s++) { kurve.cmPerS[s] = 5 * s; kurve.samples[s] = 2; }
  return {
    anlage: {
      schemaVersion: 15,
      project: { name: 'Strecke' },
      interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host, enabled: true,
                     capabilities: ['drive', 'switch', 'feedback'], standardFor: ['drive', 'switch', 'feedback'] }],
      locos: [{ id: 'L3', name: 'Lok 3', address: 3, protocol: 'dcc', speedSteps: 128, interfaceId: 'z', lengthCm: 20 }],
      trains: [{ id: 'T', name: 'T', lenCm: 20, wendezug: true, locos: [{ id: 'L3' }], wagons: [],
                 placement: { blockId: 'A', posCm: 40, forwardEnd: 1 } }],
      stations: [{ id: 'nord', name: 'Nord', blocks: ['A'], ...(nordStop ? { mode: 'stop' } : {}) },
                 { id: 'sued', name: 'Süd', blocks: ['C'] }],
      trackPlan: { revision: 1, schemaVersion: 2, model: STRECKE },
      eingelernt: { L3: kurve },
    },
    gelernt: { schemaVersion: 5, lokKurven: { L3: kurve } },
  };
}

let station = null, prog = null, browser = null, tmp = null;
afterEach(async () => {
  await browser?.schliessen();
  await prog?.stop();
  await station?.stop();
  if (tmp) await rm(tmp, { recursive: true, force: true });
  station = prog = browser = tmp = null;
});

async function starten(optionen = {}) {
  ({ tmp, station, prog } = await mitStationStarten('talvor-zuege-', host => projekt(host, optionen), projekt('')));
  browser = await browserStarten();
}

// A failure with the program's last lines (without the polling requests).
const mitAusgabe = e => {
  throw new Error(e.message + '\n' + prog.letzteZeilen());
};

const zeile = seite => seite.locator('.zuege-zug[data-zug="T"]');
const halt = seite => zeile(seite).locator('.zuege-halt');

test('trains panel: a refusal shown, T sent off in auto, the dwell at Süd counted down, docked the same',
     { skip: ohneStation, timeout: 180000 }, async () => {
  await starten();
  const an = await fetch(prog.url + '/api/hardware/online', { method: 'POST' });
  assert.equal(an.status, 200, await an.text());

  const seite = await browser.kontext.newPage();
  await seite.goto(prog.url + '/?panel=zuege');
  await zeile(seite).waitFor({ timeout: 15000 });
  assert.equal(await zeile(seite).locator('.zuege-name').textContent(), 'T');
  assert.equal(await zeile(seite).locator('.zuege-modus').inputValue(), 'manuell');
  assert.ok(await halt(seite).isHidden());

  // A refusal of the server stays under the train as text, and the mode goes back.
  const abgelehnt = 'Fahrstraße <b>gesperrt</b>';
  await seite.route('**/api/train/auto', r => r.fulfill({ status: 409, contentType: 'text/plain', body: abgelehnt }));
  await zeile(seite).locator('.zuege-modus').selectOption('auto');
  await warten(async () => (await zeile(seite).locator('.zuege-meldung').textContent()) === abgelehnt, { was: 'Ablehnung' });
  assert.equal(await zeile(seite).locator('.zuege-meldung b').count(), 0, 'a text node, not markup');
  assert.equal(await zeile(seite).locator('.zuege-modus').inputValue(), 'manuell');
  await seite.unroute('**/api/train/auto');

  // Sent off for real: T drives to Süd and dwells there 10 s, counted down.
  const gesendet = seite.waitForRequest(r => r.url().endsWith('/api/train/auto') && r.method() === 'POST');
  await zeile(seite).locator('.zuege-modus').selectOption('auto');
  assert.deepEqual(JSON.parse((await gesendet).postData()), { trainId: 'T', on: true, depart: true, mode: 'auto' });
  // The row takes the mode once the server's answer is in; the message line is empty before.
  await warten(async () => (await zeile(seite).getAttribute('data-modus')) === 'auto', { was: 'Modus auto' });
  assert.equal(await zeile(seite).locator('.zuege-meldung').textContent(), '');
  let erst = 0;
  await warten(async () => {
    const m = /^Süd — Abfahrt in (\d+) s$/.exec((await halt(seite).textContent()) || '');
    erst = m ? Number(m[1]) : 0;
    return erst > 0;
  }, { zeit: 60000, was: 'Halt in Süd' }).catch(mitAusgabe);
  assert.ok(erst <= 10, `countdown from 10 s: ${erst}`);
  assert.equal(await zeile(seite).locator('.zuege-balken').getAttribute('max'), '10');
  await warten(async () => Number(await halt(seite).getAttribute('data-rest')) < erst, { zeit: 3000, was: 'zählt herunter' });

  // Docked from the pop-out into the open main window: the same train with the same dwell.
  const haupt = await browser.kontext.newPage();
  await haupt.goto(prog.url + '/');
  await haupt.locator('#shell').waitFor({ timeout: 15000 });
  assert.ok(await haupt.locator('#dock').isHidden());
  await andocken(seite.locator('#panel .dock-an'));
  await zeile(haupt).waitFor({ timeout: 15000 });
  assert.deepEqual(await haupt.evaluate(() => JSON.parse(localStorage.getItem('dravo-dock'))), ['zuege']);
  assert.equal(await zeile(haupt).getAttribute('data-modus'), 'auto');
  await warten(async () => /^Süd — Abfahrt in \d+ s$/.test((await halt(haupt).textContent()) || ''), { was: 'angedockt: Halt in Süd' });

  // The dwell ends: the countdown goes and T turns.
  await warten(async () => await halt(haupt).isHidden(), { zeit: 20000, was: 'Halt vorbei' });
  await warten(async () => station.zeilen.includes('rx 0A 00 40 00 E4 13 00 03 00 F4'), { zeit: 10000, was: 'Wende' });

  // Undocked again: the list is gone from the main window and stays so after a reload.
  await haupt.locator('#dock .dock-ab').click();
  assert.ok(await haupt.locator('#dock').isHidden());
  await haupt.reload();
  await haupt.locator('#shell').waitFor({ timeout: 15000 });
  assert.ok(await haupt.locator('#dock').isHidden());
});

test('trains panel: the sign of a held train, its cause and its sentence as text', { skip: ohneStation, timeout: 120000 }, async () => {
  await starten({ nordStop: true });
  const an = await fetch(prog.url + '/api/hardware/online', { method: 'POST' });
  assert.equal(an.status, 200, await an.text());
  const seite = await browser.kontext.newPage();
  await seite.goto(prog.url + '/?panel=zuege');
  await zeile(seite).waitFor({ timeout: 15000 });
  assert.equal(await zeile(seite).locator('.zuege-schild').textContent(), '');
  await zeile(seite).locator('.zuege-modus').selectOption('auto');
  const schild = zeile(seite).locator('.zuege-schild');
  await warten(async () => (await schild.getAttribute('data-art')) === 'bahnhof-stop', { zeit: 30000, was: 'Schild bahnhof-stop' })
    .catch(mitAusgabe);
  assert.equal(await schild.textContent(), 'Bahnhof „Nord“ steht auf Stop — Abfahrt gehalten');
  assert.ok(await halt(seite).isHidden());
  // The same after a reload, from the routes' automatic entry.
  await seite.reload();
  await warten(async () => (await zeile(seite).locator('.zuege-schild').getAttribute('data-art')) === 'bahnhof-stop', { was: 'nach dem Neuladen' });
  assert.equal(await zeile(seite).getAttribute('data-modus'), 'auto');

  // Taken out of the automatic, T waits for nothing: the server drops the reason and the sign
  // goes, in this window and in one opened afterwards.
  await zeile(seite).locator('.zuege-modus').selectOption('manuell');
  await warten(async () => (await zeile(seite).getAttribute('data-modus')) === 'manuell', { was: 'Modus manuell' });
  await warten(async () => (await zeile(seite).locator('.zuege-schild').textContent()) === '', { zeit: 10000, was: 'Schild weg' });
  assert.equal(await zeile(seite).locator('.zuege-schild').getAttribute('data-art'), '');
  const routen = await (await fetch(prog.url + '/api/follower/routes')).json();
  assert.equal(routen.auto.T?.wait ?? '', '');
  const zweite = await browser.kontext.newPage();
  await zweite.goto(prog.url + '/?panel=zuege');
  await zeile(zweite).waitFor({ timeout: 15000 });
  await warten(async () => (await zeile(zweite).getAttribute('data-modus')) === 'manuell', { was: 'zweites Fenster manuell' });
  assert.equal(await zeile(zweite).locator('.zuege-schild').textContent(), '');
});
