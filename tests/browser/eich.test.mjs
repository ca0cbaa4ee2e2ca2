// The calibration-run panel and the learned-curves view against the real program (with the
// route dispatcher) and the fake Z21 station running the project's layout: X – A – B – C – Y
// (contacts 1.1–1.3 on A, B and C), train T (20 cm) led by L3 (5 cm/s per step) placed in A,
// six more locomotives with learned curves so that a one-step change is small against the
// package. The project carries two saved measurements of B from an earlier run.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { STRECKE, mitStationStarten } from './anlage-ordner.mjs';
import { artefaktPfad, browserStarten, warten } from './browser.mjs';
import { apiJson } from './betrieb-seite.mjs';
import { ohneStation } from './station.mjs';

function projekt(host) {
  const kurve = { cmPerS: {}, samples: {} };
  for (let s = 1; s <= 126; s++) { kurve.cmPerS[s] = 5 * s; kurve.samples[s] = 2; }
  const lok = id => ({ id, name: 'Lok ' + id, address: Number(id.slice(1)), protocol: 'dcc', speedSteps: 128,
                       interfaceId: 'z', lengthCm: 20 });
  const weitere = ['L10', 'L11', 'L12', 'L13', 'L14', 'L15'];
  const kurven = Object.fromEntries(['L3', ...weitere].map(id => [id, kurve]));
  return {
    anlage: {
      schemaVersion: 15,
      project: { name: 'Strecke' },
      interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host, enabled: true,
                     capabilities: ['drive', 'switch', 'feedback'], standardFor: ['drive', 'switch', 'feedback'] }],
      locos: [lok('L3'), ...weitere.map(lok)],
      trains: [{ id: 'T', name: 'T', lenCm: 20, locos: [{ id: 'L3' }], wagons: [],
                 placement: { blockId: 'A', posCm: 40, forwardEnd: 1 } }],
      trackPlan: { revision: 1, schemaVersion: 2, model: STRECKE },
      eingelernt: kurven,
      sections: { 'eichfahrt/v1': { blocks: { B: { samples: [150, 152] } }, trainId: 'T', name: 'T' } },
    },
    gelernt: { schemaVersion: 5, lokKurven: kurven },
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

// The program with the layout, its hardware online, and the panel open.
async function starten(mit = projekt) {
  ({ tmp, station, prog } = await mitStationStarten('talvor-eich-', mit));
  browser = await browserStarten();
  const an = await fetch(prog.url + '/api/hardware/online', { method: 'POST' });
  assert.equal(an.status, 200, await an.text());
  const seite = await browser.kontext.newPage();
  await seite.goto(prog.url + '/?panel=eich');
  return seite;
}

const mitAusgabe = e => {
  throw new Error(e.message + '\n' + prog.letzteZeilen());
};

// The POST bodies the page sends to the calibration run and to automatic operation, in order.
function mitschreiben(seite) {
  const liste = [];
  seite.on('request', r => {
    if (r.method() !== 'POST') return;
    const pfad = new URL(r.url()).pathname;
    if (pfad === '/api/eichfahrt' || pfad === '/api/train/auto') liste.push([pfad, JSON.parse(r.postData() || 'null')]);
  });
  return liste;
}

// Neighbours in a row that touch (the texts would run together: "StartenStoppen"), or a part
// on the window's left edge or beyond its right one.
function aneinander(sel) {
  const aus = [];
  for (const reihe of document.querySelectorAll(sel)) {
    const teile = [...reihe.children].filter(e => e.checkVisibility()).map(e => [e, e.getBoundingClientRect()]);
    teile.forEach(([e, r], i) => {
      if (r.right > document.documentElement.clientWidth) aus.push('rechts hinaus: ' + e.textContent);
      if (r.left < 4) aus.push('am linken Rand: ' + e.textContent);
      const [v, vr] = teile[i - 1] || [];
      if (v && r.top < vr.bottom && vr.top < r.bottom && r.left - vr.right < 4) aus.push(v.textContent + '|' + e.textContent);
    });
  }
  return aus;
}

