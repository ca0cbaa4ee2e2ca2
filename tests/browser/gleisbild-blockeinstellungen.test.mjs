// A block's driving settings set in the track page's inspector, against the real program and the
// fake Z21 station with train T in A on the line X – A – B – C – Y: B set one-way against T, to
// 40 km/h, with a reverse stop point, a platform, a category exception and a sensor role is
// saved with the keys the page does not know, the driving map carries what it computes from
// them, and the train logic refuses T's route through B with its reason. A RailCom inversion
// the program learned on B is taken over into the block, after which the program drops it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiJson, betriebBereit, melderBereit, mitLauf, zugProjekt } from './betrieb-seite.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { ohneStation } from './station.mjs';
import { STRECKE } from './anlage-ordner.mjs';

// B keeps keys of a later version; the program learned B's RailCom direction as inverted.
function projekt(host, o) {
  const p = zugProjekt(host, o);
  const model = structuredClone(STRECKE);
  // B's sensor is measured, so B is as long as entered; A is only drawn, and the map scales what
  // is entered against A's raw length of 1 cm.
  Object.assign(model.blocks.find(b => b.id === 'B'), { spaeter: { art: 'neu', n: [1, 2] }, sensors: [{ addr: '1.2', len: 20 }] });
  model.blocks.find(b => b.id === 'X').buehne = 'dreh1';
  p.anlage.trackPlan.model = model;
  p.anlage.gattungen = [{ key: 'gz', name: 'Güterzug' }];
  p.gelernt.sections = { 'rcEich/v1': { learned: { B: true } } };
  return p;
}

const lauf = mitLauf(projekt);

const feld = (rahmen, name) => rahmen.locator(`#inspektor [data-feld="${name}"]`);

async function eintragen(rahmen, name, wert) {
  await feld(rahmen, name).fill(wert);
  await feld(rahmen, name).press('Enter');
}

const bearbeiten = (seite, verbunden) => betriebBereit(seite, { verbunden, modus: 'edit' });

const blockB = async rahmen => {
  await rahmen.locator('[data-obj="blocks:B"] rect').first().click({ force: true });
  await feld(rahmen, 'oneway').waitFor({ timeout: 10000 });
};

async function speichern(rahmen) {
  const neu = String(Number(await rahmen.locator('body').getAttribute('data-revision')) + 1);
  await rahmen.locator('[data-werkzeug="speichern"]').click();
  await warten(async () => (await rahmen.locator('body').getAttribute('data-revision')) === neu, { zeit: 15000, was: `Revision ${neu}` });
}

const kartenBlock = async (id, bis) => warten(async () => {
  const d = (await apiJson(lauf.prog, '/api/follower/topology')).daten;
  const b = d && Array.isArray(d.blocks) ? d.blocks.find(x => x.id === id) : null;
  return b && bis(b) ? b : null;
}, { zeit: 15000, was: `Block ${id} in der Fahrkarte` });

