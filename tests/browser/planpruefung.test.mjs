// The track plan check panel against the real program: two straights 10.5 px apart give the
// near-miss error first, two blocks that share a sensor an error too, errors and warnings are
// told apart, the texts arrive as text, a click shows the block, the spot, a separator and a
// station on the track page, and in English the panel's own labels are English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prog, ohneProgramm, mitProgramm, programmOeffnen } from './umgebung.mjs';
import { planSetzen } from './gleisbild.mjs';
import { andocken, artefaktPfad, warten } from './browser.mjs';

mitProgramm();

// Two blocks on two straights that both list sensor 1.1; a third block, whose name is markup,
// has a sensor without length.
const PLAN = {
  insts: [
    { id: 1, type: 'straight', px: 0, py: 0 },
    { id: 2, type: 'straight', px: 300, py: 0 },
    { id: 3, type: 'straight', px: 600, py: 0 },
    { id: 4, type: 'straight', px: 0, py: 400, length: 100 },
    { id: 5, type: 'straight', px: 110.5, py: 400, length: 100 },
  ],
  blocks: [{ id: 'B1', name: 'Nord', anchor: { pieceId: 1, line: 0, t: 0.5 }, sensors: [{ addr: '1.1' }] },
           { id: 'B2', name: 'Süd', anchor: { pieceId: 2, line: 0, t: 0.5 }, sensors: [{ addr: '1.1' }] },
           { id: 'B3', name: '<b>x</b>', anchor: { pieceId: 3, line: 0, t: 0.5 },
             sensors: [{ addr: '3.1', len: 10 }, { addr: '3.2' }] }],
  separators: [{ id: 's9', pieceId: 5, line: 0, t: 1 }], signals: [], modules: [], buildings: [], cables: [], tunnels: [],
  settings: { gauge: 'H0' },
  counters: { uid: 4, bid: 4, sid: 1, sgid: 1, mid: 1, cid: 1, tid: 0, addN: 0 },
};

async function befunde(panel) {
  return panel.locator('#pruefung-liste .pruefung-befund').evaluateAll(l => l.map(e => ({
    art: e.dataset.art, stufe: e.querySelector('.pruefung-stufe').textContent,
    text: e.querySelector('.pruefung-text').textContent, ziel: e.dataset.ziel || '' })));
}