const meldung = seite => seite.locator('.eich-meldung').textContent();
const aktiv = seite => seite.locator('.eich-stand').getAttribute('data-aktiv');

test('calibration panel: saved means with drop buttons, a refusal as text, a solo run and a tour with automatic mode around it',
     { skip: ohneStation, timeout: 120000 }, async () => {
  const seite = await starten();
  const b = seite.locator('.eich-segment[data-block="B"]');
  await b.waitFor({ timeout: 15000 });
  assert.equal(await b.locator('.eich-mittel').textContent(), 'Ø 151 cm aus 2');
  assert.equal(await seite.locator('.eich-stand').textContent(), 'Eichfahrt angehalten (T) — Messwerte bleiben stehen.');
  assert.equal(await seite.locator('.eich-zug').inputValue(), 'T');
  // The usable steps: up to 40 cm/s.
  assert.equal(await seite.locator('.eich-stufe option[value="8"]').count(), 1);
  assert.equal(await seite.locator('.eich-stufe option[value="9"]').count(), 0);

  // One sample dropped, then the rest of the block.
  await b.locator('.eich-probe[data-index="0"]').click();
  await warten(async () => (await b.locator('.eich-mittel').textContent()) === 'Ø 152 cm aus 1', { was: 'eine Messung verworfen' });
  await b.locator('.eich-alle').click();
  await warten(async () => (await seite.locator('.eich-segment').count()) === 0, { was: 'alle verworfen' });

  // A refusal of the start stays under the buttons as text.
  const abgelehnt = 'Der Zug hat <b>keine</b> führende Lok mit Adresse.';
  await seite.route('**/api/eichfahrt', r => (r.request().method() === 'POST'
    ? r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, reason: 'keine-lok', message: abgelehnt }) })
    : r.continue()));
  await seite.locator('.eich-starten').click();
  await warten(async () => (await meldung(seite)) === abgelehnt, { was: 'Ablehnung' });
  assert.equal(await seite.locator('.eich-meldung b').count(), 0, 'a text node, not markup');
  assert.equal(await aktiv(seite), 'nein');
  await seite.unroute('**/api/eichfahrt');

  // Solo with a chosen step: the server sends the locomotive off; automatic operation is left alone.
  const posts = mitschreiben(seite);
  await seite.locator('.eich-stufe').selectOption('4');
  await seite.locator('.eich-starten').click();
  await warten(async () => (await meldung(seite)) === 'Eichlok fährt mit Stufe 4 (20 cm/s)', { was: 'Eichlok fährt' })
    .catch(mitAusgabe);
  await warten(async () => (await aktiv(seite)) === 'ja', { was: 'aktiv' });
  assert.equal(await seite.locator('.eich-stand').textContent(), 'Eichfahrt läuft: T, Stufe 4 (20 cm/s)');
  await seite.locator('.eich-stoppen').click();
  await warten(async () => (await aktiv(seite)) === 'nein', { was: 'angehalten' });
  assert.deepEqual(posts.splice(0), [
    ['/api/eichfahrt', { action: 'start', trainId: 'T', tour: false, tourStubs: false, fixedStep: 4 }],
    ['/api/eichfahrt', { action: 'stop' }],
  ]);

  // The tour: automatic operation switched on right after the start and off before the stop.
  await seite.locator('.eich-tour').check();
  await seite.locator('.eich-stumpf').check();
  await seite.locator('.eich-stufe').selectOption('');
  await seite.locator('.eich-starten').click();
  await warten(async () => posts.length === 2 && (await aktiv(seite)) === 'ja', { was: 'Tour gestartet' }).catch(mitAusgabe);
  assert.equal(await meldung(seite), 'Abdeck-Tour: die Automatik fährt');
  await seite.locator('.eich-stoppen').click();
  await warten(async () => (await aktiv(seite)) === 'nein', { was: 'Tour angehalten' });
  assert.deepEqual(posts, [
    ['/api/eichfahrt', { action: 'start', trainId: 'T', tour: true, tourStubs: true }],
    ['/api/train/auto', { trainId: 'T', on: true, depart: true, mode: 'auto' }],
    ['/api/train/auto', { trainId: 'T', on: false, depart: false, mode: 'manuell' }],
    ['/api/eichfahrt', { action: 'stop' }],
  ]);
});

