// The accessory page against the real program and the fake Z21 station program on loopback: the
// page adds a 74861 device at 225, a bridge of the plan names it, and the device's keys move the
// bridge (track 6, then 180°) with the request shown on its tile; a refused save lists its
// conflicts; an address group's decoder card fills the CV card; German and English, popped out
// and docked. A viewer without "admin" gets no save or delete. An unreadable section shows its
// error as it came.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { prog, mitProgramm, programmOeffnen as oeffnen, fehlt, projektMitPlan } from './umgebung.mjs';
import { andocken, artefaktPfad, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { Station, ohneStation } from './station.mjs';
import { mitLauf, zugProjekt } from './betrieb-seite.mjs';

mitProgramm();

let station;
after(() => station?.stop());

const projekt = (host, mehr = {}) => ({
  project: { name: 'Drehscheiben' },
  interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host, enabled: true,
                 capabilities: ['drive', 'switch'], standardFor: ['switch'] }],
  trackPlan: { model: { insts: [
    { id: 1, type: 'turnout_right', px: 0, py: 0, name: 'W1', swAddr: 300, swInterfaceId: 'z', swProto: 'dcc' },
  ] } },
  ...mehr,
});

const text = loc => loc.textContent();

test('the page adds a 74861, its keys move the bridge, a refusal lists its conflicts, in German and English, docked too',
     { skip: ohneStation, timeout: 150000 }, async t => {
  if (await fehlt(t, ['/api/zubehoer', 'GET'], ['/api/zubehoer/mfx/geraet', 'POST'], ['/api/zubehoer/mfx/taste', 'POST'])) return;
  station = new Station();
  await station.start();
  const haupt = await oeffnen();
  const p = projekt(station.host);
  const [gespeichert, planStatus, planText] = await projektMitPlan(haupt, p);
  assert.equal(gespeichert, 200);
  assert.equal(planStatus, 200, planText);
  assert.equal((await anfrage(haupt, '/api/hardware/online', {})).status, 200);

  const panel = await haupt.context().newPage();
  await panel.goto(prog.url + '/?panel=zubehoer');
  await panel.locator('#mfx-form').waitFor();
  assert.equal(await text(panel.locator('#zubehoer-artikel .zubehoer-artikel-name')), 'W1');
  // No decoder group: no heading over nothing.
  assert.equal(await panel.locator('#zubehoer-decoder .zubehoer-decoderkarte').count(), 0);
  assert.equal(await panel.locator('#zubehoer-decoder h3').count(), 0, 'leere Überschrift „Decoder“');
  assert.match(await text(panel.locator('#zubehoer-zentralen .zubehoer-zentrale')), /^Z21 · (online|offline) · dcc/);

  // A new device at the suggested base 225.
  assert.equal(await panel.locator('#mfx-basis').inputValue(), '225');
  await panel.locator('#mfx-name').fill('Drehscheibe');
  await panel.locator('#mfx-speichern').click();
  const karte = panel.locator('.mfx-geraet[data-id^="zg-"]');
  await karte.waitFor();
  assert.equal(await text(panel.locator('#mfx-meldung')), 'Gespeichert.');
  assert.equal(await text(karte.locator('.mfx-geraet-bereich')), 'DCC 225 bis 240 an Z21');
  const id = await karte.getAttribute('data-id');

  // A bridge of the plan names it.
  p.trackPlan.model.insts.push({ id: 40, type: 'turntable', px: 0, py: 600, name: 'Ost', opts: { raster: 30, abgaenge: [0, 15] },
                                 steuerung: { decoder: 'm74861', geraet: id } },
                               { id: 41, type: 'straight', px: 84, py: 600, length: 120 });
  // A block, so that the program computes the driving map with the bridge.
  p.trackPlan.model.blocks = [{ id: 'A', anchor: { pieceId: 41, t: 0.5 }, sensors: [{ addr: '1.1' }] }];
  const plan = await anfrage(haupt, '/api/trackplan', { trackPlan: p.trackPlan }, 'PUT');
  assert.equal(plan.status, 200, plan.text);
  const buehne = panel.locator('.mfx-geraet .mfx-buehne[data-buehne="40"]');
  await warten(async () => {
    await panel.reload();
    await panel.locator('#mfx-form').waitFor();
    return (await buehne.count()) === 1 && (await buehne.locator('.mfx-buehne-fehler').count()) === 0;
  }, { was: 'die Bühne am Gerät' }).catch(async e => {
    throw new Error(e.message + ' — ' + await panel.locator('#zubehoer-mfx').textContent());
  });

  await karte.locator('.mfx-gleis[data-gleis="6"]').click();
  await warten(async () => station.empfangen('09 00 40 00 53 00 E6 88 3D') === 1, { was: 'Gleis 6 an der Station' });
  const anforderung = buehne.locator('.mfx-anforderung');
  await warten(async () => (await text(anforderung)) === 'Position 6 · Gleis 6', { was: 'Anforderung Gleis 6' });
  await karte.locator('.mfx-taste[data-taste="turn"]').click();
  await warten(async () => station.empfangen('09 00 40 00 53 00 E1 88 3A') === 1, { was: '180° an der Station' });
  await warten(async () => (await text(anforderung)) === 'Position 21 · 180°', { was: 'Anforderung 180°' });
  await panel.screenshot({ path: await artefaktPfad('zubehoer-mfx-de.png'), fullPage: true });

  // A second device at 230 overlaps the first: refused, with the conflicts listed.
  await panel.locator('#mfx-basis').fill('230');
  await panel.locator('#mfx-speichern').click();
  const meldung = panel.locator('#mfx-meldung');
  await warten(async () => (await meldung.getAttribute('data-fehler')) === '1', { was: 'Ablehnung' });
  assert.equal(await text(meldung),
               'Der Bereich 230 bis 245 an Z21 ist nicht frei — Adresse 230: der mfx-Artikel „Drehscheibe“, dazu 10 weitere.');
  assert.equal(await panel.locator('#mfx-konflikte li').count(), 11);
  assert.equal(await text(panel.locator('#mfx-konflikte li').first()), 'Adresse 230: der mfx-Artikel „Drehscheibe“');

  // An assigned address group gets its decoder card, which hands the group to the CV card.
  const zuordnung = await anfrage(haupt, '/api/zubehoer/decoder/zuordnen',
                                  { itf: 'z', proto: 'dcc', adresse: 2, typ: 'dravo-tessel', name: 'Bahnhof' });
  assert.equal(zuordnung.status, 200, zuordnung.text);
  await panel.reload();
  const decoder = panel.locator('.zubehoer-decoderkarte[data-gruppe="2"]');
  await decoder.waitFor();
  assert.equal(await text(decoder.locator('h4')), 'Gruppe 2 an Z21');
  assert.equal(await decoder.locator('.zubehoer-decoder-typ').inputValue(), 'dravo-tessel');
  assert.equal(await decoder.locator('.zubehoer-decoder-name').inputValue(), 'Bahnhof');
  await decoder.locator('.zubehoer-decoder-cv').click();
  assert.equal(await panel.locator('#zubehoer-cv-adresse').inputValue(), '5');

  // A viewer on the network without "admin": no form, no delete.
  const fern = await oeffnen('/?panel=zubehoer', { fern: true });
  await fern.locator('.mfx-geraet[data-id^="zg-"]').waitFor();
  assert.equal(await fern.locator('#mfx-form').count(), 0);
  assert.equal(await fern.locator('.mfx-loeschen').count(), 0);
  assert.equal(await fern.locator('.mfx-taste[data-taste="end"]').count(), 0);

  // The same in English.
  assert.equal((await anfrage(haupt, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await panel.reload();
  await panel.locator('#mfx-form').waitFor();
  assert.equal(await text(panel.locator('#zubehoer-mfx h3')), 'mfx accessories');
  assert.equal(await text(karte.locator('.mfx-geraet-bereich')), 'DCC 225 to 240 at Z21');
  assert.equal(await text(karte.locator('.mfx-taste[data-taste="lichtInnenAn"]')), 'House light on');
  await panel.locator('#mfx-basis').fill('230');
  await panel.locator('#mfx-speichern').click();
  await warten(async () => (await meldung.getAttribute('data-fehler')) === '1', { was: 'Ablehnung (en)' });
  assert.match(await text(meldung), /^Der Bereich 230 bis 245 an Z21 ist nicht frei/);
  assert.deepEqual(await panel.evaluate(async () => (await import('/sprache.js')).fehlendeEintraege()), []);
  await panel.screenshot({ path: await artefaktPfad('zubehoer-mfx-en.png'), fullPage: true });

  // Docked into the main window, the page is the same.
  await haupt.reload();
  await haupt.locator('#shell').waitFor();
  await andocken(panel.locator('#panel .dock-an'));
  const angedockt = haupt.locator(`#dock .dock-panel[data-panel="zubehoer"] .mfx-geraet[data-id="${id}"]`);
  await angedockt.waitFor();
  assert.equal(await text(angedockt.locator('.mfx-geraet-bereich')), 'DCC 225 to 240 at Z21');
  await haupt.screenshot({ path: await artefaktPfad('zubehoer-mfx-angedockt.png') });
});

// Two stations of one name: the device form, like every other choice of a station, tells them
// apart by their addresses; a name of its own stays as it is.
test('the device form names two stations of one name by their addresses', { timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/zubehoer', 'GET'])) return;
  const haupt = await oeffnen();
  const z21 = (id, name, host) => ({ id, name, deviceId: 122, host, port: 21105, enabled: true, capabilities: ['drive', 'switch'] });
  const p = { project: { name: 'Zwei' },
              interfaces: [z21('a', 'Roco Z21', '127.0.0.1'), z21('b', 'Roco Z21', '127.0.0.2'), z21('c', 'Keller', '127.0.0.3')] };
  assert.equal((await anfrage(haupt, '/api/project/save?force=1', p)).status, 200);
  const panel = await haupt.context().newPage();
  await panel.goto(prog.url + '/?panel=zubehoer');
  await panel.locator('#mfx-form').waitFor();
  const erwartet = ['Roco Z21 (127.0.0.1:21105)', 'Roco Z21 (127.0.0.2:21105)', 'Keller'];
  await warten(async () => JSON.stringify(await panel.locator('#mfx-itf option').allTextContents()) === JSON.stringify(erwartet),
               { was: 'Zentralen unterscheidbar' }).catch(async e => {
    throw new Error(e.message + ' — ' + JSON.stringify(await panel.locator('#mfx-itf option').allTextContents()));
  });
  assert.deepEqual(await panel.locator('#zubehoer-zentralen .zubehoer-zentrale').evaluateAll(es => es.map(e => e.textContent.split(' · ')[0])),
                   erwartet);
});

// A section whose "basis" is a bare number: the page shows the program's read error as it came.
const lauf = mitLauf((host, _) => zugProjekt(host, { mehr: { sections: { 'mfxZubehoer/v1':
  { version: 1, geraete: [{ id: 'zg-1', name: 'Alt', basis: 225 }] } } } }));

test('an unreadable section is shown as its text, in German and English', { skip: ohneStation, timeout: 120000 }, async () => {
  await lauf.starten();
  const seite = await lauf.browser.kontext.newPage();
  await seite.goto(lauf.prog.url + '/?panel=zubehoer');
  const fehler = seite.locator('#mfx-fehler');
  await fehler.waitFor();
  assert.match(await text(fehler), /^mfx-Artikel unlesbar: /);
  assert.equal(await text(seite.locator('#zubehoer-mfx h3')), 'mfx-Artikel');
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  await fehler.waitFor();
  assert.match(await text(fehler), /^mfx-Artikel unlesbar: /);
  assert.equal(await text(seite.locator('#zubehoer-mfx h3')), 'mfx accessories');
});
