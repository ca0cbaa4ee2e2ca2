// The automation view against the real program and the fake Z21 station with the line
// X – A – B – C – Y and train T: its tabs, the block reference, the plan editor (build, save,
// reload), the compiler's findings at their places, refusals and rights.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { STRECKE } from './anlage-ordner.mjs';
import { apiJson, fernBrowser, mitLauf } from './betrieb-seite.mjs';
import { browserStarten, warten } from './browser.mjs';
import { ohneStation } from './station.mjs';
import { FERN_NAME, label } from './umgebung.mjs';

const lauf = mitLauf();

// A window of browser `b` on the automation view, once connected.
async function oeffnen(b, { fern = false, pfad = '/?tab=automation' } = {}) {
  const seite = await b.kontext.newPage();
  const offen = new Set();
  seite.on('request', r => { if (r.url().includes('/api/ablauf')) offen.add(r); });
  for (const ereignis of ['requestfinished', 'requestfailed']) seite.on(ereignis, r => offen.delete(r));
  ablaufAnfragen.set(seite, offen);
  await seite.goto((fern ? `http://${FERN_NAME}:${lauf.prog.proxyPort}` : lauf.prog.url) + pfad);
  await warten(async () => (await label(seite)) === 'verbunden', { zeit: 8000, was: 'verbunden' });
  return seite;
}

// The requests of each window to the automation API that have not ended yet.
const ablaufAnfragen = new WeakMap();

// Every load that lands draws the editor anew, and typing into a field it replaced is lost: the
// loads of a window have to be in before a test types.
async function ruhig(seite) {
  await warten(() => ablaufAnfragen.get(seite).size === 0, { was: 'Ladevorgänge beendet' });
  await seite.evaluate(() => new Promise(ok => requestAnimationFrame(() => ok())));
}

// The plan editor of a window, with its catalogue drawn.
async function editor(seite) {
  await seite.locator('[data-auto-tab="logik"]').click();
  await seite.locator('[data-logik-tab="ablaeufe"]').click();
  await seite.locator('#auto-palette [data-art="taste"], #auto-plaene').first().waitFor();
  await ruhig(seite);
  return seite;
}

const karte = (seite, id) => seite.locator(`#auto-flaeche [data-baustein="${id}"]`);
const karteVon = (seite, art) => seite.locator(`#auto-flaeche [data-art="${art}"]`);
const planWaehlen = (seite, id) => seite.locator(`#auto-plaene [data-plan="${id}"] button`).click();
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
  // Stations come before blocks among the targets. An entry cannot hold the page's drawn sign,
  // so a station says "Bahnhof" in words; the list of stops beside it draws the sign.
  const ziele = await feld(seite, 'ziel').locator('option').evaluateAll(e => e.map(x => x.textContent));
  assert.equal(ziele[0], '— wohin der Auslöser sagt —');
  assert.equal(ziele[1], 'Bahnhof S');
  assert.ok(ziele.indexOf('C') > 1, JSON.stringify(ziele));
  const ohneBild = await seite.locator('[data-ansicht="automation"] option').evaluateAll(e => e.map(x => x.textContent).filter(x => /🚉|🛑/u.test(x)));
  assert.deepEqual(ohneBild, []);
  assert.ok(await feld(seite, 'ueber').locator('label').first().locator('svg.zeichen').isVisible());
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
  // The train chosen shows where it is used.
  const b = (await apiJson(lauf.prog, '/api/ablauf/bindungen?objekt=zug:T')).daten.bindungen;
  assert.equal(b.length, 1);
  assert.deepEqual(await seite.locator('#auto-bindungen li').allTextContents(),
                   [[b[0].planName, b[0].bausteinName, b[0].feldName].join(' · ')]);
});