test('curve view: a step set by hand comes back as a patch, refusals as text, the patch rule and a gate entry',
     { skip: ohneStation, timeout: 120000 }, async () => {
  const seite = await starten();
  const stufe = seite.locator('.kurven-zug[data-zug="T"] .kurven-stufe[data-stufe="5"]');
  await stufe.waitFor({ timeout: 15000 });
  assert.equal(await stufe.locator('.kurven-cms').textContent(), '25.00');
  assert.equal(await stufe.locator('.kurven-hand').textContent(), '');

  // Set by hand: the change arrives through the stream, without fetching the package again.
  await seite.locator('.eich-kurven[data-seq]:not([data-laedt])').waitFor({ timeout: 15000 });
  let abrufe = 0;
  seite.on('request', r => { if (new URL(r.url()).pathname === '/api/follower/curves') abrufe++; });
  const gesendet = seite.waitForRequest(r => r.url().endsWith('/api/follower/curve/step'));
  await stufe.locator('.kurven-wert').fill('12.5');
  await stufe.locator('.kurven-setzen').click();
  assert.deepEqual(JSON.parse((await gesendet).postData()), { trainId: 'T', step: 5, cmS: 12.5 });
  await warten(async () => (await stufe.locator('.kurven-cms').textContent()) === '12.50', { zeit: 10000, was: 'Patch' })
    .catch(mitAusgabe);
  assert.equal(await stufe.locator('.kurven-hand img').getAttribute('src'), '/assets/symbole/hand.svg');
  assert.equal(abrufe, 0, 'taken from the patch');

  // Thrown out: the row goes.
  await stufe.locator('.kurven-werfen').click();
  await warten(async () => (await stufe.count()) === 0, { zeit: 10000, was: 'Stufe geworfen' });

  // The server's refusal, as text.
  const neu = seite.locator('.kurven-zug[data-zug="T"] .kurven-neu-zeile');
  await neu.locator('.kurven-neu-stufe').fill('5');
  await neu.locator('.kurven-neu-wert').fill('700');
  await neu.locator('.kurven-neu-setzen').click();
  await warten(async () => (await seite.locator('.kurven-meldung').textContent()) === 'cmS außerhalb der Grobschranke',
               { was: 'Grobschranke' });

  // Which frames the copy takes, and the merge of a patch.
  const regel = await seite.evaluate(async () => {
    const k = await import('/kurven.js');
    return {
      naechster: k.kurvenFrame(3, { seq: 4, patch: {} }),
      sprung: k.kurvenFrame(3, { seq: 5, patch: {} }),
      ohneStand: k.kurvenFrame(null, { seq: 1, patch: {} }),
      ohnePatch: k.kurvenFrame(3, { seq: 4 }),
      merge: k.mergePatch({ a: { b: 1, c: 2 }, d: [1, 2] }, { a: { b: null, e: 3 }, d: [9] }),
    };
  });
  assert.deepEqual(regel, { naechster: 'patch', sprung: 'laden', ohneStand: 'laden', ohnePatch: 'laden',
                            merge: { a: { c: 2, e: 3 }, d: [9] } });

  // One entry of a loco's gate curve.
  const lok = seite.locator('.kurven-lok[data-lok="L3"]');
  await lok.locator('.kurven-tor-stufe').fill('1');
  await lok.locator('.kurven-tor-kmh').fill('5');
  const tor = seite.waitForRequest(r => r.url().endsWith('/api/loco/kennlinie/stufe'));
  await lok.locator('.kurven-tor-setzen').click();
  assert.deepEqual(JSON.parse((await tor).postData()), { locoId: 'L3', dir: 'fwd', index: 0, kmh10: 50 });
  await warten(async () => (await seite.locator('.kurven-meldung').textContent()) === 'FS 1 gesetzt', { was: 'Torkurve' });
});

