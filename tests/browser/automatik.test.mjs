// The automation view against the real program and the fake Z21 station with the line
// X – A – B – C – Y and train T: its tabs, the block reference, the plan editor (build, save,
// reload), the compiler's findings at their places, refusals and rights.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiJson, fernBrowser, mitLauf } from './betrieb-seite.mjs';
import { warten } from './browser.mjs';
import { ohneStation } from './station.mjs';
import { FERN_NAME, label } from './umgebung.mjs';

const lauf = mitLauf();

// A window of browser `b` on the automation view, once connected.
async function oeffnen(b, { fern = false, pfad = '/?tab=automation' } = {}) {
  const seite = await b.kontext.newPage();
  await seite.goto((fern ? `http://${FERN_NAME}:${lauf.prog.proxyPort}` : lauf.prog.url) + pfad);
  await warten(async () => (await label(seite)) === 'verbunden', { zeit: 8000, was: 'verbunden' });
  return seite;
}

// The plan editor of a window, with its catalogue drawn.
async function editor(seite) {
  await seite.locator('[data-auto-tab="logik"]').click();
  await seite.locator('[data-logik-tab="ablaeufe"]').click();
  await seite.locator('#auto-palette [data-art="taste"], #auto-plaene').first().waitFor();
  return seite;
}

const karte = (seite, id) => seite.locator(`#auto-flaeche [data-baustein="${id}"]`);
const karteVon = (seite, art) => seite.locator(`#auto-flaeche [data-art="${art}"]`);
const feld = (seite, name) => seite.locator(`#auto-inspektor [data-feld="${name}"]`);

async function plaeneSetzen(plaene) {
  const r = await apiJson(lauf.prog, '/api/ablauf', 'POST', { plaene });
  assert.equal(r.status, 200, r.text);
  return r.daten;
}

const TASTE_FAHRT = (ziel = 'block:C') => ({
  id: 'p1', name: 'Knopf', aktiv: true,
  bausteine: [{ id: 't1', art: 'taste', x: 20, y: 20 },
              { id: 'f1', art: 'fahrstrasse', x: 300, y: 20, objekt: 'zug:T', werte: { ziel } }],
  kabel: [{ von: 't1', nach: 'f1' }],
});

test('the view, its tabs, the block reference and the settings', { skip: ohneStation, timeout: 60000 }, async () => {
  await lauf.starten();
  const seite = await lauf.browser.kontext.newPage();
  const aktivitaeten = [];
  seite.on('request', r => {
    if (r.url().endsWith('/api/sirdal/heartbeat')) aktivitaeten.push(JSON.parse(r.postData() || '{}').activity);
  });
  await seite.goto(lauf.prog.url + '/?tab=automation');
  await warten(async () => (await label(seite)) === 'verbunden', { zeit: 8000, was: 'verbunden' });
  assert.equal(await seite.locator('#nav [data-tab="automation"]').getAttribute('aria-current'), 'page');
  assert.equal(await seite.locator('#nav [data-tab="automation"]').textContent(), 'Automatik');
  assert.ok(await seite.locator('[data-ansicht="automation"]').isVisible());
  assert.ok(aktivitaeten.includes('Automatik'), JSON.stringify(aktivitaeten));

  // "Fahrplan" and "Betriebslogik" on top; the three pages of the logic under the second.
  const sicht = seite.locator('[data-ansicht="automation"]');
  assert.deepEqual(await sicht.locator('> .auto-reiter [data-auto-tab]').evaluateAll(e => e.map(x => x.textContent)),
                   ['Fahrplan', 'Betriebslogik']);
  await seite.locator('[data-auto-tab="logik"]').click();
  assert.deepEqual(await sicht.locator('[data-auto-seite="logik"] [data-logik-tab]').evaluateAll(e => e.map(x => x.textContent)),
                   ['Abläufe', 'Bausteine', 'Einstellungen']);
  await seite.locator('[data-auto-tab="fahrplan"]').click();
  assert.equal(await seite.locator('[data-logik-tab="bausteine"]').isVisible(), false);

  await seite.locator('[data-auto-tab="logik"]').click();
  await seite.locator('[data-logik-tab="bausteine"]').click();
  const arten = (await apiJson(lauf.prog, '/api/ablauf/arten')).daten.arten;
  const zeilen = seite.locator('#auto-katalog tbody tr');
  await warten(async () => (await zeilen.count()) === 25, { was: '25 Arten' });
  assert.deepEqual(await zeilen.evaluateAll(e => e.map(x => x.dataset.art)), arten.map(a => a.art));
  const taste = seite.locator('#auto-katalog tr[data-art="taste"]');
  assert.equal(await taste.locator('.name').textContent(), 'Taste');
  assert.equal(await taste.locator('.was').textContent(), 'Knopf in der Werkstatt — auslösen, ohne dass ein Zug fährt');

  await seite.locator('[data-logik-tab="einstellungen"]').click();
  const tempi = await seite.locator('#auto-tempi li').evaluateAll(e => e.map(x => x.textContent));
  assert.ok(tempi.includes('Rangieren (40 km/h)'), JSON.stringify(tempi));
  assert.equal(await seite.locator('#auto-gleisbild').getAttribute('href'), '/?tab=system&system=gleisbild');
  assert.match(await seite.locator('#auto-rechner [data-wert="takte"]').textContent(), /^\d+$/);
});

