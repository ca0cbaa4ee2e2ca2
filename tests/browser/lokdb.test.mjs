// The vehicle database in the vehicles view against the real program and the fake portal
// program: the comparison of a linked locomotive takes over the ticked differences and keeps
// the unticked in "dbAus"; the suggestions, the new entries and their address note; a picture
// searched, previewed, taken and shown from the local store; signed out, the refusal's text.
// The comparison route over the program's socket returns the rows of two linked locomotives.
// In German and English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prog, programmOeffnen as oeffnen } from './umgebung.mjs';
import { mitFakePortal, ohneFake } from './fakeportal.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { anfrage, dialogMit } from './seiten.mjs';

const DATENBANK = {
  loks: [
    { id: 20, name: 'Taurus', series: '1016', number: '1016 001', address: 5, protocol: 'dcc', category_id: 3 },
    { id: 21, name: 'Blau', address: 4, protocol: 'dcc' },
    { id: 22, name: 'Neue Lok', address: 7, protocol: 'DCC', owner: 'Anna' },
    { id: 23, name: 'Fremde', address: 3 },
  ],
  fkeys: { 20: [], 21: [{ fkey_nr: 3, name: 'Pfeife', pulse: 1 }] },
  tags: [{ id: 5, name: 'Meine', editable: true }],
  bilder: [{ id: 17, name: 'Taurus rot', owner: 'Anna' }, { id: 18, name: 'Blauer Zug', owner: 'Ben' }],
};

const PROJEKT = {
  project: { name: 'Datenbank' },
  locos: [
    { id: 'L1', name: 'Taurus', protocol: 'dcc', address: 3, speedSteps: 128, type: 'electric', lokId: 20 },
    { id: 'L2', name: 'Blau', protocol: 'dcc', address: 4, lokId: 21 },
    { id: 'L3', name: 'Neue Lok', protocol: 'dcc', address: 7 },
  ],
};

// The program's own sync passes stay out of the way of the comparison shown here.
mitFakePortal(DATENBANK, ['--abgleich', '0']);

