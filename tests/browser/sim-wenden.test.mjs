// The dry run on the layout buffer – A2 – W1 – L1 (98 cm) with A1 on W1's branch and the
// push-pull train RB 1 (67 cm) driven by hand: with its head just over W1 and then backwards,
// the program's placement of the train and the blocks it counts occupied follow where the
// virtual world has it; run into Lz 1 standing in L1, it stops there and the operator gets an
// alarm naming both trains, in the top bar too, in German and English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { mitStationStarten } from './anlage-ordner.mjs';
import { apiJson, betriebBereit, betriebOeffnen, mitLauf, zugProjekt } from './betrieb-seite.mjs';
import { anfrage } from './seiten.mjs';
import { warten } from './browser.mjs';
import { ohneStation } from './station.mjs';

// 6 drawing units a cm: A2 (108 cm with its buffer stop), W1 20 cm with its points towards L1,
// L1 98 cm, A1 50 cm on the branch. No learned curve: the dry run gives the locomotive its own.
const PLAN = {
  insts: [
    { id: 1, type: 'buffer', px: 0, py: 0, rot: 180 },
    { id: 2, type: 'straight', px: 0, py: 0, length: 600 },
    { id: 3, type: 'turnout_right', px: 720, py: 0, rot: 180, name: 'W1', swAddr: 1, state: 'stamm' },
    { id: 4, type: 'straight', px: 720, py: 0, length: 588 },
    { id: 5, type: 'straight', px: 610, py: -29.47, rot: 210, length: 300 },
  ],
  separators: [{ id: 's1', pieceId: 2, t: 1 }, { id: 's2', pieceId: 4, t: 0 }, { id: 's3', pieceId: 5, t: 0 }],
  blocks: [
    { id: 'A2', anchor: { pieceId: 2, t: 0.5 }, sensors: [{ addr: '1.1' }] },
    { id: 'L1', anchor: { pieceId: 4, t: 0.5 }, sensors: [{ addr: '1.2' }] },
    { id: 'A1', anchor: { pieceId: 5, t: 0.5 }, sensors: [{ addr: '1.3' }] },
  ],
  signals: [], modules: [], cables: [], tunnels: [], buildings: [],
  settings: { gauge: 'H0', safety: { distCm: 5 } },
};

// lz: the locomotive Lz 1 (DCC 5, 20 cm) stands in L1, its front 30 cm from W1's side.
function projekt(host, { lz = false } = {}) {
  const p = zugProjekt(host);
  Object.assign(p.anlage, {
    project: { name: 'Wende' },
    locos: [{ id: 'L4', name: 'BR 218', address: 4, protocol: 'dcc', speedSteps: 128, interfaceId: 'z', lengthCm: 20 }],
    wagons: [{ id: 'W', name: 'Mittelwagen', lengthCm: 20 }, { id: 'ST', name: 'Steuerwagen', lengthCm: 27 }],
    trains: [{ id: 'RB1', name: 'RB 1', wendezug: true, locos: [{ id: 'L4' }], wagons: [{ id: 'W' }, { id: 'ST' }] }],
    trackPlan: { revision: 1, schemaVersion: 2, model: PLAN },
    eingelernt: {},
  });
  p.gelernt.lokKurven = {};
  if (lz) {
    p.anlage.locos.push({ id: 'L5', name: 'V 60', address: 5, protocol: 'dcc', speedSteps: 128, interfaceId: 'z', lengthCm: 20 });
    p.anlage.trains.push({ id: 'LZ1', name: 'Lz 1', lenCm: 20, locos: [{ id: 'L5' }], placement: { blockId: 'L1', posCm: 30, forwardEnd: 1 } });
  }
  return p;
}

const fahre = (prog, speed, direction) => apiJson(prog, '/api/loco/speed', 'POST',
  { interfaceId: 'z', address: 4, protocol: 'dcc', speedSteps: 128, speed, direction });

// The virtual world's place of RB 1: block (or the connection's target) and the front's cm.
async function simOrt(prog) {
  const v = ((await apiJson(prog, '/api/sim/state')).daten.vehicles || []).find(x => x.train === 'RB1');
  const m = /@ (\S+) ([0-9.]+)\/([0-9.]+) cm/.exec(v?.wo || '');
  return m ? { wo: m[1], cm: Number(m[2]), step: v.step, text: v.wo } : null;
}

