// ALLE HALT keeps a pushed train where it stands: the program with the fake Z21 station running
// the layout A2 – L1 – L2 (a buffer stop behind A2, L1 of 98 cm ending in the first half of a
// 180° curve, contacts 1.1–1.3), the push-pull train RB 1 (67 cm) pushed out of A2 by its
// locomotive at the buffer end, the halt pressed while its head is in the curve of L1 and its
// tail still in A2; then the direction changed at a standstill.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { mitStationStarten } from './anlage-ordner.mjs';
import { apiJson, melderBereit, zugProjekt } from './betrieb-seite.mjs';
import { warten } from './browser.mjs';
import { ohneStation } from './station.mjs';

// Six 30° pieces of radius 220 px from (840, 0) heading east: the 180° curve, whose first half
// closes L1 and whose second half opens L2.
const R = 220;
const bogen = Array.from({ length: 6 }, (_, i) => ({
  id: 4 + i, type: 'curve', rot: 30 * i,
  px: 840 + R * Math.sin(30 * i * Math.PI / 180), py: R * (1 - Math.cos(30 * i * Math.PI / 180)),
}));
const PLAN = {
  insts: [
    { id: 1, type: 'buffer', px: 0, py: 0, rot: 180 },
    { id: 2, type: 'straight', px: 0, py: 0, length: 600 },
    { id: 3, type: 'straight', px: 600, py: 0, length: 240 },
    ...bogen,
    { id: 10, type: 'straight', px: 840, py: 2 * R, rot: 180, length: 240 },
    { id: 11, type: 'buffer', px: 600, py: 2 * R, rot: 0 },
  ],
  separators: [{ id: 's1', pieceId: 2, t: 1 }, { id: 's2', pieceId: 6, t: 1 }],
  blocks: [
    { id: 'A2', anchor: { pieceId: 2, t: 0.5 }, sensors: [{ addr: '1.1' }] },
    { id: 'L1', anchor: { pieceId: 3, t: 0.5 }, sensors: [{ addr: '1.2' }] },
    { id: 'L2', anchor: { pieceId: 10, t: 0.5 }, sensors: [{ addr: '1.3' }] },
  ],
  signals: [], modules: [], cables: [], tunnels: [], buildings: [],
  settings: { gauge: 'H0', safety: { distCm: 5 } },
};

// RB 1: BR 218 (DCC 4, 20 cm) at the buffer end facing it, a coach and the cab car (67 cm in
// all), its head 3 cm from the buffer; forward runs it towards the buffer, backwards pushes it
// towards L1. A2's end 1 is the buffer's, L1's end 0 faces A2.
function projekt(host) {
  const p = zugProjekt(host);
  const kurve = p.anlage.eingelernt.L3;
  Object.assign(p.anlage, {
    project: { name: 'Wende' },
    locos: [{ id: 'L4', name: 'BR 218', address: 4, protocol: 'dcc', speedSteps: 128, interfaceId: 'z', lengthCm: 20 }],
    wagons: [{ id: 'W', name: 'Mittelwagen', lengthCm: 20 }, { id: 'ST', name: 'Steuerwagen', lengthCm: 27 }],
    trains: [{ id: 'RB1', name: 'RB 1', wendezug: true, locos: [{ id: 'L4' }], wagons: [{ id: 'W' }, { id: 'ST' }],
               placement: { blockId: 'A2', posCm: 105, forwardEnd: 1, orient: 1 } }],
    trackPlan: { revision: 1, schemaVersion: 2, model: PLAN },
    eingelernt: { L4: kurve },
  });
  p.gelernt.lokKurven = { L4: kurve };
  return p;
}

const platz = async prog => {
  const s = (await apiJson(prog, '/api/state')).daten;
  return (s.project?.trains || []).find(x => x.id === 'RB1')?.placement || null;
};

// The placement once it has stood still for a second.
async function steht(prog) {
  let vorher = null, seit = Date.now();
  return warten(async () => {
    const p = await platz(prog);
    if (JSON.stringify(p) !== JSON.stringify(vorher)) { vorher = p; seit = Date.now(); }
    return Date.now() - seit > 1000 && p;
  }, { zeit: 20000, was: 'RB 1 steht' });
}

// By hand on the throttle, or by a drive order to L2 (which turns the train at a standstill
// first); the halt in its standard kind either way.
const FAHRTEN = [
  { art: 'Handregler', los: prog => apiJson(prog, '/api/loco/speed', 'POST',
      { interfaceId: 'z', address: 4, protocol: 'dcc', speedSteps: 128, speed: 4, direction: 'reverse' }) },
  { art: 'Fahrauftrag', los: async prog => {
      const b = await apiJson(prog, '/api/follower/book?train=RB1&to=L2', 'POST');
      assert.equal(b.status, 200, b.text);
      return apiJson(prog, '/api/follower/go?train=RB1', 'POST');
    } },
];

for (const fahrt of FAHRTEN) {
  test(`ALLE HALT leaves RB 1 where it stands in the curve (${fahrt.art}); a turn puts its head where its tail was`,
       { skip: ohneStation, timeout: 120000 }, async () => {
    const lauf = await mitStationStarten('talvor-haltplatz-', projekt);
    const { prog } = lauf;
    try {
      assert.equal((await apiJson(prog, '/api/hardware/online', 'POST')).status, 200);
      await melderBereit(prog);
      assert.equal((await fahrt.los(prog)).status, 200);
      let vorher;
      await warten(async () => (vorher = await platz(prog))?.blockId === 'L1' && vorher.posCm > 40,
                   { zeit: 30000, was: 'Kopf in der Kurve von L1' })
        .catch(e => { throw new Error(`${e.message}: ${JSON.stringify(vorher)}\n${prog.letzteZeilen(60)}`); });
      const halt = await apiJson(prog, '/api/operate/allhalt', 'POST', {});
      assert.equal(halt.status, 200, halt.text);
      const danach = await steht(prog);
      assert.equal(danach.blockId, 'L1', JSON.stringify([vorher, danach]));
      assert.ok(danach.posCm >= vorher.posCm, JSON.stringify([vorher, danach]));
      if (fahrt.art !== 'Handregler') return;

      // Turned at a standstill: the head is now at the tail's place, 67 cm behind the old head:
      // in A2 (running towards the buffer) while the old head is less than 67 cm into L1.
      assert.equal((await apiJson(prog, '/api/loco/speed', 'POST',
        { interfaceId: 'z', address: 4, protocol: 'dcc', speedSteps: 128, speed: 0, direction: 'forward' })).status, 200);
      let gewendet;
      await warten(async () => (gewendet = await platz(prog))?.forwardEnd !== danach.forwardEnd || gewendet.blockId !== 'L1',
                   { zeit: 10000, was: 'gewendet' })
        .catch(e => { throw new Error(`${e.message}: ${JSON.stringify(gewendet)}\n${prog.letzteZeilen(40)}`); });
      const [block, ende, cm] = danach.posCm < 67 ? ['A2', 1, 67 - danach.posCm] : ['L1', 0, danach.posCm - 67];
      assert.deepEqual([gewendet.blockId, gewendet.forwardEnd], [block, ende], JSON.stringify([danach, gewendet]));
      assert.ok(Math.abs(gewendet.posCm - cm) < 0.5, JSON.stringify([danach, gewendet]));
    } finally {
      await prog.stop();
      await lauf.station.stop();
      await rm(lauf.tmp, { recursive: true, force: true });
    }
  });
}
