// The throttle's cab signal and km/h against the real program in the dry run: train T (L3 with
// a learned curve) drives from A into B, where its route ends in
// front of signal S2 at halt. The throttle of L3 shows S1's clear aspect with the distant
// aspect first, then S2's halt in words and lamps with the reason, the distance to the halt
// point counting down, and km/h beside the step; L4 without a learned curve says it has none
// rather than "0 km/h". German and English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { STRECKE } from './anlage-ordner.mjs';
import { apiJson, mitLauf, zugProjekt } from './betrieb-seite.mjs';
import { warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { ohneStation } from './station.mjs';

// S1 at A's end 1, S2 at B's end 1, both beside the track and without a decoder.
const SIGNALE = [
  { id: 'S1', name: 'S1', art: 'haupt', sys: 'hv_as', dock: { pieceId: 2, t: 0.95, side: 1 }, px: 400, py: 24 },
  { id: 'S2', name: 'Esig B', art: 'haupt', sys: 'hv_as', dock: { pieceId: 3, t: 0.95, side: 1 }, px: 640, py: 24 },
];

function projekt(host) {
  const p = zugProjekt(host);
  p.anlage.trackPlan.model = { ...STRECKE, signals: SIGNALE };
  p.anlage.locos.push({ id: 'L4', name: 'Lok 4', address: 4, protocol: 'dcc', speedSteps: 128, interfaceId: 'z', lengthCm: 20 });
  return p;
}

const lauf = mitLauf(projekt);

async function deck(lok) {
  const seite = await lauf.browser.kontext.newPage();
  await seite.goto(lauf.prog.url + '/?panel=deck&loco=' + lok);
  await seite.locator('.fahrpult').waitFor();
  return seite;
}

// Waits for the aspect `haupt` at the signal named `signal`.
async function begriffIst(seite, haupt, signal, was) {
  let zuletzt = '';
  await warten(async () => {
    const h = await seite.locator('.fp-begriff').getAttribute('data-haupt');
    const s = await seite.locator('.fb-signal').textContent({ timeout: 1000 }).catch(() => '');
    zuletzt = h + ' ' + s;
    return h === haupt && s === signal;
  }, { zeit: 20000, was }).catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
}

test('dry run: the throttle shows the cab signal in words, the distance counting down, the reason, and km/h beside the step',
     { skip: ohneStation, timeout: 200000 }, async () => {
  await lauf.starten();
  const rein = await apiJson(lauf.prog, '/api/sim/enter', 'POST');
  assert.equal(rein.status, 200, rein.text);
  await warten(async () => (await apiJson(lauf.prog, '/api/sim/state')).daten?.trains?.T === 'A', { was: 'T virtually in A' });

  const l3 = await deck('L3');
  // Standing in A without a route: halt at S1, no raw aspect key anywhere.
  await begriffIst(l3, 'halt', 'Signal S1', 'halt at S1');
  assert.equal(await l3.locator('.fb-hauptwort').textContent(), 'Halt');
  assert.equal(await l3.locator('.fb-signal').textContent(), 'Signal S1');
  assert.equal(await l3.locator('.fb-grund').textContent(), 'keine Fahrstraße gebucht');
  assert.deepEqual(await l3.locator('.fb-haupt .fb-lampe').evaluateAll(e => e.map(x => x.className)), ['fb-lampe rot']);
  assert.equal(await l3.locator('.fp-kmh').textContent(), '0 km/h');
  assert.equal(await l3.locator('.fp-kmh').getAttribute('data-gelernt'), 'true');

  // A route to B: S1 clears, the distant aspect tells of S2's halt.
  const buchung = await apiJson(lauf.prog, '/api/follower/book?train=T&to=B', 'POST');
  assert.equal(buchung.status, 200, buchung.text);
  await begriffIst(l3, 'fahrt', 'Signal S1', 'S1 clear');
  assert.equal(await l3.locator('.fb-hauptwort').textContent(), 'Fahrt frei');
  assert.equal(await l3.locator('.fb-vorwort').textContent(), 'Halt erwarten');
  assert.equal((await l3.locator('.fp-begriff').textContent()).includes('vrHalt'), false);

  const skala = (await apiJson(lauf.prog, '/api/loco/kmhskala?addr=3')).daten;
  assert.equal(skala.gelernt, true, JSON.stringify(skala));
  const los = await apiJson(lauf.prog, '/api/follower/go?train=T', 'POST');
  assert.equal(los.status, 200, los.text);
  // km/h beside the step the locomotive drives, as the learned curve gives it.
  let gesehen = '';
  await warten(async () => {
    const stufe = Number(await l3.locator('.fp-stufe').textContent());
    gesehen = stufe + ' · ' + await l3.locator('.fp-kmh').textContent();
    return stufe > 0 && gesehen === `${stufe} · ${Math.round(skala.kmh[stufe])} km/h`;
  }, { was: 'km/h of the step' }).catch(e => { throw new Error(`${e.message}: ${gesehen}`); });
  assert.equal(await l3.locator('.fp-regler').getAttribute('aria-valuetext'), `Fahrstufe ${gesehen}`);
  // In B, approaching S2 at halt: the reason, and the distance falling between and across frames.
  await begriffIst(l3, 'halt', 'Signal Esig B', 'halt at S2');
  assert.equal(await l3.locator('.fb-signal').textContent(), 'Signal Esig B');
  assert.equal(await l3.locator('.fb-grund').textContent(), 'Fahrstraße endet in B');
  const werte = [];
  await warten(async () => {
    const text = await l3.locator('.fb-haltcm').textContent({ timeout: 1000 }).catch(() => '');
    const m = /^Haltepunkt in (\d+) cm$/.exec(text);
    if (m && Number(m[1]) !== werte.at(-1)) werte.push(Number(m[1]));
    return werte.length >= 4;
  }, { was: 'distance counting down' }).catch(e => { throw new Error(`${e.message}: ${JSON.stringify(werte)}`); });
  for (let i = 1; i < werte.length; i++) assert.ok(werte[i] < werte[i - 1], JSON.stringify(werte));

  // Without a learned curve: said so, not 0 km/h.
  const l4 = await deck('L4');
  await warten(async () => (await l4.locator('.fp-kmh').textContent()) === 'ohne Kennlinie', { was: 'L4 without a curve' });
  assert.equal(await l4.locator('.fp-kmh').getAttribute('title'),
               'Noch keine eingelernte Kennlinie: die Geschwindigkeit in km/h ist unbekannt.');
  assert.equal(await l4.locator('.fb-leer').textContent(), 'Kein Zug dieser Lok steht auf der Anlage.');

  // English: the words and the server's reason translated.
  assert.equal((await anfrage(l3, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await l3.reload();
  await l3.locator('.fahrpult').waitFor();
  await begriffIst(l3, 'halt', 'Signal Esig B', 'halt at S2 in English');
  assert.equal(await l3.locator('.fb-hauptwort').textContent(), 'Stop');
  assert.equal(await l3.locator('.fb-grund').textContent(), 'The route ends in B');
  await l4.reload();
  await warten(async () => (await l4.locator('.fp-kmh').textContent()) === 'no curve', { was: 'L4 in English' });
  const fehlend = await l3.evaluate(async () => (await import('/sprache.js')).fehlendeEintraege());
  assert.deepEqual(fehlend, [], 'every word of the throttle has its English');

  // Between the server's coarse frames the display counts on: a dwell and a departure by the
  // clock down to 0, a distance by the rate of its last two frames for at most 300 ms.
  const gezeigt = await l3.evaluate(async () => {
    const { Fahrbegriff } = await import('/fahrbegriff.js');
    let jetzt = 1000;
    const feld = document.createElement('section');
    const fb = new Fahrbegriff(feld, 9, { jetzt: () => jetzt });
    const lesen = k => feld.querySelector(k)?.textContent ?? '';
    const aus = [];
    fb.setzen({ haupt: 'halt', block: 'B', bahnhof: 'Süd', dwellMs: 10000, dwellTotalS: 20, abfahrtMs: 12000 });
    fb.cmSetzen({ halt: 100, signal: 130 });
    jetzt += 1000;
    fb.cmSetzen({ halt: 90, signal: 120 });
    for (const schritt of [0, 200, 2800, 20000]) {
      jetzt += schritt;
      fb.zeichnen();
      aus.push([lesen('.fb-dwell'), lesen('.fb-abfahrt'), lesen('.fb-haltcm'), lesen('.fb-signalcm')]);
    }
    fb.beenden();
    return aus;
  });
  assert.deepEqual(gezeigt, [
    ['Dwell at Süd: 9 s left of 20 s', 'Departure in 11 s', 'Stop point in 90 cm', 'Signal in 120 cm'],
    ['Dwell at Süd: 9 s left of 20 s', 'Departure in 11 s', 'Stop point in 88 cm', 'Signal in 118 cm'],
    ['Dwell at Süd: 6 s left of 20 s', 'Departure in 8 s', 'Stop point in 87 cm', 'Signal in 117 cm'],
    ['Dwell at Süd: 0 s left of 20 s', 'Departure in 0 s', 'Stop point in 87 cm', 'Signal in 117 cm'],
  ]);
});
