// The layout's wiring on the track page against the real program and the fake stations on
// loopback: a booster tile, a feedback module and a power cable drawn between them (the driving
// map's booster feed follows, a short at the Ostrel station's booster shows on the tile and on
// the block it feeds, the tile switches the booster); cables deleted with their ends, with undo;
// an old plan without cables untouched. German and English.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mitProgramm, ohneProgramm, programmOeffnen as oeffnen, projektMitPlan, fehlt, prog } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { anklicken, gleisOeffnen, obj, planHolen, planSetzen, revisionIst } from './gleisbild.mjs';
import { anfrage } from './seiten.mjs';
import { Station, ohneOstrel, ohnePravik } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

const GLEIS = {
  insts: [{ id: 1, type: 'straight', px: 0, py: 0 }, { id: 2, type: 'turnout_right', px: 120, py: 0, name: 'W7' }],
  blocks: [{ id: 'B1', name: 'Gleis 1', anchor: { pieceId: 1, line: 0, t: 0.5 }, sensors: [{ addr: '3.1' }] }],
  counters: { uid: 3, bid: 2, mid: 1, cid: 1 }, settings: { gauge: 'H0' },
};

const werkzeug = (rahmen, w) => rahmen.locator(`[data-werkzeug="${w}"]`);
const zustandIst = (tafel, z, was) => warten(async () => (await tafel.getAttribute('data-zustand')) === z, { zeit: 15000, was });

async function topologie() {
  const r = await fetch(prog.url + '/api/follower/topology', { cache: 'no-store' });
  return r.ok ? r.json() : {};
}