// The user's names: the train "Nahverkehr", blocks "Bahnhof" and "Ausfahrt", a saved
// connection B|C shown as its two blocks. Under ALLE HALT the solo run says why it does not
// drive instead of a speed; in English too.
function benannt(host) {
  const p = projekt(host);
  p.anlage.trains[0].name = 'Nahverkehr';
  p.anlage.trackPlan.model = { ...STRECKE, blocks: STRECKE.blocks.map(b =>
    (b.id === 'B' ? { ...b, name: 'Bahnhof' } : b.id === 'C' ? { ...b, name: 'Ausfahrt' } : b)) };
  p.anlage.sections['eichfahrt/v1'] = { ...p.anlage.sections['eichfahrt/v1'], conns: { 'B|C': { samples: [12] } }, name: 'Nahverkehr' };
  return p;
}

test('calibration panel: trains and blocks by their names, a start under ALLE HALT says why it does not drive',
     { skip: ohneStation, timeout: 120000 }, async () => {
  const seite = await starten(benannt);
  await seite.locator('.eich-segment[data-conn="B|C"]').waitFor({ timeout: 15000 });
  assert.equal(await seite.locator('.eich-segment[data-block="B"] .eich-id').textContent(), 'Bahnhof');
  assert.equal(await seite.locator('.eich-segment[data-conn="B|C"] .eich-id').textContent(), 'Bahnhof → Ausfahrt');
  await warten(async () => /^Nahverkehr — /.test(await seite.locator('.eich-zug option[value="T"]').textContent()), { was: 'Zugname' });

  const halt = await apiJson(prog, '/api/operate/allhalt', 'POST', {});
  assert.equal(halt.status, 200, halt.text);
  await seite.locator('.eich-stufe').selectOption('4');
  await seite.locator('.eich-starten').click();
  await warten(async () => (await meldung(seite)) ===
    'ALLE HALT aktiv — die Eichlok fährt nicht an; nach dem Lösen die Eichfahrt neu starten', { was: 'ALLE HALT genannt' })
    .catch(mitAusgabe);
  assert.ok(await seite.locator('.eich-meldung.eich-fehler').count() === 1);
  assert.doesNotMatch(await meldung(seite), /fährt mit Stufe/);
  for (const breite of [1280, 390]) {
    await seite.setViewportSize({ width: breite, height: 800 });
    assert.deepEqual(await seite.evaluate(aneinander, '.eich-leiste, .eich-segment'), [], `Abstände bei ${breite}`);
  }
  await seite.locator('.eich-lauf').screenshot({ path: await artefaktPfad('eich-halt-390.png') });
  await seite.locator('.eich-stoppen').click();
  await warten(async () => (await aktiv(seite)) === 'nein', { was: 'angehalten' });

  assert.equal((await apiJson(prog, '/api/ui/sprache', 'POST', { sprache: 'en' })).status, 200);
  const englisch = await browser.kontext.newPage();
  await englisch.goto(prog.url + '/?panel=eich');
  await englisch.locator('.eich-segment[data-conn="B|C"]').waitFor({ timeout: 15000 });
  assert.equal(await englisch.locator('.eich-segment[data-conn="B|C"] .eich-id').textContent(), 'Bahnhof → Ausfahrt');
  await englisch.locator('.eich-starten').click();
  await warten(async () => (await meldung(englisch)) ===
    'STOP ALL active — the reference loco does not start; start the run again once it is released', { was: 'ALLE HALT englisch' });
});