test('a clock block set in its schedule widget: its plain text, the timetable rows and a new time', { skip: ohneStation, timeout: 90000 }, async () => {
  await lauf.starten();
  await apiJson(lauf.prog, '/api/stations/op', 'POST', { op: 'upsert', station: { id: 'S', name: 'S', blocks: ['C'] } });
  const seite = await editor(await oeffnen(lauf.browser));
  await seite.locator('#auto-neu').click();
  await seite.locator('#auto-palette [data-art="zeit"]').click();
  await seite.locator('#auto-palette [data-art="fahrstrasse"]').click();
  await karteVon(seite, 'fahrstrasse').click();
  await feld(seite, 'objekt').selectOption('zug:T');
  await feld(seite, 'ziel').selectOption({ label: 'C' });
  await feld(seite, 'kabel:').selectOption({ label: 'Uhrzeit' });
  await karteVon(seite, 'zeit').click();
  await feld(seite, 'uhr').selectOption('system');
  await feld(seite, 'von').fill('07:30');
  await feld(seite, 'alle').fill('30');
  for (const tag of ['5', '6']) await feld(seite, 'tage').locator(`input[value="${tag}"]`).uncheck();
  await seite.locator('#auto-speichern').click();
  await warten(async () => (await seite.locator('#auto-meldung').textContent()) === 'Gespeichert.', { was: 'gespeichert' });

  const { plaene, befunde } = (await apiJson(lauf.prog, '/api/ablauf')).daten;
  const zeit = plaene[0].bausteine.find(b => b.art === 'zeit');
  assert.deepEqual(zeit.werte, { alle: '30', tage: '0,1,2,3,4', uhr: 'system', von: '07:30' });
  const klartext = befunde.find(b => b.planId === plaene[0].id).klartext[zeit.id].text;
  await warten(async () => (await karte(seite, zeit.id).locator('.auto-klartext').textContent()) === klartext,
               { was: `Klartext „${klartext}“` });
  const { zeilen } = (await apiJson(lauf.prog, '/api/fahrplan')).daten;
  assert.equal(zeilen.length, 1);
  assert.deepEqual(zeilen[0].abfahrten.slice(0, 2), ['07:30', '08:00']);
  assert.deepEqual(zeilen[0].tage, [0, 1, 2, 3, 4]);

  await feld(seite, 'alle').fill('');
  await feld(seite, 'von').fill('18:00');
  await seite.locator('#auto-speichern').click();
  await warten(async () => (await karte(seite, zeit.id).locator('.auto-klartext').textContent()) === 'Um 18:00, montags bis freitags.',
               { was: 'Klartext um 18:00' });
});

// The line with a double slip D9 beside it.
const MIT_DKW = { mehr: { trackPlan: { revision: 1, schemaVersion: 2,
                                       model: { ...STRECKE, insts: [...STRECKE.insts, { id: 9, type: 'dkw', name: 'D9', px: 300, py: 300, swAddr: 9 }] } } } };