test('booster tile, feedback module and power cable: the map feed, a short on tile and block, switched from operate mode',
     { skip: ohneOstrel, timeout: 150000 }, async t => {
  if (await fehlt(t, ['/api/booster/poll', 'GET'], ['/api/interfaces/dravobus/channel', 'POST'])) return;
  station = new Station('ostrel');
  await station.start(['--modul', '5:3:Nord']);
  const haupt = await oeffnen('/');
  const [a, b, text] = await projektMitPlan(haupt, { project: { name: 'Kabel' }, interfaces: [station.ostrelSchnittstelle()],
                                                     trackPlan: { model: GLEIS } });
  assert.equal(a, 200);
  assert.equal(b, 200, text);
  assert.equal((await post(haupt, '/api/hardware/online', {}))[0], 200);
  station.befehl('booster 5 1 1');

  const { seite, rahmen } = await gleisOeffnen();
  // The booster tile, linked to the booster the bus reports: never a typed link.
  await rahmen.locator('[data-palette="booster"]').click();
  await obj(rahmen, 'modules', 'm1').waitFor({ state: 'attached' });
  const uid = rahmen.locator('#inspektor select[data-feld="uid"]');
  await warten(async () => (await uid.locator('option[value="ost:5"]').count()) === 1, { zeit: 20000, was: 'Booster 5 zur Wahl' });
  assert.match(await uid.locator('option[value="ost:5"]').textContent(), /^Ostrel · Nord \(Adresse 5\)$/);
  await uid.selectOption('ost:5');
  await warten(async () => (await rahmen.locator('#inspektor input[data-feld="addr"]').inputValue()) === '5', { was: 'Adresse 5 übernommen' });

  // The feedback module number 3, whose contact 3.1 is block B1's sensor.
  await rahmen.locator('[data-palette="modul"]').click();
  await obj(rahmen, 'modules', 'm2').waitFor({ state: 'attached' });
  const addr = rahmen.locator('#inspektor input[data-feld="addr"]');
  await addr.fill('3');
  await addr.press('Enter');
  await seite.locator('[data-zoom="alles"]').click();

  // The cable tool: the booster's output A, then the feedback module.
  await rahmen.locator('[data-palette="kabel"]').click();
  await rahmen.locator('[data-klemme="m1|1"]').click();
  await obj(rahmen, 'modules', 'm2').locator('rect').click();
  const kabel = obj(rahmen, 'cables', 'c1');
  await kabel.waitFor({ state: 'attached' });
  assert.equal(await kabel.getAttribute('data-kabel-art'), 'power2');
  await obj(rahmen, 'modules', 'm2').locator('rect').click();
  const gespeist = rahmen.locator('#inspektor [data-feld="gespeist"]');
  assert.equal(await gespeist.textContent(), 'Booster, Ausgang A — per Kabel');
  assert.equal(await gespeist.getAttribute('data-weg'), 'kabel');
  assert.equal(await rahmen.locator('#inspektor [data-klemme="1"] [data-feld="kabel-ziel"]').textContent(), 'Booster · Ausgang A');

  // Saved: the program's map names that booster output for module 3, and the inspector says so.
  await werkzeug(rahmen, 'speichern').click();
  let feeds = {};
  await warten(async () => {
    feeds = (await topologie()).boosterFeeds || {};
    return Object.entries(feeds).some(([k, f]) => k.endsWith('|3') && f.itf === 'ost' && f.addr === 5 && f.channel === 'a');
  }, { zeit: 15000, was: 'boosterFeeds' }).catch(e => { throw new Error(`${e.message}: ${JSON.stringify(feeds)}`); });
  const gespeichert = (await planHolen()).trackPlan.model;
  assert.deepEqual(gespeichert.cables, [{ id: 'c1', kind: 'power2', from: { t: 'term', id: 'm1', port: 1 }, to: { t: 'term', id: 'm2', port: 1 } }]);
  assert.equal(gespeichert.modules[0].uid, 'ost:5');
  await warten(async () => /Booster 5, Ausgang A an Ostrel/.test(await rahmen.locator('#inspektor [data-feld="fahrkarte-speisung"]').textContent().catch(() => '')),
               { zeit: 15000, was: 'Speisung laut Fahrkarte' });
  await seite.screenshot({ path: await artefaktPfad('verkabelung-bearbeiten.png') });

  // Operate mode: the tile shows the booster, a short shows on it and on the block it feeds.
  await seite.locator('.umschalter [data-modus="operate"]').click();
  await rahmen.locator('body[data-modus="operate"][data-bereit="true"]').waitFor({ timeout: 20000 });
  const tafel = rahmen.locator('[data-booster="m1"]');
  await zustandIst(tafel, 'an', 'Kachel an');
  station.befehl('kurz 5 a');
  await zustandIst(tafel, 'kurz', 'Kachel Kurzschluss');
  assert.match(await tafel.textContent(), /^KURZSCHLUSS/);
  await warten(async () => (await obj(rahmen, 'blocks', 'B1').getAttribute('data-kurzschluss')) === 'true', { zeit: 10000, was: 'Block B1 kurz' });
  await seite.screenshot({ path: await artefaktPfad('verkabelung-kurzschluss.png') });

  // Switched off and on again from the tile; the station receives both.
  station.befehl('booster 5 1 1');
  await zustandIst(tafel, 'an', 'Kachel wieder an');
  assert.equal(await obj(rahmen, 'blocks', 'B1').getAttribute('data-kurzschluss'), null);
  await obj(rahmen, 'modules', 'm1').locator('rect').first().click();
  await warten(async () => station.empfangen('90 05 00 00') >= 1, { zeit: 10000, was: 'rx 90 05 00 00' });
  await zustandIst(tafel, 'aus', 'Kachel aus');
  assert.equal(await rahmen.locator('#betriebsmeldung').textContent(), 'Booster: Booster aus.');
  await obj(rahmen, 'modules', 'm1').locator('rect').first().click();
  await warten(async () => station.empfangen('90 05 01 01') >= 1, { zeit: 10000, was: 'rx 90 05 01 01' });
  await zustandIst(tafel, 'an', 'Kachel an nach dem Einschalten');

  // English.
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  const en = seite.frameLocator('#gleisrahmen');
  await en.locator('body[data-modus="operate"][data-bereit="true"]').waitFor({ timeout: 20000 });
  await zustandIst(en.locator('[data-booster="m1"]'), 'an', 'tile on in English');
  assert.match(await en.locator('[data-booster="m1"]').textContent(), /^ON · ON$/);
  station.befehl('kurz 5 b');
  await zustandIst(en.locator('[data-booster="m1"]'), 'kurz', 'tile short in English');
  assert.match(await en.locator('[data-booster="m1"]').textContent(), /^ON · SHORT CIRCUIT$/);
  // The module inspector in English.
  await seite.locator('.umschalter [data-modus="edit"]').click();
  await en.locator('body[data-modus="edit"][data-bereit="true"]').waitFor({ timeout: 20000 });
  await obj(en, 'modules', 'm2').locator('rect').click();
  assert.equal(await en.locator('#inspektor [data-feld="gespeist"]').textContent(), 'Booster, output A — by cable');
  assert.equal(await en.locator('#inspektor [data-feld="gespeist"]').locator('xpath=../span').textContent(), 'Fed by');
  assert.equal(await en.locator('#inspektor select[data-feld="uid"]').locator('xpath=../span').textContent(), 'Connect to');
  assert.equal(await en.locator('[data-palette="kabel"]').textContent(), 'Draw cable');
});

