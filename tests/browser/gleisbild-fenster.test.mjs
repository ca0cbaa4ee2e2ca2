// Two windows on one plan: a page without edits follows the other's save, one with edits of
// another object merges, edits of the same object are refused with the conflict shown; and a
// browser on the network without the right to edit only looks.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm } from './umgebung.mjs';
import { anklicken, gleisOeffnen, gezeichnet, planSetzen, revisionIst } from './gleisbild.mjs';

mitProgramm();

const DREI = {
  insts: [{ id: 1, type: 'straight', px: 0, py: 0 }, { id: 2, type: 'straight', px: 300, py: 0 },
          { id: 3, type: 'straight', px: 600, py: 0 }],
  counters: { uid: 4 }, settings: { gauge: 'H0' },
};

async function drehen(rahmen, id, mal = 1) {
  await anklicken(rahmen, 'insts', id);
  for (let i = 0; i < mal; i++) await rahmen.locator('[data-werkzeug="drehen"]').click();
}

const speichern = rahmen => rahmen.locator('[data-werkzeug="speichern"]').click();
const revision = async rahmen => Number(await rahmen.locator('body').getAttribute('data-revision'));

test('two windows: follow, merge, and a conflict on the same object', { skip: ohneProgramm, timeout: 120000 }, async () => {
  const n = (await planSetzen(DREI)).revision;
  const a = (await gleisOeffnen()).rahmen;
  const b = (await gleisOeffnen()).rahmen;
  await revisionIst(a, n);
  await revisionIst(b, n);

  await drehen(a, 1);
  await speichern(a);
  await revisionIst(a, n + 1);
  // B had no edits: the "trackplan" event brings it the new plan.
  await revisionIst(b, n + 1, 'B folgt');
  assert.equal(await b.locator('body').getAttribute('data-geaendert'), 'false');

  // B edits piece 3 while A saves an edit of piece 2: B keeps its edit and merges.
  await drehen(b, 3);
  await drehen(a, 2);
  await speichern(a);
  await revisionIst(a, n + 2);
  await b.locator(`body[data-fremde-revision="${n + 2}"]`).waitFor({ state: 'attached' });
  assert.equal(await revision(b), n + 1);
  await speichern(b);
  await revisionIst(b, n + 3);
  assert.equal(await b.locator('body').getAttribute('data-merged'), 'true');
  await revisionIst(a, n + 3, 'A folgt dem zusammengeführten Stand');

  // Both edit piece 1, differently: A saves first, B is refused.
  await drehen(a, 1);
  await drehen(b, 1, 2);
  await speichern(a);
  await revisionIst(a, n + 4);
  await speichern(b);
  await b.locator('[data-feld="meldung"]', { hasText: 'Der Gleisplan wurde gleichzeitig in einem anderen Browser geändert.' }).waitFor();
  const konflikt = b.locator('.konflikt').first();
  // The reason alone, without the plan's internal names of the object.
  assert.equal(await konflikt.textContent(), 'Das Objekt wurde gleichzeitig in einem anderen Browser geändert.');
  await b.locator('[data-aktion="uebernehmen"]').click();
  await revisionIst(b, n + 4);
  assert.equal(await b.locator('body').getAttribute('data-geaendert'), 'false');
});

test('a browser on the network without "edit" opens in operate mode, without palette, toolbar and inspector, and sends no PUT', { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen(DREI);
  const { seite, rahmen } = await gleisOeffnen({ fern: true });
  const puts = [];
  seite.on('request', r => { if (r.method() !== 'GET' && r.url().includes('/api/trackplan')) puts.push(r.url()); });
  for (const i of DREI.insts) await gezeichnet(rahmen, 'insts', i.id);
  assert.ok(await rahmen.locator('#palette').isHidden());
  assert.ok(await rahmen.locator('#leiste').isHidden());
  assert.equal(await rahmen.locator('body').getAttribute('data-modus'), 'operate');
  assert.ok(await seite.locator('.umschalter [data-modus="edit"]').isDisabled());
  await anklicken(rahmen, 'insts', 1);
  assert.ok(await rahmen.locator('#inspektor').isHidden());
  assert.deepEqual(puts, []);
});