test('findings at their places, names as text, and the sentences of the dictionary in English', { skip: ohneStation, timeout: 90000 }, async () => {
  await lauf.starten(MIT_DKW);
  const weiche = (await apiJson(lauf.prog, '/api/ablauf/objekte')).daten.objekte.weiche;
  assert.equal(weiche.length, 1, JSON.stringify(weiche));
  const gespeichert = await plaeneSetzen([
    { id: 'p-dkw', name: 'Kreuzung', aktiv: true,
      bausteine: [{ id: 't3', art: 'taste', x: 20, y: 20 }, { id: 'w1', art: 'weiche', x: 300, y: 20, objekt: weiche[0].id }],
      kabel: [{ von: 't3', nach: 'w1' }] },
    { id: 'p-nicht', name: 'Allein', aktiv: true, bausteine: [{ id: 'n1', art: 'nicht', x: 20, y: 20 }] },
    { id: 'p-melder', name: 'In den Melder', aktiv: true,
      bausteine: [{ id: 't1', art: 'taste', x: 20, y: 20 }, { id: 'm1', art: 'melder', x: 300, y: 20 }],
      kabel: [{ von: 't1', nach: 'm1' }] },
    { id: 'p-name', name: '<img src=x onerror=alert(1)>', aktiv: true, bausteine: [{ id: 't2', art: 'taste', x: 20, y: 20 }] },
  ]);
  const fehler = gespeichert.befunde.find(b => b.planId === 'p-melder').fehler.text;
  const seite = await editor(await oeffnen(lauf.browser));
  let meldungen = 0;
  seite.on('dialog', d => { meldungen++; d.dismiss(); });
  const waehlen = id => planWaehlen(seite, id);

  await waehlen('p-nicht');
  await warten(async () => (await karte(seite, 'n1').locator('.auto-befunde').textContent()) ===
                           '„NICHT“ hängt an nichts — dieser Baustein wird nie wahr.', { was: 'Warnung am NICHT' });
  assert.equal(await seite.locator('#auto-planbefunde li').count(), 0);

  // A plan that does not compile says so at the plan and in the list.
  await waehlen('p-melder');
  await warten(async () => (await seite.locator('#auto-planbefunde .fehler').textContent()) === fehler, { was: 'Fehler am Plan' });
  assert.equal(await seite.locator('#auto-plaene [data-plan="p-melder"]').getAttribute('class'), 'laeuft-nicht');
  assert.equal(await seite.locator('#auto-plaene [data-plan="p-melder"] .auto-marke').textContent(), 'läuft nicht');

  // The double slip knows other positions than the default one; its own are offered.
  await waehlen('p-dkw');
  await warten(async () => (await karte(seite, 'w1').locator('.auto-befunde li').allTextContents()).some(x =>
    x.endsWith('… dieses Bauteil kennt „A–D“, „B–C“, „A–C“, „B–D“. Der Kasten würde nichts stellen.'.slice(1))), { was: 'Warnung an der Weiche' });
  await karte(seite, 'w1').click();
  assert.deepEqual(await feld(seite, 'lage').locator('option').evaluateAll(e => e.map(x => x.value)),
                   weiche[0].lagen.map(l => l.wert).concat('abzweig'));

  assert.equal(await seite.locator('#auto-plaene [data-plan="p-name"] button').textContent(), '<img src=x onerror=alert(1)>');
  await waehlen('p-name');
  assert.equal(await seite.locator('#auto-planname').inputValue(), '<img src=x onerror=alert(1)>');
  assert.equal(await seite.locator('img[src="x"]').count(), 0);

  // This browser's own choice applies on a computer other than the layout computer.
  const fern = await fernBrowser();
  try {
    await englisch(await oeffnen(fern, { fern: true }), fehler);
  } finally {
    await fern.schliessen();
  }
  assert.equal(meldungen, 0);
});

async function englisch(seite, fehler) {
  const waehlen = id => planWaehlen(seite, id);
  await seite.evaluate(() => localStorage.setItem('dravo-lang', 'en'));
  await seite.reload();
  await seite.locator('[data-auto-tab="logik"]').waitFor();
  assert.deepEqual(await seite.locator('[data-auto-tab]').evaluateAll(e => e.map(x => x.textContent)), ['Timetable', 'Train logic']);
  await editor(seite);
  await waehlen('p-nicht');
  await warten(async () => (await karte(seite, 'n1').locator('.auto-befunde').textContent()) ===
                           '"NICHT" is connected to nothing — this block never becomes true.', { was: 'Warnung auf Englisch' });
  await waehlen('p-melder');
  // The plan's error comes as a sentence with its pattern: in English by the pattern's entry.
  assert.equal(fehler, 'Baustein „Melder“ (melder) zeigt auf kein Objekt');
  await warten(async () => (await seite.locator('#auto-planbefunde .fehler').textContent()) ===
                           'Building block “Melder” (melder) points to no object', { was: 'Fehler auf Englisch' });
  assert.equal(await seite.locator('#auto-plaene [data-plan="p-melder"] .auto-marke').textContent(), 'not running');
}