test('a cable goes with either of its ends and comes back with undo; a plan without cables opens unchanged',
     { skip: ohneProgramm, timeout: 90000 }, async () => {
  const ohneKabel = { ...GLEIS, modules: [{ id: 'm1', type: 'booster', name: 'Süd', num: 2, addr: 4, px: 0, py: 80 }] };
  const alt = await planSetzen(ohneKabel);
  const { seite, rahmen } = await gleisOeffnen();
  await obj(rahmen, 'modules', 'm1').waitFor({ state: 'attached' });
  assert.equal(await rahmen.locator('body').getAttribute('data-geaendert'), 'false');
  assert.equal(await rahmen.locator('[data-obj^="cables:"]').count(), 0);
  assert.equal(await rahmen.locator('[data-klemme^="m1|"]').count(), 2, 'a booster has two outputs');
  const geladen = await planHolen();
  assert.equal(geladen.revision, alt.revision);
  assert.deepEqual(geladen.trackPlan.model.cables ?? [], []);
  assert.deepEqual(geladen.trackPlan.model.modules, ohneKabel.modules);
  await seite.close();

  const stand = await planSetzen({
    ...GLEIS,
    modules: [{ id: 'm1', type: 'booster', name: 'Süd', num: 2, addr: 4, px: 0, py: 80 },
              { id: 'm2', type: 'kanto8', addr: 3, px: 150, py: 80 }, { id: 'm3', type: 'kanto8', addr: 6, px: 300, py: 80 },
              { id: 'm4', type: 'nolva_ac', name: 'Weichen Nord', px: 300, py: -120 },
              { id: 'm5', type: 'rilva16', addr: 8, px: 150, py: 170 }],
    cables: [{ id: 'c1', kind: 'power2', from: { t: 'term', id: 'm1', port: 1 }, to: { t: 'term', id: 'm2', port: 1 } },
             { id: 'c2', kind: 'power2', from: { t: 'term', id: 'm1', port: 2 }, to: { t: 'term', id: 'm3', port: 1 } },
             { id: 'c3', kind: 'sw3', from: { t: 'term', id: 'm4', port: 2 }, to: { t: 'obj', id: 2, slot: 'drive' } }],
  });
  const zwei = await gleisOeffnen();
  const r = zwei.rahmen;
  await revisionIst(r, stand.revision);
  for (const k of ['c1', 'c2', 'c3']) await obj(r, 'cables', k).waitFor({ state: 'attached' });
  assert.equal(await obj(r, 'cables', 'c3').getAttribute('data-kabel-art'), 'sw3');
  // The module's terminals name what hangs at them.
  await obj(r, 'modules', 'm1').locator('rect').click();
  assert.deepEqual(await r.locator('#inspektor [data-feld="kabel-ziel"]').allTextContents(), ['kanto8 · Einspeisung', 'kanto8 · Einspeisung']);
  await obj(r, 'modules', 'm3').locator('rect').click();
  assert.equal(await r.locator('#inspektor [data-feld="gespeist"]').textContent(), 'Süd #2, Ausgang B — per Kabel');
  // Without a cable, the feed entry chosen from the plan's booster outputs.
  await obj(r, 'modules', 'm5').locator('rect').click();
  assert.equal(await r.locator('#inspektor [data-feld="gespeist"]').textContent(), 'von keinem Booster');
  await r.locator('#inspektor select[data-feld="feed"]').selectOption('4a');
  await warten(async () => (await r.locator('#inspektor [data-feld="gespeist"]').textContent()) === 'Süd #2, Ausgang A — laut Eintrag',
               { was: 'laut Eintrag' });
  assert.deepEqual(await r.locator('#inspektor select[data-feld="feed"] option').allTextContents(),
                   ['keine', 'Süd #2 (Booster 4), Ausgang A', 'Süd #2 (Booster 4), Ausgang B']);
  // At phone width the module's inspector stays within the window.
  await obj(r, 'modules', 'm1').locator('rect').click();
  await zwei.seite.setViewportSize({ width: 390, height: 800 });
  await r.locator('#inspektor [data-klemme="2"]').scrollIntoViewIfNeeded();
  assert.equal(await r.locator('#inspektor').evaluate(e => e.scrollWidth <= e.clientWidth + 1), true);
  await zwei.seite.screenshot({ path: await artefaktPfad('verkabelung-390.png'), fullPage: true });
  await zwei.seite.setViewportSize({ width: 1280, height: 720 });

  // A module moved: its cables follow their ends.
  const vorher = await obj(r, 'cables', 'c2').locator('.kabel-linie').getAttribute('d');
  const kasten = await obj(r, 'modules', 'm3').locator('rect').boundingBox();
  await zwei.seite.mouse.move(kasten.x + 20, kasten.y + 10);
  await zwei.seite.mouse.down();
  await zwei.seite.mouse.move(kasten.x + 20, kasten.y + 50, { steps: 4 });
  await zwei.seite.mouse.up();
  await warten(async () => (await obj(r, 'cables', 'c2').locator('.kabel-linie').getAttribute('d')) !== vorher, { was: 'Kabel folgt' });
  const [punkt, nach] = await Promise.all([r.locator('[data-klemme="m3|1"]').evaluate(c => [Number(c.getAttribute('cx')), Number(c.getAttribute('cy'))]),
                                           obj(r, 'cables', 'c2').locator('.kabel-linie').getAttribute('d')]);
  assert.ok(nach.endsWith(` ${punkt[0].toFixed(1)} ${punkt[1].toFixed(1)}`), nach + ' / ' + punkt);
  await werkzeug(r, 'undo').click();

  // The feedback module deleted: its cable goes with it, nothing else; undo brings both back.
  await obj(r, 'modules', 'm2').locator('rect').click();
  await r.locator('#bild').press('Delete');
  await warten(async () => (await obj(r, 'cables', 'c1').count()) === 0, { was: 'c1 weg' });
  assert.equal(await obj(r, 'modules', 'm2').count(), 0);
  assert.equal(await obj(r, 'cables', 'c2').count(), 1);
  assert.equal(await obj(r, 'cables', 'c3').count(), 1);
  await werkzeug(r, 'undo').click();
  await obj(r, 'cables', 'c1').waitFor({ state: 'attached' });
  assert.equal(await obj(r, 'modules', 'm2').count(), 1);

  // The turnout deleted: its drive cable goes.
  await anklicken(r, 'insts', 2, 0.2);
  await r.locator('#bild').press('Delete');
  await warten(async () => (await obj(r, 'cables', 'c3').count()) === 0, { was: 'c3 weg' });
  await werkzeug(r, 'speichern').click();
  await revisionIst(r, stand.revision + 1);
  const nachher = (await planHolen()).trackPlan.model;
  assert.deepEqual(nachher.cables.map(k => k.id), ['c1', 'c2']);
  assert.deepEqual(nachher.modules.map(m => m.id), ['m1', 'm2', 'm3', 'm4', 'm5']);
  assert.equal(nachher.modules[4].feed, '4a');
  assert.deepEqual(nachher.insts.map(i => i.id), [1]);
});