test('block settings from the inspector reach the driving map and the train logic; a learned RailCom inversion is taken over',
     { skip: ohneStation, timeout: 180000 }, async () => {
  await lauf.starten();
  const seite = await lauf.browser.kontext.newPage();
  await seite.setViewportSize({ width: 1280, height: 900 });
  await seite.goto(lauf.prog.url + '/?tab=track');
  let rahmen = await bearbeiten(seite);
  await blockB(rahmen);

  await feld(rahmen, 'oneway').selectOption('ba');
  await eintragen(rahmen, 'vmax', '40');
  await eintragen(rahmen, 'brakeCmRev', '10,5');
  await eintragen(rahmen, 'bahnsteig.von', '15');
  assert.equal(await rahmen.locator('#inspektor [data-hinweis="bahnsteig"]').textContent(), 'Der Bahnsteig braucht Anfang und Ende.');
  await eintragen(rahmen, 'bahnsteig.bis', '5');
  assert.equal(await rahmen.locator('#inspektor [data-hinweis="bahnsteig"]').textContent(), '');
  // Checked as the map reads it: a text is no number, and nothing is written.
  await eintragen(rahmen, 'brakeCm', 'weit');
  assert.equal(await rahmen.locator('#inspektor [data-fehler="brakeCm"]').textContent(), 'Bitte eine Zahl eingeben.');
  await feld(rahmen, 'sensors.0.role').selectOption('halt');
  await feld(rahmen, 'gatt-key').selectOption('gz');
  await feld(rahmen, 'gatt-rule').selectOption('no');
  await rahmen.locator('#inspektor [data-aktion="gatt-setzen"]').click();
  await rahmen.locator('#inspektor [data-gatt="gz"]').waitFor();
  assert.equal(await rahmen.locator('#inspektor [data-gatt="gz"] span').textContent(), 'Güterzug: gesperrt');
  // A stop of its own for the category, towards end a only.
  await feld(rahmen, 'haltgatt-key').selectOption('gz');
  await rahmen.locator('#inspektor [data-aktion="haltgatt-dazu"]').click();
  await eintragen(rahmen, 'brakeGatt.gz.brakeCmRev', '8');
  await feld(rahmen, 'elec').check();

  // Undo takes the last field back, redo brings it again.
  await rahmen.locator('[data-werkzeug="undo"]').click();
  assert.equal(await feld(rahmen, 'elec').isChecked(), false);
  await rahmen.locator('[data-werkzeug="redo"]').click();
  assert.equal(await feld(rahmen, 'elec').isChecked(), true);

  await speichern(rahmen);
  const b = (await (await fetch(lauf.prog.url + '/api/trackplan', { cache: 'no-store' })).json()).trackPlan.model.blocks.find(x => x.id === 'B');
  assert.deepEqual(b.spaeter, { art: 'neu', n: [1, 2] }, 'the unknown key stays');
  assert.deepEqual({ oneway: b.oneway, vmax: b.vmax, brakeCmRev: b.brakeCmRev, bahnsteig: b.bahnsteig, gatt: b.gatt, elec: b.elec, role: b.sensors[0].role, brakeGatt: b.brakeGatt },
                   { oneway: 'ba', vmax: 40, brakeCmRev: 10.5, bahnsteig: { von: 15, bis: 5 }, gatt: { gz: 'no' }, elec: false, role: 'halt', brakeGatt: { gz: { brakeCmRev: 8 } } });
  assert.equal(b.brakeCm, undefined);
  assert.equal(b.locked, undefined);

  const k = await kartenBlock('B', x => x.oneway === 'ba');
  assert.deepEqual({ oneway: k.oneway, maxKmh: k.maxKmh, brakeCmRev: k.brakeCmRev, bahnsteig: k.bahnsteig, gatt: k.gatt, elec: k.elec, role: k.melders[0].role, brakeGatt: k.brakeGatt },
                   { oneway: 'ba', maxKmh: 40, brakeCmRev: 10.5, bahnsteig: [5, 15], gatt: { gz: 'no' }, elec: false, role: 'halt', brakeGatt: { gz: { brakeCmRev: 8 } } });

  // The inspector names the values the map uses where they differ from those entered.
  await rahmen.locator('[data-obj="blocks:A"] rect').first().click({ force: true });
  await warten(async () => (await feld(rahmen, 'id').textContent()) === 'A', { was: 'A gewählt' });
  await eintragen(rahmen, 'brakeCm', '0,5');
  await speichern(rahmen);
  const c = await kartenBlock('A', x => typeof x.brakeCm === 'number');
  assert.equal(c.brakeCm, Math.round(0.5 * c.cmLen * 10) / 10, JSON.stringify(c));
  await warten(async () => (await rahmen.locator('#inspektor [data-karte]').allTextContents()).join('|') === `Fahrkarte: ${c.brakeCm} cm`,
               { zeit: 10000, was: 'Halt der Fahrkarte' });

  const an = await apiJson(lauf.prog, '/api/hardware/online', 'POST', {});
  assert.equal(an.status, 200, an.text);
  // T stands in A facing end 1: through B it would run from end a to end b, against the one-way.
  // The station's sensors come in shortly after going online.
  const buchung = await warten(async () => {
    const r = await apiJson(lauf.prog, '/api/follower/book?train=T&to=C', 'POST');
    return /Melder-Auskunft/.test(r.text) ? null : r;
  }, { zeit: 15000, was: 'Antwort mit Melder-Auskunft' });
  assert.notEqual(buchung.daten && buchung.daten.booked, true, buchung.text);
  assert.match(buchung.daten.reason, /→ B: Richtung hier nicht erlaubt \(Einbahn/, buchung.text);

  // The learned inversion, offered on B; taken over, B's own direction is inverted and the
  // program's report is gone.
  const routen = async () => (await apiJson(lauf.prog, '/api/follower/routes')).daten || {};
  assert.deepEqual((await routen()).rcEich, { B: true });
  await blockB(rahmen);
  const uebernehmen = rahmen.locator('#inspektor [data-aktion="rc-uebernehmen"]');
  await uebernehmen.waitFor({ timeout: 10000 });
  await uebernehmen.click();
  await warten(async () => (await rahmen.locator('#inspektor [data-rc-eich]').count()) === 0, { zeit: 15000, was: 'Hinweis weg' });
  assert.equal(await feld(rahmen, 'rcDir').inputValue(), 'invert');
  await warten(async () => (await routen()).rcEich === undefined, { zeit: 10000, was: 'rcEich aus den Routen' });
  const nachher = (await (await fetch(lauf.prog.url + '/api/trackplan', { cache: 'no-store' })).json()).trackPlan.model.blocks.find(x => x.id === 'B');
  assert.equal(nachher.rcDir, 'invert');
  assert.deepEqual(nachher.spaeter, { art: 'neu', n: [1, 2] });
  await kartenBlock('B', x => x.rcDir === 'invert');

  // English at 390 pixels: the labels translated, the fields within the window.
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.setViewportSize({ width: 390, height: 844 });
  await seite.reload();
  rahmen = await bearbeiten(seite, ['connected']);
  await blockB(rahmen);
  const gruppe = rahmen.locator('#inspektor [data-gruppe="Fahrt & Halt"]');
  assert.equal(await gruppe.locator('legend').first().textContent(), 'Running & stopping');
  assert.equal(await feld(rahmen, 'oneway').locator('option:checked').textContent(), 'only direction b→a');
  assert.equal(await feld(rahmen, 'rcDir').locator('option:checked').textContent(), 'inverted');
  assert.equal(await rahmen.locator('#inspektor [data-gatt="gz"] span').textContent(), 'Güterzug: blocked');
  await feld(rahmen, 'vmax').scrollIntoViewIfNeeded();
  const rand = await feld(rahmen, 'vmax').evaluate(e => e.getBoundingClientRect().right);
  assert.ok(rand <= 390, `vmax field ends at ${rand}`);
  await eintragen(rahmen, 'vmax', '0');
  await rahmen.locator('#inspektor').screenshot({ path: await artefaktPfad('gleisbild-blockeinstellungen-390.png') });
  assert.equal(await rahmen.locator('#inspektor [data-fehler="vmax"]').textContent(), 'Allowed: 1 to 1000.');
});

test('a speed limit set in the inspector caps T in B on the fake station; a bridge block shows its fixed stop',
     { skip: ohneStation, timeout: 180000 }, async () => {
  await lauf.starten();
  const seite = await lauf.browser.kontext.newPage();
  await seite.goto(lauf.prog.url + '/?tab=track');
  const rahmen = await bearbeiten(seite);
  await blockB(rahmen);
  await feld(rahmen, 'oneway').selectOption('ab');
  await eintragen(rahmen, 'vmax', '40');
  await speichern(rahmen);
  await kartenBlock('B', x => x.maxKmh === 40 && x.oneway === 'ab');

  // X lies on a bridge: its stops are the bridge's, not editable.
  await rahmen.locator('[data-obj="blocks:X"] rect').first().click({ force: true, timeout: 15000 }).catch(async e => {
    await seite.screenshot({ path: await artefaktPfad('gleisbild-blockeinstellungen-x.png') });
    throw new Error(`${e.message}: ${await rahmen.locator('#meldung').textContent().catch(() => '')}`);
  });
  await warten(async () => (await feld(rahmen, 'id').textContent()) === 'X', { was: 'X gewählt' });
  await warten(async () => /^Der Block liegt auf einer Bühne: er hält fest bei 95 % seiner Länge \([\d.]+ cm\)/
    .test(await rahmen.locator('#inspektor [data-hinweis="buehne"]').textContent()), { zeit: 10000, was: 'Bühnenhalt' });
  assert.equal(await feld(rahmen, 'brakeCm').isDisabled(), true);
  assert.equal(await rahmen.locator('#inspektor [data-teil="bahnsteig"]').count(), 0);
  const x = await kartenBlock('X', b => typeof b.brakeCm === 'number');
  assert.equal(x.brakeCm, x.brakeCmRev);
  assert.ok((await rahmen.locator('#inspektor [data-hinweis="buehne"]').textContent()).includes(`(${x.brakeCm} cm)`));
  // Marked off the bridge, its stops are its own again.
  assert.equal(await feld(rahmen, 'buehne').isChecked(), true);
  // (The box goes with the mark, X lies on no bridge piece: a click, not an uncheck that looks again.)
  await feld(rahmen, 'buehne').click();
  await warten(async () => (await rahmen.locator('#inspektor [data-hinweis="buehne"]').count()) === 0, { was: 'Bühnenhalt weg' });
  assert.equal(await feld(rahmen, 'brakeCm').isDisabled(), false);

  assert.equal((await apiJson(lauf.prog, '/api/hardware/online', 'POST')).status, 200);
  await melderBereit(lauf.prog);
  const buchung = await apiJson(lauf.prog, '/api/follower/book?train=T&to=C', 'POST');
  assert.equal(buchung.daten && buchung.daten.booked, true, buchung.text);
  assert.equal((await apiJson(lauf.prog, '/api/follower/go?train=T', 'POST')).status, 200);
  const inB = await warten(async () => {
    const e = (await apiJson(lauf.prog, '/api/follower/fahrtenschreiber?zug=T')).daten?.eintraege || [];
    // B is short: T meets its limit while the tail is still in it, or in B itself.
    return e.find(z => z.maxGrund === 'Block-Tempo B' || z.maxGrund === 'Tempo von B, Zugende noch drin') || null;
  }, { zeit: 40000, was: 'T gedeckelt vom Block B' }).catch(async e => {
    const z = (await apiJson(lauf.prog, '/api/follower/fahrtenschreiber?zug=T')).daten?.eintraege || [];
    throw new Error(`${e.message}: ${JSON.stringify(z.slice(-8))}`);
  });
  // 40 km/h in H0 (1:87) are 12.8 cm/s.
  assert.ok(Math.abs(inB.maxCmS - 4000000 / 3600 / 87) < 0.1, JSON.stringify(inB));
});