test('a name typed while the view loads stays; a refused save keeps the plan unsaved; a browser without rights can neither save nor press', { skip: ohneStation, timeout: 90000 }, async () => {
  await lauf.starten();
  await plaeneSetzen([TASTE_FAHRT()]);
  const seite = await editor(await oeffnen(lauf.browser));
  await karte(seite, 't1').waitFor();

  // Showing the tab again loads the plans and the catalogue; the catalogue is held back, and the
  // name is typed after the plans came but before the view is drawn anew.
  let freigeben;
  const freigabe = new Promise(ok => { freigeben = ok; });
  await seite.route('**/api/ablauf/arten', async route => { await freigabe; await route.continue(); });
  await seite.locator('[data-auto-tab="fahrplan"]').click();
  const plaeneDa = seite.waitForResponse(r => r.request().method() === 'GET' && new URL(r.url()).pathname === '/api/ablauf');
  await seite.locator('[data-auto-tab="logik"]').click();
  await plaeneDa;
  await seite.evaluate(() => new Promise(ok => requestAnimationFrame(() => ok())));
  await seite.locator('#auto-planname').fill('Knopf neu');
  freigeben();
  await ruhig(seite);
  await seite.unroute('**/api/ablauf/arten');
  assert.equal(await seite.locator('#auto-planname').inputValue(), 'Knopf neu');
  assert.equal(await seite.locator('#auto-plaene [data-plan="p1"] button').textContent(), 'Knopf neu');

  await seite.route('**/api/ablauf', route => (route.request().method() === 'POST'
    ? route.fulfill({ status: 400, contentType: 'application/json',
                      body: JSON.stringify({ code: 'ablauf_ungueltig', message: 'Die ID „p1“ kommt zweimal vor.' }) })
    : route.continue()));
  await seite.locator('#auto-speichern').click();
  await warten(async () => (await seite.locator('#auto-meldung').textContent()) ===
                           'Speichern nicht möglich: Die ID „p1“ kommt zweimal vor.', { was: 'Absage' });
  assert.ok(await seite.locator('#auto-stand').isVisible());
  assert.equal(await seite.locator('#auto-speichern').isDisabled(), false);
  assert.equal((await apiJson(lauf.prog, '/api/ablauf')).daten.plaene[0].name, 'Knopf');

  // A browser on the network observes only.
  const fern = await fernBrowser();
  try {
    const gast = await oeffnen(fern, { fern: true });
    const posts = [];
    gast.on('request', r => { if (r.method() === 'POST' && r.url().includes('/api/ablauf')) posts.push(r.url()); });
    await editor(gast);
    await karte(gast, 't1').waitFor();
    for (const k of ['#auto-neu', '#auto-duplizieren', '#auto-loeschen', '#auto-speichern', '#auto-palette'])
      assert.equal(await gast.locator(k).isVisible(), false, k);
    assert.ok(await gast.locator('#auto-planname').isDisabled());
    await karte(gast, 'f1').click();
    assert.ok(await feld(gast, 'objekt').isDisabled());
    assert.equal(await gast.locator('#auto-baustein-weg').count(), 0);
    const taste = karte(gast, 't1').locator('.auto-taste');
    assert.ok(await taste.isDisabled());
    await taste.dispatchEvent('pointerdown');
    await taste.dispatchEvent('pointerup');
    await new Promise(ok => setTimeout(ok, 300));
    assert.deepEqual(posts, []);
  } finally {
    await fern.schliessen();
  }
});

