// A signal's fitted parts and its own picture per state, set in the track page's inspector
// against the real program: the plan draws the lamps that follow from them, and the saved plan
// keeps them beside the signal's other keys. A signal on plain accessory commands gets its
// commands per aspect, a combined signal a distant part switched on its own, both in the
// driving map.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, prog } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { gleisOeffnen, obj, planHolen, planSetzen, revisionIst } from './gleisbild.mjs';
import { anfrage } from './seiten.mjs';

mitProgramm();

const PLAN = {
  insts: [{ id: 1, type: 'straight', px: 0, py: 0 }],
  blocks: [{ id: 'A', anchor: { pieceId: 1, line: 0, t: 0.5 }, sensors: [] }],
  signals: [{ id: 'sg1', name: 'S1', sys: 'ks_as', state: 'rangier', px: 60, py: -40, dock: { pieceId: 1, line: 0, t: 0.8, side: 1 },
              kuenftig: 'bleibt' },
            { id: 'sg2', name: 'N2', sys: 'hl_kombi', state: 'halt / vrHalt', px: 20, py: -40, dock: { pieceId: 1, line: 0, t: 0.3, side: 1 } }],
  separators: [], modules: [], cables: [], tunnels: [], buildings: [], settings: { gauge: 'H0' },
};

const lampen = rahmen => obj(rahmen, 'signals', 'sg1').locator('.lampe').evaluateAll(l => l.map(e => e.getAttribute('class')).join(' | '));

test('a signal\'s fitted parts and own picture are set in the inspector and drawn on the plan, German and English',
     { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen(PLAN);
  const { seite, rahmen } = await gleisOeffnen();
  assert.equal(await lampen(rahmen), 'lampe rot | lampe weiss');
  // Push buttons are automation objects, a palette group of their own.
  const tasterGruppe = r => r.locator('#palette section', { has: r.locator('[data-palette="taster"]') }).locator('h4');
  assert.equal(await tasterGruppe(rahmen).textContent(), 'Automatikobjekte');
  await obj(rahmen, 'signals', 'sg1').locator('rect').first().click({ force: true });
  const feld = name => rahmen.locator(`#inspektor [data-feld="${name}"]`);
  await feld('teile.sh1').waitFor({ timeout: 10000 });
  assert.equal(await feld('teile.sh1').isChecked(), true, 'fitted by the type');
  // Without the shunting lamp the state shows red alone.
  await feld('teile.sh1').uncheck();
  await warten(async () => (await lampen(rahmen)) === 'lampe rot', { was: 'ohne Sh 1' });
  // Its own picture for stop: green.
  await feld('begriffe.halt').selectOption('Ks 1');
  await feld('state').selectOption('halt');
  await warten(async () => (await lampen(rahmen)) === 'lampe gruen', { was: 'eigenes Bild' });
  // Undo takes the state back; redo brings it.
  await rahmen.locator('[data-werkzeug="undo"]').click();
  await warten(async () => (await lampen(rahmen)) === 'lampe rot', { was: 'rückgängig' });
  await rahmen.locator('[data-werkzeug="redo"]').click();
  await warten(async () => (await lampen(rahmen)) === 'lampe gruen', { was: 'wiederholt' });

  const vorher = Number(await rahmen.locator('body').getAttribute('data-revision'));
  await rahmen.locator('[data-werkzeug="speichern"]').click();
  await revisionIst(rahmen, vorher + 1);
  const s = (await planHolen()).trackPlan.model.signals.find(x => x.id === 'sg1');
  assert.deepEqual({ teile: s.teile, begriffe: s.begriffe, kuenftig: s.kuenftig }, { teile: { sh1: false }, begriffe: { halt: 'Ks 1' }, kuenftig: 'bleibt' });

  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.setViewportSize({ width: 390, height: 844 });
  await seite.reload();
  const r2 = seite.frameLocator('#gleisrahmen');
  await r2.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  await warten(async () => (await lampen(r2)) === 'lampe gruen', { was: 'gezeichnet nach dem Neuladen' });
  await obj(r2, 'signals', 'sg1').locator('rect').first().click({ force: true });
  const gruppe = r2.locator('#inspektor [data-gruppe="Ausstattung"]');
  await gruppe.waitFor({ timeout: 10000 });
  assert.equal(await gruppe.locator('legend').textContent(), 'Fitted parts');
  assert.equal(await tasterGruppe(r2).textContent(), 'Automation objects');
  await seite.screenshot({ path: await artefaktPfad('gleisbild-signalteile-390.png'), fullPage: true });
  assert.equal(await r2.locator('#inspektor [data-gruppe="Eigene Bilder"] legend').textContent(), 'Own pictures');
  assert.equal(await r2.locator('#inspektor [data-feld="begriffe.fahrt"] option').first().textContent(), 'from the signal type (Ks 1)');
});

test('plain commands per aspect and a separately switched distant part reach the driving map',
     { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen(PLAN);
  const { rahmen } = await gleisOeffnen();
  const feld = name => rahmen.locator(`#inspektor [data-feld="${name}"]`);
  const eintragen = async (name, wert) => { await feld(name).fill(wert); await feld(name).press('Enter'); };
  await obj(rahmen, 'signals', 'sg1').locator('rect').first().click({ force: true });
  await feld('swProto').selectOption('motorola');
  await eintragen('basic.halt', '12:0, 13:1');
  await eintragen('basic.fahrt', '12:2');
  assert.match(await rahmen.locator('#inspektor [data-fehler="basic.fahrt"]').textContent(), /^Befehle „12:2“ sind nicht lesbar/);
  await eintragen('basic.fahrt', '12:1');

  await obj(rahmen, 'signals', 'sg2').locator('rect').first().click({ force: true });
  await feld('vorSchalten').check();
  await eintragen('vorSchalten.aspekte.vrHalt', '5');

  const vorher = Number(await rahmen.locator('body').getAttribute('data-revision'));
  await rahmen.locator('[data-werkzeug="speichern"]').click();
  await revisionIst(rahmen, vorher + 1);
  const karte = await warten(async () => {
    const d = await (await fetch(prog.url + '/api/follower/topology')).json();
    const s1 = (d.signals || []).find(x => x.id === 'sg1'), s2 = (d.signals || []).find(x => x.id === 'sg2');
    return s1 && s1.basic && s2 && s2.vor ? { s1, s2 } : null;
  }, { zeit: 15000, was: 'Signale in der Fahrkarte' });
  assert.equal(karte.s1.modus, 'basic');
  assert.deepEqual(karte.s1.basic, { halt: [{ a: 12, p: 0 }, { a: 13, p: 1 }], fahrt: [{ a: 12, p: 1 }] });
  assert.equal(karte.s2.vor.aspekte.vrHalt, 5, JSON.stringify(karte.s2));
  // The main binding has the main states alone once the distant part is switched on its own.
  assert.ok(Object.keys(karte.s2.aspekte || {}).every(k => !k.includes(' / ')), JSON.stringify(karte.s2));
});
