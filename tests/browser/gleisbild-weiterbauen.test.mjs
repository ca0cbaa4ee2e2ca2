// The track editor's way of building on: every open end of the selected piece, a turnout's
// straight and diverging legs alike, can take the next piece; a selected turnout still shows
// its position; undo goes on after a save; every field of the toolbar and inspector has a
// label; the release button's hand is a picture of the application's own. German and English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, prog } from './umgebung.mjs';
import { warten } from './browser.mjs';
import { anklicken, gezeichnet, gleisOeffnen, obj, planHolen, planSetzen, revisionIst } from './gleisbild.mjs';
import { anfrage } from './seiten.mjs';

mitProgramm();

// A straight and a right turnout whose port A lies on the straight's end: the turnout's legs B
// (straight) and C (diverging) are open. A straight far off keeps the turnout clear of the
// inspector when the view fits the plan.
const WEICHE = {
  insts: [{ id: 1, type: 'straight', px: 0, py: 0 }, { id: 2, type: 'turnout_right', px: 120, py: 0, state: 'stamm', swAddr: 5 },
          { id: 9, type: 'straight', px: 700, py: 150 }],
  counters: { uid: 3 }, settings: { gauge: 'H0' },
};
const werkzeug = (rahmen, w) => rahmen.locator(`[data-werkzeug="${w}"]`);
const anlegen = rahmen => rahmen.locator('#enden').getAttribute('data-anlegen');
const endPunkt = async (rahmen, ende) => {
  const c = rahmen.locator(`#enden [data-ende="${ende}"]`);
  return { x: Number(await c.getAttribute('cx')), y: Number(await c.getAttribute('cy')) };
};

async function sprache(seite, wert) {
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: wert })).status, 200);
}

test('a turnout grows on its straight and on its diverging leg; the end is chosen on the plan or by the toolbar', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const stand = await planSetzen(WEICHE);
  const { rahmen } = await gleisOeffnen();
  await revisionIst(rahmen, stand.revision);

  await anklicken(rahmen, 'insts', 2, 0.3);
  assert.deepEqual(await rahmen.locator('#enden [data-ende]').evaluateAll(e => e.map(c => c.dataset.ende)), ['B', 'C']);
  assert.equal(await anlegen(rahmen), 'C', 'the far end first');
  assert.equal(await rahmen.locator('#enden .anlegen').count(), 1);
  await werkzeug(rahmen, 'ende').click();
  assert.equal(await anlegen(rahmen), 'B');
  await rahmen.locator('#enden [data-ende="C"]').click();
  assert.equal(await anlegen(rahmen), 'C');
  await rahmen.locator('#enden [data-ende="B"]').click();
  assert.equal(await anlegen(rahmen), 'B');
  const gerade = await endPunkt(rahmen, 'B');
  const abzweig = await endPunkt(rahmen, 'C');

  await rahmen.locator('[data-palette="straight"]').click();
  await gezeichnet(rahmen, 'insts', 3);
  // The turnout again: only its diverging leg is open now.
  await anklicken(rahmen, 'insts', 2, 0.3);
  assert.deepEqual(await rahmen.locator('#enden [data-ende]').evaluateAll(e => e.map(c => c.dataset.ende)), ['C']);
  assert.equal(await werkzeug(rahmen, 'ende').isDisabled(), true);
  await rahmen.locator('[data-palette="straight"]').click();
  await gezeichnet(rahmen, 'insts', 4);

  await werkzeug(rahmen, 'speichern').click();
  await revisionIst(rahmen, stand.revision + 1);
  const m = (await planHolen()).trackPlan.model;
  const nahe = (a, b) => Math.abs(a - b) < 0.6;
  const drei = m.insts.find(i => i.id === 3), vier = m.insts.find(i => i.id === 4);
  assert.ok(nahe(drei.px, gerade.x) && nahe(drei.py, gerade.y), `straight leg: ${JSON.stringify(drei)} at ${JSON.stringify(gerade)}`);
  assert.ok(nahe(vier.px, abzweig.x) && nahe(vier.py, abzweig.y), `diverging leg: ${JSON.stringify(vier)} at ${JSON.stringify(abzweig)}`);
  assert.ok(vier.rot > 0 && vier.rot < 90, 'the piece on the diverging leg turns with it: ' + vier.rot);
  // Nothing is open at the turnout any more.
  await anklicken(rahmen, 'insts', 2, 0.3);
  assert.equal(await rahmen.locator('#enden [data-ende]').count(), 0);
});

