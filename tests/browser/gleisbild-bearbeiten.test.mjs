// Editing on the track page: palette, toolbar, undo and redo, saving with the loaded revision,
// the inspector of bus modules, signals, crossings and turntables, and refusals shown as text.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { FIXTURE, anklicken, gezeichnet, gleisOeffnen, obj, planHolen, planSetzen, revisionIst } from './gleisbild.mjs';

mitProgramm();

const EIN_GLEIS = { insts: [{ id: 1, type: 'straight', px: 0, py: 0 }], counters: { uid: 2 }, settings: { gauge: 'H0' } };
const werkzeug = (rahmen, w) => rahmen.locator(`[data-werkzeug="${w}"]`);

// The PUT bodies the page sends, and the answers.
function putsMitschneiden(seite) {
  const puts = [];
  seite.on('request', r => {
    if (r.method() === 'PUT' && r.url().endsWith('/api/trackplan')) puts.push({ body: r.postDataJSON(), antwort: r.response() });
  });
  return puts;
}

test('a straight from the palette snaps to a free port; rotate, undo, redo; save and reload', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const stand = await planSetzen(EIN_GLEIS);
  const { seite, rahmen } = await gleisOeffnen();
  await revisionIst(rahmen, stand.revision);
  const puts = putsMitschneiden(seite);

  await anklicken(rahmen, 'insts', 1);
  await rahmen.locator('[data-palette="straight"]').click();
  await gezeichnet(rahmen, 'insts', 2);
  assert.equal(await rahmen.locator('[data-feld="id"]').textContent(), '2');
  await werkzeug(rahmen, 'drehen').click();
  assert.equal(await rahmen.locator('input[data-feld="rot"]').inputValue(), '30');
  await werkzeug(rahmen, 'undo').click();
  assert.equal(await rahmen.locator('input[data-feld="rot"]').inputValue(), '0');
  await werkzeug(rahmen, 'undo').click();
  assert.equal(await obj(rahmen, 'insts', 2).count(), 0, 'undo takes the piece away');
  await werkzeug(rahmen, 'redo').click();
  await gezeichnet(rahmen, 'insts', 2);
  // The length in cm is one measured on the layout: it stands beside the drawing, which keeps
  // its length.
  await anklicken(rahmen, 'insts', 2);
  const gemessen = rahmen.locator('#inspektor input[data-feld="lenCm"]');
  assert.equal(await gemessen.locator('xpath=../span').textContent(), 'Gemessene Länge (cm)');
  assert.equal(await gemessen.getAttribute('placeholder'), 'aus der Zeichnung');
  await gemessen.fill('41');
  await gemessen.press('Enter');

  await werkzeug(rahmen, 'speichern').click();
  await revisionIst(rahmen, stand.revision + 1);
  assert.equal(puts.length, 1);
  assert.equal(puts[0].body.baseRevision, stand.revision);
  const antwort = await (await puts[0].antwort).json();
  assert.equal(antwort.revision, stand.revision + 1);
  assert.equal(antwort.merged, false);
  // The new piece's port A lies on the first piece's port B, pointing the other way.
  const neu = antwort.trackPlan.model.insts.find(i => i.id === 2);
  assert.deepEqual([neu.type, neu.px, neu.py, neu.rot, neu.length, neu.lenCm], ['straight', 120, 0, 0, undefined, 41]);
  assert.equal(antwort.trackPlan.model.counters.uid, 3);

  await seite.reload();
  const danach = seite.frameLocator('#gleisrahmen');
  await danach.locator('body[data-bereit="true"]').waitFor();
  await gezeichnet(danach, 'insts', 2);
});

test('the inspector edits a bus module, a signal, a crossing and a turntable; the values are saved', { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen(FIXTURE);
  const { rahmen } = await gleisOeffnen();
  const feld = name => rahmen.locator(`#inspektor [data-feld="${name}"]`);

  // First, while the inspector covers no part of the drawing.
  await anklicken(rahmen, 'insts', 6);
  await feld('raster').selectOption('36');
  // The control settings: a scheme shows its own fields; the address is checked.
  assert.equal(await feld('steuerung.itf').count(), 0, 'no template, no station');
  await feld('steuerung.decoder').selectOption('m7686');
  await feld('steuerung.adresse').fill('0');
  await feld('steuerung.adresse').press('Enter');
  await rahmen.locator('#inspektor [data-fehler="steuerung.adresse"]').waitFor({ state: 'visible', timeout: 5000 });
  await feld('steuerung.adresse').fill('225');
  await feld('steuerung.adresse').press('Enter');
  await feld('steuerung.proto').selectOption('motorola');
  await feld('steuerung.zaehlung').selectOption('abgaenge');
  await feld('steuerung.hausGegen').check();
  assert.equal(await feld('steuerung.ausgang').count(), 0, 'the output belongs to "einzeln"');

  await anklicken(rahmen, 'modules', 'm1');
  await feld('addr').fill('7');
  await feld('addr').press('Enter');
  await feld('type').selectOption('rilva16');
  await feld('s88Start').fill('97');
  await feld('s88Start').press('Enter');
  await feld('look').selectOption('photo');

  await anklicken(rahmen, 'signals', 'sg1');
  assert.equal(await feld('sys').locator('option').count(), 30);
  await feld('sys').selectOption('hl_kombi');
  assert.equal(await feld('state').locator('option').count(), 22);
  await feld('state').selectOption('langsam@60 / vrHalt');

  await anklicken(rahmen, 'buildings', 'bue1');
  await feld('span').fill('120');
  await feld('span').press('Enter');


  const vorher = Number(await rahmen.locator('body').getAttribute('data-revision'));
  await werkzeug(rahmen, 'speichern').click();
  await revisionIst(rahmen, vorher + 1);
  const m = (await planHolen()).trackPlan.model;
  assert.deepEqual([m.modules[0].addr, m.modules[0].type, m.modules[0].s88Start, m.modules[0].look], [7, 'rilva16', 97, 'photo']);
  assert.deepEqual([m.signals[0].sys, m.signals[0].state], ['hl_kombi', 'langsam@60 / vrHalt']);
  assert.equal(m.buildings[0].span, 120);
  assert.equal(m.insts.find(i => i.id === 6).opts.raster, 36);
  assert.deepEqual(m.insts.find(i => i.id === 6).steuerung,
                   { decoder: 'm7686', adresse: 225, proto: 'motorola', zaehlung: 'abgaenge', hausGegen: true });
});

