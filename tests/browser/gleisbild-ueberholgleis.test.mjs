// A passing loop drawn in the track editor by clicks alone, against the real program: a right
// turnout, two left curves on its diverging leg, a left turnout put there by its diverging end,
// and two compensation straights on the straight leg, which meet the second turnout. Nothing
// is open between the two turnouts then, and the program's driving map sees the loop closed.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { anklicken, gleisOeffnen, planHolen, planSetzen, revisionIst } from './gleisbild.mjs';

mitProgramm();

const werkzeug = (rahmen, w) => rahmen.locator(`[data-werkzeug="${w}"]`);
const enden = rahmen => rahmen.locator('#enden [data-ende]').evaluateAll(e => e.map(c => c.dataset.ende));
const gewaehlt = rahmen => rahmen.locator('#inspektor [data-feld="id"]').textContent();

test('a passing loop of two turnouts is drawn and closed by clicks', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const stand = await planSetzen({ insts: [], counters: { uid: 1 }, settings: { gauge: 'H0' } });
  const { seite, rahmen } = await gleisOeffnen();
  await revisionIst(rahmen, stand.revision);
  const palette = async (art) => {
    const vorher = await gewaehlt(rahmen).catch(() => '');
    await rahmen.locator(`[data-palette="${art}"]`).click();
    await warten(async () => (await gewaehlt(rahmen).catch(() => '')) !== vorher, { was: `${art} gesetzt` });
    return gewaehlt(rahmen);
  };

  // The palette bends both ways.
  assert.deepEqual(await rahmen.locator('[data-palette^="curve"]').allTextContents(), ['Kurve rechts', 'Kurve links']);
  const w1 = await palette('turnout_right');
  await rahmen.locator('#enden [data-ende="C"]').click();
  await palette('curve_left');
  await palette('curve_left');
  const w2 = await palette('turnout_left');
  // Put there by its diverging end: A, then B, then C meets the curve.
  await werkzeug(rahmen, 'umlegen').click();
  await werkzeug(rahmen, 'umlegen').click();
  await warten(async () => JSON.stringify(await enden(rahmen)) === '["A","B"]', { was: 'W2 am Abzweig angelegt' });

  // The straight leg of the first turnout: two compensation straights reach the second one.
  await anklicken(rahmen, 'insts', w1, 0.1);
  await warten(async () => (await gewaehlt(rahmen)) === w1, { was: 'W1 gewählt' });
  await rahmen.locator('#enden [data-ende="B"]').click();
  await palette('ausgleich');
  await palette('ausgleich');
  await warten(async () => (await enden(rahmen)).length === 0, { was: 'die zweite Ausgleichsgerade trifft W2' });
  await seite.screenshot({ path: await artefaktPfad('gleisbild-ueberholgleis.png') });

  await werkzeug(rahmen, 'speichern').click();
  await revisionIst(rahmen, stand.revision + 1);
  const m = (await planHolen()).trackPlan.model;
  assert.deepEqual(m.insts.map(i => i.type), ['turnout_right', 'curve', 'curve', 'turnout_left', 'straight', 'straight']);
  assert.deepEqual(m.insts.filter(i => i.type === 'curve').map(i => i.opts), [{ dir: -1 }, { dir: -1 }]);
  assert.deepEqual(m.insts.filter(i => i.type === 'straight').map(i => i.length), [100, 100]);
  // The second turnout stands turned round on the main line, four pieces' length on.
  const [a, b] = [m.insts.find(i => String(i.id) === w1), m.insts.find(i => String(i.id) === w2)];
  assert.ok(Math.abs(b.px - a.px - 440) < 0.01 && Math.abs(b.py - a.py) < 0.01 && Math.abs(b.rot - 180) < 0.01, JSON.stringify([a, b]));
});