test('a turnout cabled to a switching module gets its command created from the page, shows the derived address and switches through it',
     { skip: ohnePravik, timeout: 150000 }, async t => {
  if (await fehlt(t, ['/api/pravik/weiche/anlegen', 'POST'], ['/api/pravik/boards', 'GET'])) return;
  await station?.stop();
  station = new Station('pravik');
  await station.start();
  for (const z of ['bus 1 9081 9081', 'knoten 0 0 1 W1']) station.befehl(z);
  const haupt = await oeffnen('/');
  const [a, b, text] = await projektMitPlan(haupt, {
    project: { name: 'Operator' }, interfaces: [station.pravikSchnittstelle()],
    trackPlan: { model: { ...GLEIS, modules: [{ id: 'm4', type: 'nolva_ac', name: 'Weichen Nord', px: 0, py: 80 }] } },
  });
  assert.equal(a, 200);
  assert.equal(b, 200, text);
  assert.equal((await post(haupt, '/api/hardware/online', {}))[0], 200);

  const { seite, rahmen } = await gleisOeffnen();
  await obj(rahmen, 'modules', 'm4').locator('rect').click();
  const uid = rahmen.locator('#inspektor select[data-feld="uid"]');
  await warten(async () => (await uid.locator('option[value="P:1:1"]').count()) === 1, { zeit: 20000, was: 'Modul P:1:1 zur Wahl' });
  await uid.selectOption('P:1:1');
  assert.equal(await rahmen.locator('[data-klemme^="m4|"]').count(), 4, 'four connectors W1 … W4');
  // The drive cable from connector W2 to the turnout.
  await rahmen.locator('[data-klemme="m4|2"]').click();
  await anklicken(rahmen, 'insts', 2, 0.3);
  await obj(rahmen, 'cables', 'c1').waitFor({ state: 'attached' });
  assert.equal(await obj(rahmen, 'cables', 'c1').getAttribute('data-kabel-art'), 'sw3');
  await anklicken(rahmen, 'insts', 2, 0.3);
  assert.equal(await rahmen.locator('#inspektor [data-feld="antrieb"]').textContent(), 'Weichen Nord · Anschluss W2');
  const anlegen = rahmen.locator('#inspektor [data-aktion="kommando-anlegen"]');
  assert.equal(await anlegen.isDisabled(), true, 'made from the saved plan only');
  const stand = Number(await rahmen.locator('body').getAttribute('data-revision'));
  await werkzeug(rahmen, 'speichern').click();
  // The program may at once write the station into the turnout from the cable: a later revision.
  await warten(async () => Number(await rahmen.locator('body').getAttribute('data-revision')) > stand &&
                 (await rahmen.locator('body').getAttribute('data-geaendert')) === 'false', { zeit: 15000, was: 'gespeichert' });
  const gespeichert = (await planHolen()).trackPlan.model;
  assert.deepEqual(gespeichert.cables, [{ id: 'c1', kind: 'sw3', from: { t: 'term', id: 'm4', port: 2 }, to: { t: 'obj', id: 2, slot: 'drive' } }]);
  assert.equal(gespeichert.insts[1].swProto, 'pv');

  // Connector W2 starts at output 2; address 0 is W1's, so the command takes address 1.
  await anlegen.click();
  const ergebnis = rahmen.locator('#inspektor [data-feld="kommando-ergebnis"]');
  await warten(async () => /^Kommando 2 \(.+\) auf .+, Anschluss W2 angelegt\.$/.test(await ergebnis.textContent()), { zeit: 20000, was: 'angelegt' })
    .catch(async e => { throw new Error(`${e.message}: "${await ergebnis.textContent()}"`); });
  await warten(async () => station.zeilen.some(z => /^rx 67( [0-9A-F]{2}){3} 00 02 01 00 01$/.test(z)), { zeit: 15000, was: 'rx 67 auf Ausgang 2' });
  // The program derives the turnout's address from the cable and writes it into the plan.
  const adresse = rahmen.locator('#inspektor [data-feld="kommando-adresse"]');
  await warten(async () => (await adresse.textContent().catch(() => '')) === '2', { zeit: 20000, was: 'Kommando-Adresse 2' });
  assert.equal((await planHolen()).trackPlan.model.insts[1].pvNode, 1);
  // Asked again, the connector is taken: the program's refusal as text.
  await rahmen.locator('#inspektor [data-aktion="kommando-anlegen"]').click();
  await warten(async () => /^auf .+, Anschluss W2 liegt schon ein Kommando$/.test(await ergebnis.textContent()), { zeit: 15000, was: 'Ablehnung' });
  assert.equal(await ergebnis.getAttribute('data-art'), 'fehler');

  // Operate mode: a click switches the turnout through its new command.
  await seite.locator('.umschalter [data-modus="operate"]').click();
  await rahmen.locator('body[data-modus="operate"][data-bereit="true"]').waitFor({ timeout: 20000 });
  const vorher = station.zeilen.filter(z => z.startsWith('rx 6C ')).length;
  await anklicken(rahmen, 'insts', 2, 0.3);
  await warten(async () => station.zeilen.filter(z => /^rx 6C .* 01 0[0-9]$/.test(z)).length > 0 &&
                 station.zeilen.filter(z => z.startsWith('rx 6C ')).length > vorher, { zeit: 15000, was: 'rx 6C für Kommando 2' })
    .catch(e => { throw new Error(`${e.message}: ${station.zeilen.filter(z => z.startsWith('rx 6')).join(' | ')}`); });

  // English: the refusal in the page's language.
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.locator('.umschalter [data-modus="edit"]').click();
  await seite.reload();
  const en = seite.frameLocator('#gleisrahmen');
  await en.locator('body[data-modus="edit"][data-bereit="true"]').waitFor({ timeout: 20000 });
  await anklicken(en, 'insts', 2, 0.3);
  await en.locator('#inspektor [data-aktion="kommando-anlegen"]').click();
  await warten(async () => /^there already is a command on .+, Anschluss W2$/.test(await en.locator('#inspektor [data-feld="kommando-ergebnis"]').textContent()),
               { zeit: 15000, was: 'refusal in English' });
  assert.equal(await en.locator('#inspektor [data-aktion="kommando-anlegen"]').textContent(), 'Create switching command');
});