test('a refused save shows its message and a conflict reason with markup as text', { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen(EIN_GLEIS);
  const { seite, rahmen } = await gleisOeffnen();
  const plan = await planHolen();
  await seite.route('**/api/trackplan', route => {
    if (route.request().method() !== 'PUT') return route.continue();
    return route.fulfill({ status: 409, contentType: 'application/json', body: JSON.stringify({
      ok: false, code: 'conflict', message: 'Der Gleisplan wurde gleichzeitig in einem anderen Browser geändert.',
      revision: plan.revision, trackPlan: plan.trackPlan,
      conflicts: [{ collection: 'insts', objectId: '1', reason: '<img src=x onerror="document.title=1">' }],
    }) });
  });
  await anklicken(rahmen, 'insts', 1);
  await werkzeug(rahmen, 'drehen').click();
  await werkzeug(rahmen, 'speichern').click();
  const grund = rahmen.locator('.konflikt [data-feld="grund"]');
  await grund.waitFor();
  assert.equal(await grund.textContent(), '<img src=x onerror="document.title=1">');
  assert.equal(await rahmen.locator('#meldung img').count(), 0);
});

test('toolbar: parallel track, crossover, layout part, delete with its choices', { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen(FIXTURE);
  const { rahmen } = await gleisOeffnen();
  const anzahl = () => rahmen.locator('[data-obj^="insts:"]').count();
  const stuecke = await anzahl();

  await anklicken(rahmen, 'insts', 4);
  await rahmen.locator('#abstand').fill('80');
  await werkzeug(rahmen, 'parallel').click();
  assert.equal(await rahmen.locator('#inspektor [data-feld="id"]').textContent(), '9');
  await werkzeug(rahmen, 'gleiswechsel').click();
  assert.equal(await anzahl(), stuecke + 3);

  await anklicken(rahmen, 'insts', 1, 0.1);
  await rahmen.locator('#teil').fill('Bahnhof');
  await werkzeug(rahmen, 'verschieben').click();
  // Piece 1 carries block B1 and signal sg1: the second choice takes them along.
  await werkzeug(rahmen, 'loeschen').click();
  await rahmen.locator('[data-loeschen="mit"]').click();
  for (const [s, id] of [['insts', 1], ['blocks', 'B1'], ['signals', 'sg1']]) {
    assert.equal(await rahmen.locator(`[data-obj="${s}:${id}"]`).count(), 0, `${s} ${id}`);
  }
  await werkzeug(rahmen, 'undo').click();
  await gezeichnet(rahmen, 'blocks', 'B1');
  await anklicken(rahmen, 'insts', 1, 0.1);
  await werkzeug(rahmen, 'loeschen').click();
  await rahmen.locator('[data-loeschen="nur"]').click();
  assert.equal(await rahmen.locator('[data-obj="insts:1"]').count(), 0);

  const vorher = Number(await rahmen.locator('body').getAttribute('data-revision'));
  await werkzeug(rahmen, 'speichern').click();
  await revisionIst(rahmen, vorher + 1);
  const m = (await planHolen()).trackPlan.model;
  const parallel = m.insts.find(i => i.id === 9);
  assert.deepEqual([parallel.type, parallel.px, parallel.py, parallel.state], ['turnout_left', 240, 80, 'abzweig']);
  const [w1, w2] = m.insts.filter(i => i.id === 10 || i.id === 11);
  assert.deepEqual([w1.type, w2.type, Math.abs(w2.rot - w1.rot)], ['turnout_right', 'turnout_right', 180]);
  // The block on the deleted piece stays when only the piece goes.
  assert.ok(m.blocks.some(b => b.id === 'B1'));
  assert.ok(!m.insts.some(i => i.id === 1));
});