test('a plan built from the palette is saved with its values as text and drawn the same after a reload', { skip: ohneStation, timeout: 90000 }, async () => {
  await lauf.starten();
  const station = await apiJson(lauf.prog, '/api/stations/op', 'POST', { op: 'upsert', station: { id: 'S', name: 'S', blocks: ['C'] } });
  assert.equal(station.status, 200, station.text);
  const seite = await editor(await oeffnen(lauf.browser));
  await seite.locator('#auto-neu').click();
  await seite.locator('#auto-palette [data-art="taste"]').click();
  await seite.locator('#auto-palette [data-art="fahrstrasse"]').click();
  const fahrt = karteVon(seite, 'fahrstrasse');
  await fahrt.click();
  await feld(seite, 'objekt').selectOption('zug:T');
  // Stations come before blocks among the targets.
  const ziele = await feld(seite, 'ziel').locator('option').evaluateAll(e => e.map(x => x.textContent));
  assert.equal(ziele[0], '— wohin der Auslöser sagt —');
  assert.match(ziele[1], /^🚉 /);
  assert.ok(ziele.indexOf('C') > 1, JSON.stringify(ziele));
  const zielWert = await feld(seite, 'ziel').locator('option').nth(1).getAttribute('value');
  await feld(seite, 'ziel').selectOption(zielWert);
  await feld(seite, 'kabel:').selectOption({ label: 'Taste' });
  assert.equal(await seite.locator('#auto-flaeche svg path').count(), 1);
  // Move the button by its head: positions are whole numbers.
  const kopf = karteVon(seite, 'taste').locator('.auto-bkopf');
  const box = await kopf.boundingBox();
  await seite.mouse.move(box.x + 10, box.y + 5);
  await seite.mouse.down();
  await seite.mouse.move(box.x + 40.6, box.y + 65.3, { steps: 4 });
  await seite.mouse.up();

  const antwort = seite.waitForResponse(r => r.url().endsWith('/api/ablauf') && r.request().method() === 'POST');
  await seite.locator('#auto-speichern').click();
  assert.equal((await antwort).status(), 200);
  await warten(async () => (await seite.locator('#auto-meldung').textContent()) === 'Gespeichert.', { was: 'gespeichert' });

  const { plaene } = (await apiJson(lauf.prog, '/api/ablauf')).daten;
  assert.equal(plaene.length, 1);
  const p = plaene[0];
  assert.ok(p.id.trim());
  const taste = p.bausteine.find(b => b.art === 'taste');
  const f = p.bausteine.find(b => b.art === 'fahrstrasse');
  assert.deepEqual(f.werte, { ziel: zielWert });
  assert.equal(f.objekt, 'zug:T');
  assert.ok(Number.isInteger(taste.x) && Number.isInteger(taste.y) && taste.y > 20, JSON.stringify(taste));
  assert.deepEqual(p.kabel, [{ von: taste.id, nach: f.id }]);

  const bild = async s => ({
    karten: await s.locator('#auto-flaeche .auto-baustein').evaluateAll(e => e.map(x => [x.dataset.baustein, x.dataset.art, x.style.left, x.style.top])),
    kabel: await s.locator('#auto-flaeche svg path').evaluateAll(e => e.map(x => [x.dataset.von, x.dataset.nach])),
  });
  const vorher = await bild(seite);
  await seite.reload();
  await editor(seite);
  await karte(seite, f.id).waitFor();
  assert.deepEqual(await bild(seite), vorher);
  await karte(seite, f.id).click();
  assert.equal(await feld(seite, 'ziel').inputValue(), zielWert);
  assert.equal(await feld(seite, 'objekt').inputValue(), 'zug:T');
});