// A PNG of the given size and colour, drawn by the browser.
async function bild(seite, breite, hoehe, farbe) {
  const daten = await seite.evaluate(async ([b, h, f]) => {
    const c = document.createElement('canvas');
    c.width = b;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = f;
    g.fillRect(0, 0, b, h);
    return c.toDataURL('image/png');
  }, [breite, hoehe, farbe]);
  return Buffer.from(daten.slice(daten.indexOf(',') + 1), 'base64');
}

test('a logo uploaded, placed, moved, scaled and saved is drawn again after a restart; a 25th logo is refused',
     { skip: ohneProgramm, timeout: 120000 }, async t => {
  if (await fehlt(t, ['/api/projekt/bild', 'POST'])) return;
  await planSetzen(GLEIS);
  let { seite, rahmen } = await gleisOeffnen();
  await rahmen.locator('[data-palette="logo"]').click();
  await rahmen.locator('input[data-feld="logo-datei"]').setInputFiles({ name: 'wappen.png', mimeType: 'image/png', buffer: await bild(seite, 1000, 500, '#c03030') });
  const logo = rahmen.locator('.gebaeude.logo');
  await logo.waitFor({ state: 'attached', timeout: 15000 });
  assert.match(await rahmen.locator('#meldung').textContent(), /^Logo eingefügt \(800 × 400 Bildpunkte\)/);
  const id = await logo.locator('image').getAttribute('data-bild');
  assert.match(id, /^[0-9a-f]{16}$/);
  // Scaled by its width, the height follows; moved by a drag.
  const breite = rahmen.locator('#inspektor input[data-feld="breite"]');
  assert.equal(await breite.inputValue(), '200');
  await breite.fill('300');
  await breite.press('Enter');
  assert.equal(await rahmen.locator('#inspektor [data-feld="hoehe"]').textContent(), '150');
  const kasten = await logo.locator('image').boundingBox();
  await seite.mouse.move(kasten.x + kasten.width / 2, kasten.y + kasten.height / 2);
  await seite.mouse.down();
  await seite.mouse.move(kasten.x + kasten.width / 2 + 40, kasten.y + kasten.height / 2 + 30, { steps: 4 });
  await seite.mouse.up();
  await werkzeug(rahmen, 'speichern').click();
  await warten(async () => (await planHolen()).trackPlan.model.buildings.some(b => b.kind === 'logo'), { was: 'gespeichert' });
  const gespeichert = (await planHolen()).trackPlan.model.buildings.find(b => b.kind === 'logo');
  assert.equal(gespeichert.bild, id);
  assert.deepEqual([gespeichert.breite, gespeichert.hoehe], [300, 150]);
  assert.ok(gespeichert.px !== 0 || gespeichert.py !== 0, JSON.stringify(gespeichert));
  await seite.close();

  // The program ended and started again: the picture came back with the project.
  await prog.anhalten();
  await prog.wiederStarten();
  ({ seite, rahmen } = await gleisOeffnen());
  const wieder = rahmen.locator(`.gebaeude.logo image[data-bild="${id}"]`);
  await wieder.waitFor({ state: 'attached', timeout: 15000 });
  const r = await fetch(prog.url + '/api/projekt/bild?id=' + id);
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-type'), 'image/png');
  await warten(async () => await seite.frames()[1].evaluate(src => new Promise(ok => {
    const i = new Image();
    i.onload = () => ok(i.naturalWidth === 800);
    i.onerror = () => ok(false);
    i.src = src;
  }), '/api/projekt/bild?id=' + id), { was: 'Bild lädt' });
  await seite.screenshot({ path: await artefaktPfad('logo.png') });
  // The exported project carries the picture.
  const ausfuhr = Buffer.from(await (await fetch(prog.url + '/api/project/export')).arrayBuffer());
  assert.ok(ausfuhr.includes(Buffer.from('bilder/' + id + '.png')), 'export holds the logo');
  await seite.close();

  // 24 logos in the plan: the next picture is refused with the program's sentence, in both languages.
  const voll = { ...GLEIS, buildings: Array.from({ length: 24 }, (_, i) => ({ id: 'l' + i, kind: 'logo', bild: i.toString(16).padStart(16, 'a'), px: i * 10, py: 200 })) };
  await planSetzen(voll);
  ({ seite, rahmen } = await gleisOeffnen());
  await rahmen.locator('[data-palette="logo"]').click();
  await rahmen.locator('input[data-feld="logo-datei"]').setInputFiles({ name: 'noch.png', mimeType: 'image/png', buffer: await bild(seite, 40, 40, '#3060c0') });
  await warten(async () => (await rahmen.locator('#meldung').textContent()) === 'Diese Anlage trägt schon 24 Logos — mehr nimmt der Sirdal nicht an.',
               { zeit: 15000, was: 'der 25. abgelehnt' });
  assert.equal(await rahmen.locator('.gebaeude.logo').count(), 24);
  assert.equal(await rahmen.locator('body').getAttribute('data-geaendert'), 'false');
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  const en = seite.frameLocator('#gleisrahmen');
  await en.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  await en.locator('input[data-feld="logo-datei"]').setInputFiles({ name: 'noch.png', mimeType: 'image/png', buffer: await bild(seite, 40, 40, '#3060c0') });
  await warten(async () => (await en.locator('#meldung').textContent()) === 'This layout already carries 24 logos — the Sirdal takes no more.',
               { zeit: 15000, was: 'refused in English' });
  assert.equal(await en.locator('[data-palette="logo"]').textContent(), 'Logo');
});

