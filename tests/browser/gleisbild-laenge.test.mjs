// A block's length entered in the inspector, section by section, against the real program: each
// sensor's field writes its length as measured by hand, and undoing back to the saved plan
// leaves nothing to save.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm } from './umgebung.mjs';
import { warten } from './browser.mjs';
import { FIXTURE, gezeichnet, gleisOeffnen, planHolen, planSetzen, revisionIst } from './gleisbild.mjs';

mitProgramm();

const werkzeug = (rahmen, w) => rahmen.locator(`[data-werkzeug="${w}"]`);
const geaendert = rahmen => rahmen.locator('body').getAttribute('data-geaendert');

test('a sensor section\'s length is set in the block inspector; undo back to the saved plan is no change', { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen(FIXTURE);
  const { rahmen } = await gleisOeffnen();
  await gezeichnet(rahmen, 'blocks', 'B1');
  await rahmen.locator('[data-obj="blocks:B1"] rect').click({ force: true });
  const laenge = rahmen.locator('#inspektor [data-feld="sensors.0.len"]');
  await laenge.fill('150');
  await laenge.press('Tab');
  await warten(async () => (await geaendert(rahmen)) === 'true', { was: 'geändert' });

  // Undone, the plan is the saved one again.
  await werkzeug(rahmen, 'undo').click();
  await warten(async () => (await geaendert(rahmen)) === 'false', { was: 'nach Rückgängig nichts zu speichern' });
  await werkzeug(rahmen, 'redo').click();
  await warten(async () => (await geaendert(rahmen)) === 'true', { was: 'wiederholt' });

  const vorher = Number(await rahmen.locator('body').getAttribute('data-revision'));
  await werkzeug(rahmen, 'speichern').click();
  await revisionIst(rahmen, vorher + 1);
  const b1 = (await planHolen()).trackPlan.model.blocks.find(b => b.id === 'B1');
  assert.deepEqual(b1.sensors, [{ addr: '1.1', len: 150, lenSource: 'hand' }]);
  // The driving map takes the measured length.
  await warten(async () => (await rahmen.locator('#inspektor [data-feld="cmLen"]').textContent()) === '150', { was: 'Länge 150 cm' });
});