async function vorbereiten(seite, { angemeldet = true } = {}) {
  const status = await seite.evaluate(async body => (await fetch('/api/project/save?force=1', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).status, PROJEKT);
  assert.equal(status, 200);
  if (angemeldet) {
    assert.equal((await anfrage(seite, '/api/portal/anmelden', {})).status, 200);
    await warten(async () => (await anfrage(seite, '/api/portal', undefined, 'GET')).daten?.angemeldet === true,
                 { was: 'angemeldet' });
  }
  await seite.reload();
}

async function lok(seite, id) {
  const p = (await anfrage(seite, '/api/state', undefined, 'GET')).daten.project;
  return p.locos.find(l => l.id === id);
}

test('the comparison takes over the ticked differences and remembers the unticked', { skip: ohneFake, timeout: 120000 }, async () => {
  const seite = await oeffnen('/?tab=locos');
  await vorbereiten(seite);
  // The route over the program's socket: the rows of the two linked locomotives.
  const a = await anfrage(seite, '/api/lokdb/abgleich', undefined, 'GET');
  assert.equal(a.status, 200, JSON.stringify(a.daten));
  assert.deepEqual(a.daten.zeilen.map(z => z.locoId), ['L1', 'L2']);
  assert.deepEqual(a.daten.zeilen[0].uebernehmen.map(d => d.feld), ['class', 'number']);
  assert.deepEqual(a.daten.zeilen[0].strittig.map(d => [d.feld, d.fahrt]), [['address', true]]);

  await seite.locator('.fz-lokdb').click();
  const d = dialogMit(seite, 'lokdb');
  const zeile = d.locator('.ldb-zeile[data-loco="L1"]');
  await zeile.waitFor();
  assert.equal(await zeile.locator('.ldb-diff').count(), 3);
  assert.equal(await zeile.locator('.ldb-diff.ldb-fahrt').getAttribute('data-feld'), 'address');
  assert.equal(await zeile.locator('.ldb-diff[data-feld="class"] .ldb-db').textContent(), '1016');
  // The suggestion with its reasons, "sicher"; the new entry with its address note.
  const v = d.locator('.ldb-vorschlag[data-loco="L3"]');
  await v.waitFor();
  assert.match(await v.textContent(), /Neue Lok ↔ Neue Lok · 80 Punkte · sicher/);
  assert.match(await v.locator('.ldb-gruende').textContent(), /Adresse 7 und Protokoll DCC · ähnlicher Name/);
  const neu = d.locator('.ldb-neuzeile[data-lok="23"]');
  await neu.waitFor();
  assert.equal(await neu.locator('.ldb-konflikt').textContent(), 'Adresse 3 fährt hier schon als „Taurus“');
  assert.equal(await d.locator('.ldb-neuzeile').count(), 1);
  await seite.screenshot({ path: await artefaktPfad('lokdb-abgleich.png'), fullPage: true });

  await zeile.locator('.ldb-diff[data-feld="address"] input').uncheck();
  await zeile.locator('.ldb-uebernehmen').click();
  await warten(async () => (await lok(seite, 'L1')).class === '1016', { was: 'übernommen' });
  const l = await lok(seite, 'L1');
  assert.equal(l.number, '1016 001');
  assert.equal(l.address, 3);
  assert.deepEqual(l.dbAus, ['address']);
  // Shown again, the unticked field stays in the row, unticked.
  await warten(async () => (await d.locator('.ldb-zeile[data-loco="L1"] .ldb-diff').count()) === 1, { was: 'neu gezeichnet' });
  assert.equal(await d.locator('.ldb-zeile[data-loco="L1"] .ldb-diff input').isChecked(), false);

  // The certain suggestion is linked from its own row.
  const ziel = Number(await v.getAttribute('data-lok'));
  await d.locator('.ldb-vorschlag[data-loco="L3"] .ldb-verbinden').click();
  await warten(async () => (await lok(seite, 'L3')).lokId === ziel, { was: 'L3 verbunden' });
});

// A horn taken over from the database is a momentary key in the project, the form and the
// throttle; a file of an older version that holds the database's word "moment" is read alike.
test('a momentary key taken over from the database stays momentary; an old file\'s "moment" too', { skip: ohneFake, timeout: 120000 }, async () => {
  const seite = await oeffnen('/?tab=locos');
  const projekt = structuredClone(PROJEKT);
  projekt.locos[2].functions = [{ f: 4, name: 'Horn', mode: 'moment' }];
  assert.equal(await seite.evaluate(async body => (await fetch('/api/project/save?force=1', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).status, projekt), 200);
  assert.equal((await anfrage(seite, '/api/portal/anmelden', {})).status, 200);
  await warten(async () => (await anfrage(seite, '/api/portal', undefined, 'GET')).daten?.angemeldet === true, { was: 'angemeldet' });
  await seite.reload();

  await seite.locator('.fz-lokdb').click();
  const d = dialogMit(seite, 'lokdb');
  const zeile = d.locator('.ldb-zeile[data-loco="L2"]');
  const taste = zeile.locator('.ldb-diff[data-feld="fkey:3"]');
  await taste.waitFor();
  assert.match(await taste.textContent(), /Pfeife · tastend/);
  await taste.locator('input').check();
  await zeile.locator('.ldb-uebernehmen').click();
  await warten(async () => ((await lok(seite, 'L2')).functions || []).some(f => f.f === 3), { was: 'F3 übernommen' });
  assert.deepEqual((await lok(seite, 'L2')).functions.find(f => f.f === 3), { f: 3, name: 'Pfeife', mode: 'momentary' });
  await d.locator('.dialog-knoepfe button').last().click();

  // The form shows both as "Taster".
  for (const [id, f] of [['L2', 3], ['L3', 4]]) {
    await seite.locator(`.fz-liste tr[data-id="${id}"]`).click();
    const reihe = seite.locator('.fz-fkt').filter({ has: seite.locator(`input[aria-label="F"]`) });
    await warten(async () => (await reihe.count()) > 0, { was: `Tasten von ${id}` });
    const werte = await reihe.evaluateAll(z => z.map(x => [x.querySelector('input[aria-label="F"]').value, x.querySelector('select').value]));
    assert.deepEqual(werte.find(w => w[0] === String(f)), [String(f), 'momentary'], `${id}: ${JSON.stringify(werte)}`);
  }
  // The throttle treats them as momentary keys.
  for (const [id, f] of [['L2', 3], ['L3', 4]]) {
    const deck = await seite.context().newPage();
    await deck.goto(prog.url + '/?panel=deck&loco=' + id);
    const knopf = deck.locator(`.fp-taste[data-f="${f}"]`);
    await knopf.waitFor();
    assert.equal(await knopf.getAttribute('data-mode'), 'momentary', id);
    await deck.close();
  }
});

test('a picture is searched, previewed, taken and shown from the store', { skip: ohneFake, timeout: 120000 }, async () => {
  const seite = await oeffnen('/?tab=locos');
  await vorbereiten(seite);
  await seite.locator('.fz-liste tr[data-id="L1"]').click();
  await seite.locator('.fz-bild-db').click();
  const d = dialogMit(seite, 'lokbild');
  await warten(async () => (await d.locator('.lb-company option').count()) === 3, { was: 'Filterlisten' });
  // Each filter menu says what it filters.
  assert.deepEqual(await d.locator('.lb-filter > span').allTextContents(), ['Hersteller', 'Epoche', 'Kategorie']);
  await d.locator('.lb-name').fill('Taurus');
  await d.locator('.lb-suchen').click();
  const bild = d.locator('.lb-bild[data-id="17"]');
  await bild.waitFor();
  assert.equal(await d.locator('.lb-bild').count(), 1);
  await warten(async () => await bild.locator('img').evaluate(i => i.complete && i.naturalWidth === 1), { was: 'Vorschau' });
  await bild.click();
  await seite.screenshot({ path: await artefaktPfad('lokdb-bildsuche.png') });
  await d.locator('.dialog-knoepfe button.haupt').click();
  await warten(async () => (await lok(seite, 'L1')).image === '/api/lokbild?id=17', { was: 'Bild gespeichert' });
  assert.equal((await lok(seite, 'L1')).imageId, 17);
  const img = seite.locator('.fz-formular img.fz-bild');
  await img.waitFor();
  assert.equal(await img.getAttribute('src'), '/api/lokbild?id=17');
  await warten(async () => await img.evaluate(i => i.complete && i.naturalWidth === 1), { was: 'Bild geladen' });
});

test('signed out, the comparison shows the refusal text; in English too', { skip: ohneFake, timeout: 120000 }, async () => {
  const seite = await oeffnen('/?tab=locos');
  await vorbereiten(seite, { angemeldet: false });
  await seite.locator('.fz-lokdb').click();
  const fehler = dialogMit(seite, 'lokdb').locator('.ldb-abgleich .ldb-fehler');
  await fehler.waitFor();
  assert.equal(await fehler.textContent(),
               'Für den Abgleich muss die Anlage am Portal angemeldet sein (System → Kaspen-Konto).');
  // Every part is refused for the one cause: the line stands once.
  await warten(async () => !(await dialogMit(seite, 'lokdb').locator('.ldb-leer').allTextContents()).includes('Lädt …'),
               { was: 'alle Teile geladen' });
  assert.equal(await dialogMit(seite, 'lokdb').locator('.ldb-fehler:visible').count(), 1);
  assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  await seite.reload();
  await warten(async () => (await seite.locator('.fz-lokdb').textContent()) === 'Database comparison', { was: 'englisch' });
  await seite.locator('.fz-lokdb').click();
  await dialogMit(seite, 'lokdb').locator('.ldb-abgleich .ldb-fehler').waitFor();
  assert.equal(await dialogMit(seite, 'lokdb').locator('h3').textContent(), 'Database comparison');
  assert.equal(await dialogMit(seite, 'lokdb').locator('.ldb-abgleich .ldb-fehler').textContent(),
               'For the comparison the layout must be signed in at the portal (System → Kaspen account).');
  await seite.screenshot({ path: await artefaktPfad('lokdb-abgemeldet-en.png'), fullPage: true });
});