test('operate mode takes the relayed end positions, all-halt and device state; the plan check points a booster finding at its tile',
     { skip: ohneOstrel, timeout: 120000 }, async t => {
  if (await fehlt(t, ['/api/operate/allhalt', 'POST'], ['/api/gleisplan/pruefung', 'GET'])) return;
  await station?.stop();
  station = new Station('ostrel');
  await station.start(['--modul', '5:3:Nord']);
  const haupt = await oeffnen('/');
  const [a, b, text] = await projektMitPlan(haupt, {
    project: { name: 'Live' }, interfaces: [station.ostrelSchnittstelle()],
    trackPlan: { model: { ...GLEIS,
      // W7's drive reports its end position on contact 1.1, of which nothing is known yet.
      insts: [GLEIS.insts[0], { ...GLEIS.insts[1], endlagen: { itf: 'ost', a: [{ gn: '1.1' }] } }],
      modules: [{ id: 'm1', type: 'booster', name: 'Nord', uid: 'ost:5', addr: 5, px: 0, py: 80 },
                                              { id: 'm2', type: 'boostermaxi', name: 'Ohne', px: 150, py: 80 }] } },
  });
  assert.equal(a, 200);
  assert.equal(b, 200, text);
  assert.equal((await post(haupt, '/api/hardware/online', {}))[0], 200);
  station.befehl('booster 5 1 1');
  const { seite, rahmen } = await gleisOeffnen();
  if ((await rahmen.locator('body').getAttribute('data-modus')) !== 'operate') {
    await seite.locator('.umschalter [data-modus="operate"]').click();
    await rahmen.locator('body[data-modus="operate"][data-bereit="true"]').waitFor({ timeout: 20000 });
  }
  const tafel = rahmen.locator('[data-booster="m1"]');
  await zustandIst(tafel, 'an', 'Kachel an');
  assert.equal(await rahmen.locator('[data-booster="m2"]').getAttribute('data-zustand'), 'unbekannt');
  // The end-position supervision's state: W7 unconfirmed, with its contacts.
  await warten(async () => (await obj(rahmen, 'insts', 2).getAttribute('data-endlage')) === 'offen', { zeit: 15000, was: 'W7 unbestätigt' });
  assert.equal(await obj(rahmen, 'insts', 2).locator('title.endlage-titel').textContent(), 'Endlage nicht bestätigt: Antrieb 1: grün 1.1 kein Bild');

  // The all-halt stands over the plan until it is released.
  assert.equal((await post(seite, '/api/operate/allhalt', { mode: 'fast' }))[0], 200);
  const band = rahmen.locator('#allhalt-band');
  await warten(async () => (await band.isVisible()) && (await band.textContent()) === 'ALLE HALT aktiv: Züge stoppen (Fahrstufe 0)',
               { zeit: 10000, was: 'ALLE HALT über dem Plan' });
  assert.equal((await post(seite, '/api/operate/allhalt', { on: false }))[0], 200);
  await warten(async () => await band.isHidden(), { zeit: 10000, was: 'ALLE HALT gelöst' });

  // The booster finding of the plan check selects its tile on the track page.
  const [panel] = await Promise.all([seite.waitForEvent('popup'), seite.locator('#planpruefung-knopf').click()]);
  const befund = panel.locator('#pruefung-liste [data-art="booster-ohne-adresse"]');
  await befund.waitFor({ timeout: 15000 });
  assert.equal(await befund.getAttribute('data-ziel'), 'modul:m2');
  assert.equal(await befund.locator('.pruefung-text').textContent(),
               'Booster-Kachel „Ohne“ hat keine Adresse und ist mit keinem Gerät verbunden — sie zeigt und schaltet nichts');
  await warten(async () => {
    await befund.click();
    return obj(rahmen, 'modules', 'm2').evaluate(e => e.classList.contains('gewaehlt')).catch(() => false);
  }, { zeit: 15000, was: 'Kachel m2 gewählt' });
  await panel.close();

  // The station switched off: the tile says so.
  assert.equal((await post(seite, '/api/hardware/offline', {}))[0], 200);
  await zustandIst(tafel, 'offline', 'Kachel offline');
  assert.equal(await tafel.textContent(), 'Zentrale offline');
});