test('a save merges with the plans another browser stored meanwhile', { skip: ohneStation, timeout: 90000 }, async () => {
  await lauf.starten();
  await plaeneSetzen([TASTE_FAHRT()]);
  const a = await editor(await oeffnen(lauf.browser));
  await karte(a, 't1').waitFor();
  await a.locator('#auto-planname').fill('Knopf aus A');
  // Showing the tab again loads the list anew, but nothing changed elsewhere yet.
  await a.locator('[data-auto-tab="fahrplan"]').click();
  await a.locator('[data-auto-tab="logik"]').click();
  await new Promise(ok => setTimeout(ok, 500));
  assert.equal(await a.locator('#auto-anderswo').isVisible(), false);
  assert.equal(await a.locator('#auto-planname').inputValue(), 'Knopf aus A');
  const zweiter = await browserStarten();
  try {
    const b = await editor(await oeffnen(zweiter));
    await b.locator('#auto-neu').click();
    await b.locator('#auto-planname').fill('Q');
    await b.locator('#auto-speichern').click();
    await warten(async () => (await b.locator('#auto-meldung').textContent()) === 'Gespeichert.', { was: 'B gespeichert' });
  } finally {
    await zweiter.schliessen();
  }
  await warten(() => a.locator('#auto-anderswo').isVisible(), { zeit: 25000, was: 'Hinweis in A' });
  assert.equal(await a.locator('#auto-planname').inputValue(), 'Knopf aus A');
  await a.locator('#auto-speichern').click();
  await warten(async () => (await a.locator('#auto-meldung').textContent()) === 'Gespeichert.', { was: 'A gespeichert' });
  const namen = (await apiJson(lauf.prog, '/api/ablauf')).daten.plaene.map(p => p.name).sort();
  assert.deepEqual(namen, ['Knopf aus A', 'Q']);
  assert.equal(await a.locator('#auto-anderswo').isVisible(), false);
  assert.deepEqual(await a.locator('#auto-plaene [data-plan] button').evaluateAll(e => e.map(x => x.textContent).sort()), namen);
});

test('the catalogue and the object lists are asked again with their tags and a 304 keeps the palette', { skip: ohneStation, timeout: 60000 }, async () => {
  await lauf.starten();
  await plaeneSetzen([TASTE_FAHRT()]);
  const seite = await editor(await oeffnen(lauf.browser));
  await seite.locator('#auto-palette [data-art="taste"]').waitFor();
  const palette = () => seite.locator('#auto-palette button').evaluateAll(e => e.map(x => x.dataset.art));
  const vorher = await palette();
  assert.equal(vorher.length, 25);
  const log = [];
  seite.on('response', r => {
    const pfad = new URL(r.url()).pathname;
    if (pfad === '/api/ablauf/arten' || pfad === '/api/ablauf/objekte')
      log.push([pfad, r.request().headers()['if-none-match'] || '', r.status()]);
  });
  await seite.locator('[data-auto-tab="fahrplan"]').click();
  await seite.locator('[data-auto-tab="logik"]').click();
  await warten(() => log.length === 2, { was: 'zwei Anfragen' });
  for (const [pfad, tag, status] of log) {
    assert.ok(tag, pfad);
    assert.equal(status, 304, pfad);
  }
  assert.deepEqual(await palette(), vorher);
});

test('the merge of a save: changed plans replace theirs, new ones are added, deleted ones go, the others stay', { skip: ohneStation, timeout: 60000 }, async () => {
  await lauf.starten();
  const seite = await oeffnen(lauf.browser);
  const faelle = [
    // [server, here, changed, deleted, result]
    [['a1', 'b1'], ['a2', 'b2'], ['a'], [], ['a2', 'b1']],
    [['a1', 'b1', 'q1'], ['a1', 'n2'], ['n'], ['b'], ['a1', 'q1', 'n2']],
    // A plan changed here that another browser deleted comes back with the changes.
    [['q1'], ['a2'], ['a'], [], ['q1', 'a2']],
    [['a1'], [], [], ['a'], []],
  ];
  const ergebnis = await seite.evaluate(async faelle => {
    const { zusammenfuehren } = await import('/automatik.js');
    const plan = s => ({ id: s[0], name: s });
    return faelle.map(([server, hier, geaendert, geloescht]) =>
      zusammenfuehren(server.map(plan), hier.map(plan), { geaendert: new Set(geaendert), geloescht: new Set(geloescht) })
        .map(p => p.name));
  }, faelle);
  assert.deepEqual(ergebnis, faelle.map(f => f[4]));
});