test('undo goes on after a save', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const stand = await planSetzen(WEICHE);
  const { rahmen } = await gleisOeffnen();
  await anklicken(rahmen, 'insts', 2, 0.3);
  await rahmen.locator('[data-palette="straight"]').click();
  await gezeichnet(rahmen, 'insts', 3);
  await werkzeug(rahmen, 'speichern').click();
  await revisionIst(rahmen, stand.revision + 1);
  assert.equal(await werkzeug(rahmen, 'undo').isDisabled(), false, 'undo after the save');
  await werkzeug(rahmen, 'undo').click();
  assert.equal(await obj(rahmen, 'insts', 3).count(), 0);
  assert.equal(await rahmen.locator('body').getAttribute('data-geaendert'), 'true');
  await werkzeug(rahmen, 'redo').click();
  await gezeichnet(rahmen, 'insts', 3);
  await werkzeug(rahmen, 'undo').click();
  await werkzeug(rahmen, 'speichern').click();
  await revisionIst(rahmen, stand.revision + 2);
  assert.ok(!(await planHolen()).trackPlan.model.insts.some(i => i.id === 3));
});

test('German and English: a selected turnout shows its position, every field has a label, the hand is the application\'s own', { skip: ohneProgramm, timeout: 120000 }, async () => {
  await planSetzen(WEICHE);
  for (const [wert, texte] of [['de', ['Gleisabstand', 'Anlagenteil', 'Anderes Ende', 'Fahrstraße freigeben']],
                               ['en', ['Track spacing', 'Layout part', 'Other end', 'Release route']]]) {
    const { seite, rahmen } = await gleisOeffnen();
    await sprache(seite, wert);
    await seite.reload();
    const r = seite.frameLocator('#gleisrahmen');
    await r.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
    void rahmen;

    await anklicken(r, 'insts', 2, 0.3);
    const strich = sel => r.locator(`[data-obj="insts:2"] ${sel}`).first().evaluate(e => {
      const s = getComputedStyle(e);
      return { farbe: s.stroke, striche: s.strokeDasharray };
    });
    const gestellt = await strich('.linie:not(.blass)');
    const anders = await strich('.linie.blass');
    assert.notEqual(gestellt.farbe, anders.farbe, `${wert}: the leg it is set to stands out while selected`);
    assert.notEqual(anders.striche, 'none', `${wert}: the other leg is dashed`);

    // Every field of the toolbar and the inspector has a label, for a turnout and a straight.
    const ohne = async () => r.locator('#leiste input, #leiste select, #inspektor input, #inspektor select, #inspektor textarea')
      .evaluateAll(felder => felder.filter(f => f.checkVisibility() && !f.labels?.length && !f.getAttribute('aria-label') &&
        !f.getAttribute('aria-labelledby')).map(f => f.outerHTML.slice(0, 80)));
    assert.deepEqual(await ohne(), [], `${wert}: turnout`);
    await anklicken(r, 'insts', 1, 0.5);
    assert.deepEqual(await ohne(), [], `${wert}: straight`);
    const beschriftung = async id => r.locator(`#${id}`).evaluate(f => f.labels[0].textContent.trim());
    assert.equal(await beschriftung('abstand'), texte[0]);
    assert.equal(await beschriftung('teil'), texte[1]);
    assert.equal(await werkzeug(r, 'ende').textContent(), texte[2]);

    // The release button of operate mode shows the shipped hand, not a character of a font.
    await seite.locator('.umschalter [data-modus="operate"]').click();
    await r.locator('body[data-modus="operate"][data-bereit="true"]').waitFor({ timeout: 20000 });
    const frei = r.locator('[data-betrieb="freigeben"]');
    assert.equal((await frei.textContent()).trim(), '');
    assert.equal(await frei.getAttribute('aria-label'), texte[3]);
    const bild = await frei.locator('.symbol').evaluate(e => getComputedStyle(e).maskImage || getComputedStyle(e).webkitMaskImage);
    assert.match(bild, /\/assets\/symbole\/hand\.svg/);
    const svg = await fetch(prog.url + '/assets/symbole/hand.svg');
    assert.equal(svg.status, 200);
    assert.match(svg.headers.get('content-type'), /svg/);
    await seite.close();
  }
});
