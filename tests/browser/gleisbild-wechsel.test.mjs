// The track page when the plan changes under it: another layout opened in the same shell, and
// a save refused because another browser changed the same piece.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prog, ohneProgramm, mitProgramm } from './umgebung.mjs';
import { warten } from './browser.mjs';
import { anklicken, gezeichnet, gleisOeffnen, obj, planHolen, planSetzen, revisionIst } from './gleisbild.mjs';
import { anfrage, dialogMit, dialogZu } from './seiten.mjs';

mitProgramm();

const EIN_GLEIS = { insts: [{ id: 1, type: 'straight', px: 0, py: 0 }], counters: { uid: 2 }, settings: { gauge: 'H0' } };
const werkzeug = (rahmen, w) => rahmen.locator(`[data-werkzeug="${w}"]`);
const geaendert = async rahmen => (await rahmen.locator('body').getAttribute('data-geaendert')) === 'true';

async function geradeAnhaengen(rahmen, an, neu) {
  await anklicken(rahmen, 'insts', an);
  await rahmen.locator('[data-palette="straight"]').click();
  await gezeichnet(rahmen, 'insts', neu);
}

test('after "Neue Anlage" on the System page the track page shows, edits and saves the new plan', { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen(EIN_GLEIS);
  const { seite, rahmen } = await gleisOeffnen();
  await gezeichnet(rahmen, 'insts', 1);

  await seite.locator('#nav [data-tab="system"]').click();
  await seite.locator('[data-geh-system="projekt"]').first().click();
  await seite.locator('[data-aktion="neu"]').click();
  const d = dialogMit(seite, 'neu');
  await d.locator('input[data-feld="name"]').fill('Zweite');
  await d.locator('button.haupt', { hasText: 'Anlegen' }).click();
  await dialogZu(d);
  await seite.locator('#nav [data-tab="track"]').click();

  const neu = await planHolen();
  await revisionIst(rahmen, neu.revision, 'Revision der neuen Anlage');
  assert.equal(await obj(rahmen, 'insts', 1).count(), 0, 'the piece of the layout before is gone');
  await rahmen.locator('[data-palette="straight"]').click();
  await gezeichnet(rahmen, 'insts', 1);
  await werkzeug(rahmen, 'speichern').click();
  await revisionIst(rahmen, neu.revision + 1);
  assert.equal(await rahmen.locator('#meldung [data-feld="meldung"]').textContent(), 'Gespeichert.');
  assert.equal((await planHolen()).trackPlan.model.insts.length, 1);
});

// Own edits pending when another layout opens: carried over on request, or discarded on request.
for (const [wahl, stueckeDanach, text] of [
  ['behalten', [2], 'Die eigenen Änderungen liegen jetzt über dem aktuellen Gleisplan und sind noch nicht gespeichert.'],
  ['uebernehmen', [], 'Der aktuelle Gleisplan wurde übernommen; die eigenen Änderungen sind verworfen.'],
]) {
  test(`own edits when another layout opens: "${wahl}"`, { skip: ohneProgramm, timeout: 90000 }, async () => {
    await planSetzen(EIN_GLEIS);
    const { seite, rahmen } = await gleisOeffnen();
    await geradeAnhaengen(rahmen, 1, 2);
    const a = await anfrage(seite, '/api/project/new', { name: 'Andere', gauge: 'H0' });
    assert.equal(a.status, 200, a.text);

    const knopf = rahmen.locator(`#meldung [data-aktion="${wahl}"]`);
    await knopf.waitFor({ timeout: 15000 });
    assert.equal(await rahmen.locator('#meldung [data-feld="meldung"]').textContent(),
                 'Eine andere Anlage wurde geöffnet. Die ungespeicherten Änderungen gehören zum Gleisplan davor.');
    await knopf.click();
    assert.equal(await rahmen.locator('#meldung [data-feld="meldung"]').textContent(), text);
    assert.equal(await geaendert(rahmen), wahl === 'behalten');
    const stuecke = await rahmen.locator('[data-obj^="insts:"]').evaluateAll(e => e.map(x => Number(x.dataset.obj.slice(6))));
    assert.deepEqual(stuecke, stueckeDanach);
    if (wahl !== 'behalten') return;
    const vorher = (await planHolen()).revision;
    await werkzeug(rahmen, 'speichern').click();
    await revisionIst(rahmen, vorher + 1);
    assert.deepEqual((await planHolen()).trackPlan.model.insts.map(i => i.id), [2]);
  });
}

test('a save refused for a piece changed elsewhere names the reason alone; keeping own edits saves them', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const stand = await planSetzen(EIN_GLEIS);
  const { rahmen } = await gleisOeffnen();
  await revisionIst(rahmen, stand.revision);
  await anklicken(rahmen, 'insts', 1);
  await werkzeug(rahmen, 'drehen').click();
  // Another browser turns the same piece the other way meanwhile.
  const fremd = await fetch(prog.url + '/api/trackplan', {
    method: 'PUT', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ trackPlan: { ...stand.trackPlan, model: { ...stand.trackPlan.model, insts: [{ id: 1, type: 'straight', px: 0, py: 0, rot: 90 }] } },
                           baseRevision: stand.revision }),
  });
  assert.equal(fremd.status, 200);
  await werkzeug(rahmen, 'speichern').click();

  const gruende = rahmen.locator('#meldung .konflikt');
  await gruende.first().waitFor({ timeout: 15000 });
  const texte = await gruende.allTextContents();
  assert.ok(texte.length > 0 && texte.every(t => t.length > 0 && !t.includes(' · ')), JSON.stringify(texte));
  await rahmen.locator('#meldung [data-aktion="behalten"]').click();
  await revisionIst(rahmen, stand.revision + 2);
  await warten(async () => !(await geaendert(rahmen)), { zeit: 15000, was: 'gespeichert' });
  assert.equal((await planHolen()).trackPlan.model.insts[0].rot, 30);
});