test('a piece dragged to within 8 px of a free port joins it; the zoom group of the shell zooms', { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen({ ...EIN_GLEIS, insts: [...EIN_GLEIS.insts, { id: 2, type: 'straight', px: 140, py: 10 }], counters: { uid: 3 } });
  const { seite, rahmen } = await gleisOeffnen();
  const massstab = async () => Number(/scale\(([^)]+)\)/.exec(await rahmen.locator('#welt').getAttribute('transform'))[1]);
  const z = await massstab();
  const linie = obj(rahmen, 'insts', 2).locator('.linie');
  const k = await linie.boundingBox();
  const x = k.x + k.width * 0.8, y = k.y + k.height / 2;
  await seite.mouse.move(x, y);
  await seite.mouse.down();
  // To (123, 2): 3 px and 2 px beside the first piece's end.
  await seite.mouse.move(x - 17 * z, y - 8 * z, { steps: 5 });
  await seite.mouse.up();
  await werkzeug(rahmen, 'speichern').click();
  await warten(async () => (await rahmen.locator('body').getAttribute('data-geaendert')) === 'false', { zeit: 15000, was: 'gespeichert' });
  const zwei = (await planHolen()).trackPlan.model.insts.find(i => i.id === 2);
  assert.deepEqual([zwei.px, zwei.py], [120, 0]);

  const stufe = seite.locator('[data-zoom="stufe"]');
  // The scale as it stands now: the plan area may have been fitted again since the drag.
  const vorher = await massstab();
  await seite.locator('[data-zoom="aus"]').click();
  await warten(async () => Math.abs(await massstab() - vorher * 0.8) < 1e-6, { was: 'verkleinert' });
  await stufe.selectOption('200');
  await warten(async () => Math.abs(await massstab() - 2) < 1e-6, { was: 'Stufe 200 %' });
});

test('keys: Delete removes the selection, Ctrl+Z undoes, Ctrl+Y and Ctrl+Shift+Z redo; typing in a field keeps them', { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen({ ...EIN_GLEIS, blocks: [{ id: 'B1', name: 'B1', anchor: { pieceId: 1, line: 0, t: 0.5 }, sensors: [] }] });
  const { seite, rahmen } = await gleisOeffnen();
  const da = async id => (await obj(rahmen, 'insts', id).count()) === 1;
  await anklicken(rahmen, 'insts', 1, 0.1);
  await rahmen.locator('[data-palette="straight"]').click();
  await gezeichnet(rahmen, 'insts', 2);
  for (const [taste, zwei] of [['Control+z', false], ['Control+y', true], ['Control+z', false], ['Control+Shift+Z', true]]) {
    await seite.keyboard.press(taste);
    assert.equal(await da(2), zwei, taste);
  }
  await anklicken(rahmen, 'insts', 2);
  await seite.keyboard.press('Delete');
  assert.equal(await da(2), false, 'Delete');
  // In a field the keys edit the text; the piece stays.
  await anklicken(rahmen, 'insts', 1, 0.1);
  const name = rahmen.locator('#inspektor [data-feld="name"]');
  await name.fill('abc');
  await name.press('Delete');
  await name.press('Control+z');
  assert.ok(await da(1));
  // A piece that carries a block asks what goes with it.
  await rahmen.locator('#bild').click({ position: { x: 5, y: 5 } });
  await anklicken(rahmen, 'insts', 1, 0.1);
  await seite.keyboard.press('Delete');
  await rahmen.locator('[data-loeschen="mit"]').click();
  assert.equal(await da(1), false);
  assert.equal(await obj(rahmen, 'blocks', 'B1').count(), 0);
});

test('the light theme reaches the track page; its toolbar and palette are styled and no palette entry overflows', { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen(FIXTURE);
  const { seite, rahmen: hell } = await gleisOeffnen();
  const farbe = (loc, was) => loc.evaluate((e, w) => getComputedStyle(e)[w], was);
  // Chosen on the Look & Feel page; the track page, already open, follows.
  await seite.locator('#nav [data-tab="system"]').click();
  await seite.locator('[data-geh-system="aussehen"]').click();
  await seite.locator('input[name="aussehen-theme"][value="hell"]').check();
  await seite.locator('#nav [data-tab="track"]').click();
  await warten(async () => (await farbe(hell.locator('body'), 'backgroundColor')) === 'rgb(243, 241, 234)', { was: 'helles Gleisbild' });
  assert.equal(await farbe(hell.locator('[data-werkzeug="drehen"]'), 'backgroundColor'), 'rgb(255, 255, 255)');
  const zuBreit = await hell.locator('#palette button').evaluateAll(k => k.filter(b => b.scrollWidth > b.clientWidth).map(b => b.textContent));
  assert.deepEqual(zuBreit, []);
  assert.equal(await hell.locator('[data-palette="segmentscheibe"]').evaluate(b => b.getClientRects().length === 1 && b.offsetHeight < 30), true,
               'Segmentdrehscheibe on one line');
  await anklicken(hell, 'insts', 2, 0.2);
  await seite.screenshot({ path: await artefaktPfad('gleisbild-hell.png') });
});