test('dry run: RB 1 driven backwards by hand with its head over W1 is tracked where the virtual world has it',
     { skip: ohneStation, timeout: 120000 }, async () => {
  const lauf = await mitStationStarten('talvor-simwende-', projekt);
  const { prog } = lauf;
  const platz = async () => ((await apiJson(prog, '/api/state')).daten.project?.trains || []).find(x => x.id === 'RB1')?.placement || null;
  const belegt = async () => (await apiJson(prog, '/api/follower/debug')).daten?.blocksOccupied || [];
  const stand = async () => JSON.stringify({ sim: await simOrt(prog), platz: await platz(), belegt: await belegt() });
  try {
    const rein = await apiJson(prog, '/api/sim/enter', 'POST');
    assert.equal(rein.status, 200, rein.text);
    // A2's end 0 leads over W1 to L1, its end 1 is the buffer's: the head 5 cm before W1.
    const auf = await apiJson(prog, '/api/follower/place', 'POST', { trainId: 'RB1', block: 'A2', forwardEnd: 0, posCm: 5 });
    assert.equal(auf.status, 200, auf.text);
    await warten(async () => JSON.stringify(await belegt()) === '["A2"]', { zeit: 10000, was: 'A2 belegt' });

    // Forwards until the head stands a few cm over W1, then stop.
    assert.equal((await fahre(prog, 18, 'forward')).status, 200);
    await warten(async () => { const o = await simOrt(prog); return o?.wo === 'Weichenweg→L1' && o.cm >= 4; },
                 { zeit: 15000, was: 'Kopf über W1' })
      .catch(async e => { throw new Error(`${e.message}: ${await stand()}`); });
    assert.equal((await fahre(prog, 0, 'forward')).status, 200);
    let ueber = -1;
    await warten(async () => { const o = await simOrt(prog); const still = o?.step === 0 && o.cm === ueber; ueber = o?.cm; return still; },
                 { zeit: 5000, was: 'RB 1 hält über W1' });

    // Backwards at step 18 for about 3.5 s: the train turns where it stands and runs back into A2.
    assert.equal((await fahre(prog, 18, 'reverse')).status, 200);
    await new Promise(r => setTimeout(r, 3500));
    assert.equal((await fahre(prog, 0, 'reverse')).status, 200);
    let vorher = '', seit = Date.now();
    await warten(async () => {
      const jetzt = await stand();
      if (jetzt !== vorher) { vorher = jetzt; seit = Date.now(); }
      return Date.now() - seit > 1000;
    }, { zeit: 15000, was: 'RB 1 steht' });

    const ort = await simOrt(prog);
    const p = await platz();
    const wo = JSON.stringify({ ort, p, belegt: await belegt() });
    assert.equal(ort.wo, 'A2', wo);
    assert.deepEqual(await belegt(), ['A2'], wo);
    assert.equal(p.blockId, 'A2', wo);
    // Its head towards the buffer, where the virtual world has its front (from A2's end 0), but
    // for the cm the head stood over W1: no sensor there told the tracking of them.
    assert.equal(p.forwardEnd, 1, wo);
    assert.ok(Math.abs(p.posCm - (ort.cm + ueber)) < 1.5, `${wo} über W1: ${ueber} cm`);
  } finally {
    await prog.stop();
    await lauf.station.stop();
    await rm(lauf.tmp, { recursive: true, force: true });
  }
});

const AUFGEFAHREN = 'Trockenbetrieb: RB 1 ist in L1 auf Lz 1 aufgefahren — auf der echten Anlage wäre das ein Unfall.';
const lauf = mitLauf(projekt);

test('dry run: RB 1 run by hand into Lz 1 stops there, once in the logbook as a fault and as the top bar\'s alarm, German and English',
     { skip: ohneStation, timeout: 150000 }, async () => {
  await lauf.starten({ lz: true });
  const { prog } = lauf;
  const rein = await apiJson(prog, '/api/sim/enter', 'POST');
  assert.equal(rein.status, 200, rein.text);
  const { seite } = await betriebOeffnen(lauf.browser, prog);
  const auf = await apiJson(prog, '/api/follower/place', 'POST', { trainId: 'RB1', block: 'A2', forwardEnd: 0, posCm: 5 });
  assert.equal(auf.status, 200, auf.text);

  const stand = async () => ((await apiJson(prog, '/api/sim/state')).daten.vehicles || []).find(x => x.train === 'RB1');
  assert.equal((await fahre(prog, 18, 'forward')).status, 200);
  await warten(async () => (await stand())?.steht === 'aufgefahren auf Lz 1', { zeit: 20000, was: 'RB 1 auf Lz 1 aufgefahren' })
    .catch(async e => { throw new Error(`${e.message}: ${JSON.stringify(await stand())}`); });
  const eintraege = async () => ((await apiJson(prog, '/api/logbuch')).daten?.logbuch || []).filter(e => e.msg === AUFGEFAHREN);
  await warten(async () => (await eintraege()).length > 0, { zeit: 5000, was: 'Logbuch-Eintrag' });
  // It keeps pressing on for a while: still the one entry.
  await new Promise(r => setTimeout(r, 1000));
  const [e, ...mehr] = await eintraege();
  assert.deepEqual([e.kind, e.name, e.sev, mehr.length], ['stoerung', 'RB 1', 3, 0], JSON.stringify([e, ...mehr]));
  assert.match((await stand()).wo, /^RB 1 @ L1 /);
  assert.equal((await fahre(prog, 0, 'forward')).status, 200);

  const text = seite.locator('#alarm-text');
  await warten(async () => (await text.textContent()) === `🛑 RB 1: ${AUFGEFAHREN}`, { zeit: 10000, was: 'Alarm in der Kopfleiste' })
    .catch(async err => { throw new Error(`${err.message}: "${await text.textContent()}"`); });
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  await betriebBereit(seite, { verbunden: ['connected'] });
  const englisch = '🛑 RB 1: Dry run: RB 1 ran into Lz 1 in L1 — on the real layout that would be an accident.';
  await warten(async () => (await text.textContent()) === englisch, { zeit: 10000, was: 'alarm in English' })
    .catch(async err => { throw new Error(`${err.message}: "${await text.textContent()}"`); });
});
