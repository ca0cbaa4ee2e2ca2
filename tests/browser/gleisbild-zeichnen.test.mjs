// The track page draws a plan with every kind of object, and a plan of 5,000 pieces.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm } from './umgebung.mjs';
import { artefaktPfad } from './browser.mjs';
import { gleisOeffnen, planSetzen } from './gleisbild.mjs';

mitProgramm();

// Turnouts, a flex track, a turntable, a level crossing, signals and a bus module.
export const FIXTURE = {
  insts: [
    { id: 1, type: 'straight', px: -120, py: 0 },
    { id: 2, type: 'turnout_right', px: 0, py: 0, name: 'W1', state: 'stamm' },
    { id: 3, type: 'straight', px: 120, py: 0 },
    { id: 4, type: 'turnout_left', px: 240, py: 0, state: 'abzweig' },
    { id: 5, type: 'flex', a: { x: 110, y: 29.4744, angle: 30 }, b: { x: 400, y: 200, angle: 180 }, mids: [] },
    { id: 6, type: 'turntable', px: 600, py: 200, opts: { raster: 24, abgaenge: [0, 12] } },
    { id: 7, type: 'dkw', px: 520, py: 0 },
    { id: 8, type: 'buffer', px: -120, py: 0, rot: 180 },
  ],
  blocks: [{ id: 'B1', name: '<b>x</b>', anchor: { pieceId: 1, line: 0, t: 0.5 }, sensors: [{ addr: '1.1' }] },
           { id: 'B2', name: 'Ausfahrt', anchor: { pieceId: 3, line: 0, t: 0.5 }, sensors: [{ addr: '1.2' }] }],
  separators: [{ id: 's1', pieceId: 3, t: 0.98 }],
  signals: [{ id: 'sg1', name: 'A', art: 'haupt', sys: 'hv_as', state: 'halt', dock: { pieceId: 1, line: 0, t: 0.8, side: 1 } },
            { id: 'sg2', name: 'N1', art: 'kombi', sys: 'hl_kombi', state: 'fahrt / vrFahrt', px: 300, py: -60 }],
  modules: [{ id: 'm1', name: 'Melder Bahnhof', type: 'kanto8', addr: 3, s88Bus: '1', s88Start: 33, look: 'drawn', px: 0, py: 120 }],
  buildings: [{ id: 'bue1', kind: 'bue', px: 60, py: 0, rot: 90, span: 80, name: 'Dorfstraße' }],
  cables: [], tunnels: [],
  settings: { gauge: 'H0' },
  counters: { uid: 9, bid: 3, sid: 2, sgid: 3, mid: 2, cid: 1, tid: 0, addN: 0 },
};

test('a plan of every kind of object is drawn whole; texts stay text', { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen(FIXTURE);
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
