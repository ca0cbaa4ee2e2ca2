// The track page draws a plan with every kind of object, and a plan of 5,000 pieces.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, ohneProgramm, mitProgramm, prog } from './umgebung.mjs';
import { artefaktPfad } from './browser.mjs';
import { FIXTURE, gleisOeffnen, planSetzen } from './gleisbild.mjs';

mitProgramm();

test('a plan of every kind of object is drawn whole; texts stay text', { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen(FIXTURE);
  const fremd = [];
  browser.kontext.on('request', r => { if (!r.url().startsWith(prog.url + '/')) fremd.push(r.url()); });
  const { seite, rahmen } = await gleisOeffnen();
  for (const [sammlung, liste] of Object.entries(FIXTURE)) {
    if (!Array.isArray(liste)) continue;
    for (const o of liste) {
      if (sammlung === 'cables' || sammlung === 'tunnels') continue;
      assert.equal(await rahmen.locator(`[data-obj="${sammlung}:${o.id}"]`).count(), 1, `${sammlung} ${o.id}`);
    }
  }
  // The block named with markup shows the markup as its text.
  assert.equal(await rahmen.locator('[data-obj="blocks:B1"] text').textContent(), '<b>x</b>');
  assert.equal(await rahmen.locator('[data-obj="blocks:B1"] b').count(), 0);
  // The signals are drawn with their catalogue type's lamps.
  assert.equal(await rahmen.locator('[data-obj="signals:sg1"] .lampe.rot').count(), 1);
  await seite.screenshot({ path: await artefaktPfad('gleisbild-fixture.png') });
  // Nothing is loaded from outside the program.
  assert.deepEqual(fremd, []);
});

// The 5,000-piece plan of the driving-map benchmark: rows of 100 straights, three turnouts in
// every 50 pieces, a block with separators on every tenth piece, a module per row.
function grosserPlan() {
  const insts = [], blocks = [], separators = [], modules = [];
  let weichen = 0;
  for (let i = 0; i < 5000; i++) {
    const o = { id: i + 1, px: (i % 100) * 120, py: Math.floor(i / 100) * 300 };
    const r = i % 50;
    if (r === 7 || r === 23 || r === 41) {
      o.type = weichen % 3 === 0 ? 'dreiweg' : 'turnout_right';
      o.swAddr = 2 * weichen + 1;
      o.lenStraight = 18;
      weichen++;
    } else {
      o.type = 'straight';
    }
    insts.push(o);
    if (i % 10 === 0) {
      const modul = Math.floor(i / 100) + 1;
      blocks.push({ id: 'B' + (i + 1), anchor: { pieceId: i + 1, t: 0.5 },
                    sensors: [{ addr: modul + '.1', len: 60, lenSource: 'hand' }, { addr: modul + '.2', len: 40, lenSource: 'hand' }] });
      separators.push({ id: 'a' + i, pieceId: i + 1, t: 0.02 }, { id: 'b' + i, pieceId: i + 1, t: 0.98 });
    }
    if (i % 100 === 0) modules.push({ id: 'r' + i, type: 'kanto8', addr: Math.floor(i / 100) + 1, feed: '1a', px: -200, py: Math.floor(i / 100) * 300 });
  }
  return { insts, blocks, separators, modules, settings: { safety: { distCm: 20 } } };
}

test('5,000 pieces: first drawing and a pan (figures, no bound)', { skip: ohneProgramm, timeout: 180000 }, async () => {
  await planSetzen(grosserPlan());
  const t0 = Date.now();
  const { rahmen, seite } = await gleisOeffnen();
  const erstes = Date.now() - t0;
  assert.equal(await rahmen.locator('[data-obj^="insts:"]').count(), 5000);
  const flaeche = await rahmen.locator('#bild').boundingBox();
  const t1 = Date.now();
  await seite.mouse.move(flaeche.x + 200, flaeche.y + 200);
  await seite.mouse.down();
  await seite.mouse.move(flaeche.x + 320, flaeche.y + 260, { steps: 10 });
  await seite.mouse.up();
  await rahmen.locator('body').evaluate(() => new Promise(ok => requestAnimationFrame(() => requestAnimationFrame(ok))));
  const schwenk = Date.now() - t1;
  console.log(`# Gleisbild 5000 Stück: erste Zeichnung ${erstes} ms (mit Laden der Seite), Schwenken ${schwenk} ms (10 Schritte)`);
});

test('operate mode on 5,000 pieces: one redraw after a "pos" frame of 20 moving trains (figure, no bound)',
     { skip: ohneProgramm, timeout: 180000 }, async () => {
  const plan = grosserPlan();
  const locos = [], trains = [], events = [];
  for (let i = 0; i < 20; i++) {
    const block = plan.blocks[i * 20].id;
    locos.push({ id: 'L' + i, name: 'Lok ' + i, address: i + 1, protocol: 'dcc', speedSteps: 128 });
    trains.push({ id: 'Z' + i, name: 'Zug ' + i, lenCm: 80, locos: [{ id: 'L' + i }], wagons: [],
                  placement: { blockId: block, posCm: 50, forwardEnd: 1 } });
    events.push({ train: 'Z' + i, block, entryEnd: 0, ts: Date.now(), step: 20, dir: 1, cm: 60, cmLen: 100,
                  tailBlock: block, tailCm: 5, cmS: 30, blindVornCm: 4, blindHintenCm: 3 });
  }
  const r = await fetch(prog.url + '/api/project/save?force=1', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ project: { name: 'Gross' }, locos, trains }),
  });
  assert.equal(r.status, 200, await r.text());
  await planSetzen(plan);
  const seite = await browser.kontext.newPage();
  await seite.goto(prog.url + '/gleiseditor.html?host=talvor&mode=operate');
  await seite.locator('body[data-bereit="true"]').waitFor({ timeout: 60000 });
  await seite.locator('#zuege .zug').first().waitFor({ state: 'attached', timeout: 20000 });
  const ms = await seite.evaluate(evs => new Promise(ok => {
    const t0 = performance.now();
    window.postMessage({ type: 'dravo:strom', name: 'follower', daten: { follower: { kind: 'pos', events: evs } } }, location.origin);
    const warten = () => (document.querySelector('#zuege .zug[data-faehrt="true"]')
      ? requestAnimationFrame(() => ok({ gesamt: performance.now() - t0, zeichnen: Number(document.querySelector('#zuege').dataset.zeichenMs) }))
      : setTimeout(warten, 0));
    warten();
  }), events);
  assert.equal(await seite.locator('#zuege .zug[data-faehrt="true"]').count(), 20);
  console.log(`# Betrieb 5000 Stück, 20 fahrende Züge: Neuzeichnen nach "pos" ${ms.zeichnen.toFixed(2)} ms, bis zum nächsten Bild ${ms.gesamt.toFixed(1)} ms`);
});