test('the panel lists the findings, shows a block and speaks English', { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen(PLAN);
  // A station that marks B2 for reversing and lets no category reverse.
  const bahnhof = await fetch(prog.url + '/api/stations/op', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ op: 'upsert', station: { id: 'bf', name: 'Hbf', blocks: ['B2'], wende: ['B2'] } }),
  });
  assert.equal(bahnhof.status, 200);
  const seite = await programmOeffnen('/?tab=track');
  // The driving map follows the plan; the check sees its three blocks.
  await warten(async () => (await (await fetch(prog.url + '/api/gleisplan/pruefung')).json()).bloecke === 3,
               { zeit: 20000, was: 'Fahrkarte mit drei Blöcken' });

  // The track page's button opens the panel.
  const [panel] = await Promise.all([seite.waitForEvent('popup'), seite.locator('#planpruefung-knopf').click()]);
  await panel.locator('#pruefung-liste .pruefung-befund').first().waitFor({ timeout: 15000 });
  const liste = await befunde(panel);
  assert.equal(liste[0].art, 'anschluss-knapp');
  assert.equal(liste[0].text, 'Gerade #4 und Gerade #5 sind nicht verbunden — ihre Enden liegen 11 px auseinander');
  assert.equal(liste[0].ziel, 'weiche:4');
  const doppelt = liste.find(b => b.art === 'melder-doppelt');
  assert.match(doppelt.text, /^Melder 1\.1 hängt an 2 Blöcken: Block Nord · Block Süd$/);
  assert.equal(doppelt.stufe, 'Fehler');
  assert.equal(liste.find(b => b.art === 'trennstelle-gleisende').ziel, 'trennstelle:s9');
  const laengen = liste.find(b => b.art === 'melder-laengen');
  assert.match(laengen.text, /^<b>x<\/b>: 2 Melder \(3\.1=10, 3\.2=0\)/);
  assert.equal(laengen.stufe, 'Warnung');
  assert.equal(laengen.ziel, 'block:B3');
  assert.equal(await panel.locator('#pruefung-liste b').count(), 0);
  assert.match(await panel.locator('.pruefung-summe').textContent(), /^\d+ Fehler · 3 Blöcke$/);
  await panel.screenshot({ path: await artefaktPfad('planpruefung-de.png') });

  // A click on the finding selects its block on the track page of the opening window.
  const gezeigt = panel.locator('#pruefung-liste [data-ziel="block:B3"]');
  const rahmen = seite.frameLocator('#gleisrahmen');
  await rahmen.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  await warten(async () => {
    await gezeigt.click();
    return rahmen.locator('[data-obj="blocks:B3"].gewaehlt').count().then(n => n > 0).catch(() => false);
  }, { zeit: 15000, was: 'Block B3 im Gleisbild gewählt' });
  // The near miss shows its piece, the separator itself.
  // The station shows its reversal track.
  assert.equal(liste.find(b => b.art === 'wende-ohne-gattung').ziel, 'bahnhof:bf');
  for (const [art, obj] of [['anschluss-knapp', 'insts:4'], ['trennstelle-gleisende', 'separators:s9'],
                            ['wende-ohne-gattung', 'blocks:B2']]) {
    await warten(async () => {
      await panel.locator(`#pruefung-liste [data-art="${art}"]`).click();
      return rahmen.locator(`[data-obj="${obj}"].gewaehlt`).count().then(n => n > 0).catch(() => false);
    }, { zeit: 15000, was: obj + ' im Gleisbild gewählt' });
  }
  await seite.screenshot({ path: await artefaktPfad('planpruefung-knapp.png') });

  const sprache = await fetch(prog.url + '/api/ui/sprache', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ sprache: 'en' }),
  });
  assert.equal(sprache.status, 200);
  await panel.reload();
  await panel.locator('#pruefung-liste .pruefung-befund').first().waitFor({ timeout: 15000 });
  assert.equal(await panel.locator('.pruefung-neu').textContent(), 'Check again');
  const englisch = await befunde(panel);
  assert.equal(englisch[0].stufe, 'Error');
  assert.equal(englisch[0].art, 'anschluss-knapp');
  assert.equal(englisch.find(b => b.art === 'melder-laengen').stufe, 'Warning');
  assert.match(await panel.locator('.pruefung-summe').textContent(), /^\d+ errors · 3 blocks$/);
  assert.equal(await panel.locator('#panel-name').textContent(), 'Track plan check');
  await panel.screenshot({ path: await artefaktPfad('planpruefung-en.png') });

  // Docked into the main window, the panel lists the same findings there.
  await andocken(panel.locator('.dock-an'));
  const angedockt = seite.locator('#dock [data-panel="planpruefung"]');
  await angedockt.locator('.pruefung-befund').first().waitFor({ timeout: 15000 });
  assert.equal(await angedockt.locator('.pruefung-befund').first().getAttribute('data-art'), 'anschluss-knapp');

  // At phone width the docked panel lies under the plan: a click on a finding brings the plan
  // and the chosen block into sight.
  await seite.setViewportSize({ width: 390, height: 844 });
  const block = rahmen.locator('[data-obj="blocks:B3"]');
  const imBlick = async () => {
    const [b, r] = [await block.boundingBox(), await seite.locator('#gleisrahmen').boundingBox()];
    const mx = b.x + b.width / 2, my = b.y + b.height / 2;
    return mx >= Math.max(0, r.x) && mx <= Math.min(390, r.x + r.width) && my >= Math.max(0, r.y) && my <= Math.min(844, r.y + r.height);
  };
  await angedockt.locator('[data-ziel="block:B3"]').scrollIntoViewIfNeeded();
  assert.equal(await imBlick(), false, 'Block vor dem Klick außer Sicht');
  await angedockt.locator('[data-ziel="block:B3"]').click();
  await warten(async () => (await block.evaluate(e => e.classList.contains('gewaehlt'))) && imBlick(),
               { was: 'Block B3 bei 390 px im Blick' })
    .finally(async () => seite.screenshot({ path: await artefaktPfad('planpruefung-390.png') }));
});

test('a failed request shows its error as text', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await programmOeffnen('/');
  const panel = await seite.context().newPage();
  await panel.route('**/api/gleisplan/pruefung', r => r.fulfill({ status: 500, contentType: 'text/plain', body: '<i>kaputt</i>' }));
  await panel.goto(prog.url + '/?panel=planpruefung');
  const meldung = panel.locator('.pruefung-meldung');
  await warten(async () => (await meldung.textContent()) === 'Die Prüfung ist fehlgeschlagen: <i>kaputt</i>',
               { zeit: 15000, was: 'Fehlermeldung' });
  assert.equal(await panel.locator('.pruefung-meldung i').count(), 0);
});
