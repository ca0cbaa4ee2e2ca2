// The automation view live, with the program, the fake Z21 station and train T standing in A:
// a button pressed in one browser lights up in another, a window opened later shows the state
// of now, and the trace keeps its last 40 lines in order.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiJson, betriebOeffnen, melderBereit, mitLauf } from './betrieb-seite.mjs';
import { browserStarten, warten } from './browser.mjs';
import { ohneStation } from './station.mjs';
import { label } from './umgebung.mjs';

const lauf = mitLauf();

async function editorOeffnen(b) {
  const seite = await b.kontext.newPage();
  await seite.goto(lauf.prog.url + '/?tab=automation');
  await warten(async () => (await label(seite)) === 'verbunden', { zeit: 8000, was: 'verbunden' });
  await seite.locator('[data-auto-tab="logik"]').click();
  await seite.locator('[data-logik-tab="ablaeufe"]').click();
  await seite.locator('#auto-flaeche [data-baustein="t1"]').waitFor();
  return seite;
}

const karte = (seite, id) => seite.locator(`#auto-flaeche [data-baustein="${id}"]`);
const leuchtet = async (seite, id) => ((await karte(seite, id).getAttribute('class')) || '').split(' ').includes('an');
const ausgangLeuchtet = (seite, id) => karte(seite, id).locator('[data-aus=""]').evaluate(e => e.classList.contains('an'));
const spurTexte = seite => seite.locator('#auto-spur li:not(.auto-leer) .satz').evaluateAll(e => e.map(x => x.textContent));

// Plan "Knopf": button t1 → route f1 for T to station S (block C); plan "Licht": button t9 →
// T's locomotive's F1, which writes a trace line at each press and each release.
async function plaeneAnlegen() {
  const s = await apiJson(lauf.prog, '/api/stations/op', 'POST', { op: 'upsert', station: { id: 'S', name: 'S', blocks: ['C'] } });
  assert.equal(s.status, 200, s.text);
  const ziele = (await apiJson(lauf.prog, '/api/ablauf/objekte')).daten.objekte.fahrziel;
  const bahnhof = ziele.find(z => z.name.startsWith('🚉'));
  assert.ok(bahnhof, JSON.stringify(ziele));
  const r = await apiJson(lauf.prog, '/api/ablauf', 'POST', { plaene: [
    { id: 'p1', name: 'Knopf', aktiv: true,
      bausteine: [{ id: 't1', art: 'taste', x: 20, y: 20 },
                  { id: 'f1', art: 'fahrstrasse', x: 300, y: 20, objekt: 'zug:T', werte: { ziel: bahnhof.id } }],
      kabel: [{ von: 't1', nach: 'f1' }] },
    { id: 'p2', name: 'Licht', aktiv: true,
      bausteine: [{ id: 't9', art: 'taste', x: 20, y: 20 },
                  { id: 'l9', art: 'lokfunktion', x: 300, y: 20, objekt: 'lok:L3', detail: 'F1' }],
      kabel: [{ von: 't9', nach: 'l9' }] },
  ] });
  assert.equal(r.status, 200, r.text);
  const an = await apiJson(lauf.prog, '/api/hardware/online', 'POST');
  assert.equal(an.status, 200, an.text);
  // While the device search of the program's start runs, the station's sensors still count as
  // connecting and a route to S is refused: the press must come after it.
  await warten(async () => (await fetch(lauf.prog.url + '/api/diagnostics/log').then(r => r.text())).includes('Automatische Gerätesuche abgeschlossen'),
               { zeit: 20000, was: 'Gerätesuche abgeschlossen' });
  await melderBereit(lauf.prog);
}

test('a button pressed in one window lights up in another, and a window opened later shows it at once', { skip: ohneStation, timeout: 90000 }, async () => {
  await lauf.starten();
  await plaeneAnlegen();
  const zweiter = await browserStarten();
  try {
    const a = await editorOeffnen(lauf.browser);
    const b = await editorOeffnen(zweiter);
    // B's browser also has the track view open, in operate mode.
    const { rahmen } = await betriebOeffnen(zweiter, lauf.prog);
    assert.equal(await rahmen.locator('#routen .route').count(), 0);
    assert.equal(await leuchtet(b, 't1'), false);
    const knopf = karte(a, 't1').locator('.auto-taste');
    const box = await knopf.boundingBox();
    await a.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await a.mouse.down();
    await warten(async () => (await leuchtet(b, 't1')) && (await ausgangLeuchtet(b, 't1')), { was: 'Taste leuchtet in B' });
    // The trace line and the route wait for the engine's booking and the routes feed, beyond
    // this view.
    await warten(async () => (await spurTexte(b)).some(x => /→ .*S \(fahren\)/.test(x)), { was: 'Spur „→ S (fahren)“ in B' });
    await warten(async () => (await rahmen.locator('#routen .route').count()) > 0, { was: 'Fahrstraße von T im Gleisbild von B' });

    // A window of a third browser, opened while the button is held.
    const dritter = await browserStarten();
    try {
      const c = await editorOeffnen(dritter);
      // From the greeting of its new stream and the first answer: while the button is held
      // nothing changes, so no push comes. The stream's set-up takes its time on a busy machine.
      await warten(async () => (await leuchtet(c, 't1')) && (await spurTexte(c)).some(x => /→ .*S \(fahren\)/.test(x)),
                   { zeit: 5000, was: 'Stand im neuen Fenster' });
    } finally {
      await dritter.schliessen();
    }
    await a.mouse.up();
    await warten(async () => !(await leuchtet(a, 't1')) && !(await leuchtet(b, 't1')), { zeit: 2000, was: 'aus in beiden' });
  } finally {
    await zweiter.schliessen();
  }
});

test('after 41 trace lines the view shows the last 40 in order', { skip: ohneStation, timeout: 120000 }, async () => {
  await lauf.starten();
  await plaeneAnlegen();
  const seite = await editorOeffnen(lauf.browser);
  await seite.locator('#auto-plaene [data-plan="p2"] button').click();
  await karte(seite, 't9').waitFor();
  // Each press and release is a change of the live values, which the push carries with the
  // trace; one is awaited before the next.
  for (let i = 0; i < 42; i++) {
    const r = await apiJson(lauf.prog, '/api/ablauf/taste', 'POST', { baustein: 't9', an: i % 2 === 0 });
    assert.equal(r.status, 200, r.text);
    await warten(async () => (await leuchtet(seite, 't9')) === (i % 2 === 0), { zeit: 3000, was: `Druck ${i + 1}` });
  }
  const spur = async () => (await apiJson(lauf.prog, '/api/ablauf')).daten.spur || [];
  const server = await spur();
  assert.equal(server.length, 40);
  await warten(async () => {
    const gezeigt = await seite.locator('#auto-spur li:not(.auto-leer)').evaluateAll(e => e.map(x => x.querySelector('.zeit').textContent));
    return JSON.stringify(gezeigt) === JSON.stringify(server.map(z => z.zeit));
  }, { zeit: 3000, was: 'die 40 Zeilen des Servers in ihrer Reihenfolge' });
});
