// The station list of the operate page against the real program (with the route dispatcher) and
// the fake Z21 station running the layout X – A – B – C – Y: create, change and delete a station
// in one window while a second one follows the "stations" event, and start operation in it.
// Train T (L3) stands in A.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { klickBei, warten } from './browser.mjs';
import { ohneStation } from './station.mjs';
import { STRECKE } from './anlage-ordner.mjs';
import { dialogMit } from './seiten.mjs';
import { label } from './umgebung.mjs';
import { apiJson, betriebOeffnen, fernBrowser, meldungIst, mitLauf } from './betrieb-seite.mjs';

const lauf = mitLauf();

const namen = rahmen => rahmen.locator('#bahnhofliste > li').evaluateAll(e => e.map(x => [x.querySelector('.bahnhofname').textContent,
  x.querySelector('.bahnhofbloecke').textContent, x.dataset.modus]));
const gespeichert = async () => (await apiJson(lauf.prog, '/api/stations')).daten;
const angehakt = rahmen => rahmen.locator('#bahnhofbloecke input:checked').evaluateAll(e => e.map(x => x.value));
const haken = (rahmen, text) => rahmen.locator('#bahnhofbloecke label', { hasText: text }).locator('input');
const loeschenBestaetigen = rahmen => dialogMit(rahmen, 'bahnhof-loeschen').locator('button.haupt').click();

test('station list: create, change and delete in one window, the other follows; names stay text; unknown keys are kept',
     { skip: ohneStation, timeout: 120000 }, async () => {
  await lauf.starten();
  const { prog, browser } = lauf;
  const eins = await betriebOeffnen(browser, prog);
  const zwei = await betriebOeffnen(browser, prog);
  const r = eins.rahmen;
  await r.locator('#bahnhoefe .leise', { hasText: 'Kein Bahnhof angelegt.' }).waitFor();

  await r.locator('#bahnhofname').fill('<b>Nord</b>');
  await haken(r, 'A').check();
  await haken(r, 'B').check();
  await r.locator('[data-bahnhof="speichern"]').click();
  await meldungIst(r, 'Bahnhof <b>Nord</b> angelegt.', 'angelegt', 'info');
  let liste = await gespeichert();
  assert.equal(liste.seq, 1);
  assert.equal(liste.stations.length, 1);
  const id = liste.stations[0].id;
  assert.match(id, /^bf-[0-9a-f]{12}$/);
  assert.deepEqual(liste.stations[0], { id, name: '<b>Nord</b>', blocks: ['A', 'B'] });
  assert.deepEqual(await namen(r), [['<b>Nord</b>', 'A, B', '']]);
  assert.equal(await r.locator('#bahnhoefe b').count(), 0);
  await warten(async () => (await namen(zwei.rahmen)).length === 1, { was: 'zweites Fenster lädt nach' });
  assert.deepEqual(await namen(zwei.rahmen), [['<b>Nord</b>', 'A, B', '']]);
  assert.equal(await zwei.rahmen.locator('#bahnhoefe b').count(), 0);

  // A browser on the network sees the list but may neither change it nor start operation.
  const fern = await fernBrowser();
  try {
    const beob = await betriebOeffnen(fern, prog, { fern: true });
    await warten(async () => (await namen(beob.rahmen)).length === 1, { was: 'Liste im Netz' });
    assert.deepEqual(await beob.rahmen.locator('#bahnhoefe button[data-bahnhof]').evaluateAll(e => e.map(x => [x.dataset.bahnhof, x.disabled])),
                     [['start', true], ['bearbeiten', true], ['loeschen', true], ['implan', true], ['speichern', true], ['neu', false]]);
  } finally {
    await fern.schliessen();
  }

  // A key the form does not show, set elsewhere, survives a change made through the form; an
  // unchanged save stores nothing.
  const op = await apiJson(prog, '/api/stations/op', 'POST',
                           { op: 'upsert', station: { ...liste.stations[0], dwellDefault: [5, 20] } });
  assert.equal(op.daten.seq, 2);
  await warten(async () => (await r.locator('[data-bahnhof="bearbeiten"]').count()) === 1, { was: 'Liste' });
  await r.locator('[data-bahnhof="bearbeiten"]').click();
  assert.deepEqual(await angehakt(r), ['A', 'B']);
  await r.locator('[data-bahnhof="speichern"]').click();
  await meldungIst(r, 'Keine Änderung.', 'unverändert');
  assert.equal((await gespeichert()).seq, 2);
  await r.locator('#bahnhofmodus').selectOption('stop');
  await r.locator('#bahnhofschatten').check();
  await r.locator('#bahnhofrotation').check();
  await r.locator('#bahnhoffrei').fill('2');
  await r.locator('[data-bahnhof="speichern"]').click();
  await meldungIst(r, 'Bahnhof <b>Nord</b> gespeichert.', 'geändert');
  liste = await gespeichert();
  assert.deepEqual(liste.stations, [{ id, name: '<b>Nord</b>', blocks: ['A', 'B'], dwellDefault: [5, 20], mode: 'stop',
                                      schatten: true, sbhOn: true, sbhFrei: 2 }]);
  await warten(async () => (await namen(zwei.rahmen))[0]?.[2] === 'stop', { was: 'Modus im zweiten Fenster' });

  // A station without blocks is not sent.
  await r.locator('[data-bahnhof="neu"]').click();
  await r.locator('#bahnhofname').fill('Leer');
  await r.locator('[data-bahnhof="speichern"]').click();
  await meldungIst(r, 'Der Bahnhof braucht mindestens einen Block.', 'ohne Blöcke', 'fehler');
  assert.equal((await gespeichert()).seq, 3);

  await r.locator('[data-bahnhof="loeschen"]').click();
  // The question is the application's own (in the track page); "Abbrechen" keeps the station.
  const frage = dialogMit(r, 'bahnhof-loeschen');
  assert.equal(await frage.locator('.dialog-text').textContent(), 'Bahnhof <b>Nord</b> wirklich löschen?');
  await frage.locator('button:not(.haupt)').click();
  assert.equal((await gespeichert()).stations.length, 1);
  await r.locator('[data-bahnhof="loeschen"]').click();
  await loeschenBestaetigen(r);
  await meldungIst(r, 'Bahnhof <b>Nord</b> gelöscht.', 'gelöscht');
  assert.deepEqual((await gespeichert()).stations, []);
  await warten(async () => (await namen(zwei.rahmen)).length === 0, { was: 'gelöscht im zweiten Fenster' });
});

test('start of operation: a station on stop is refused, then T is sent off; refused trains are listed as text',
     { skip: ohneStation, timeout: 120000 }, async () => {
  await lauf.starten({ mehr: { stations: [{ id: 'N', name: 'Nord', blocks: ['A'], mode: 'stop' }] } });
  const { prog, browser } = lauf;
  assert.equal((await apiJson(prog, '/api/hardware/online', 'POST')).status, 200);
  const armiert = await apiJson(prog, '/api/train/auto', 'POST', { trainId: 'T', on: true, depart: false, mode: 'auto' });
  assert.equal(armiert.status, 200, armiert.text);
  const { seite, rahmen } = await betriebOeffnen(browser, prog);
  const ergebnis = () => rahmen.locator('#bahnhofliste li[data-bahnhof="N"] .bahnhof-ergebnis')
    .evaluateAll(e => e.map(x => [x.dataset.ergebnis, x.textContent]));
  const start = rahmen.locator('#bahnhofliste li[data-bahnhof="N"] [data-bahnhof="start"]');

  await start.click();
  const stop = 'Der Bahnhof steht auf Stop — erst „Fahrt“ oder „Durchfahrt“ wählen';
  await meldungIst(rahmen, stop, 'Stop', 'fehler');
  assert.deepEqual(await ergebnis(), [['fehler', stop]]);

  await rahmen.locator('#bahnhofliste [data-bahnhof="bearbeiten"]').click();
  await rahmen.locator('#bahnhofmodus').selectOption('');
  await rahmen.locator('[data-bahnhof="speichern"]').click();
  await meldungIst(rahmen, 'Bahnhof Nord gespeichert.', 'Modus normal');
  assert.equal((await gespeichert()).stations[0].mode, undefined);
  await start.click();
  await warten(async () => (await ergebnis())[0]?.[0] === 'gestartet', { zeit: 10000, was: 'Ergebnis' });
  assert.deepEqual(await ergebnis(), [['gestartet', 'gestartet: T'],
                                      ['rest', '0 schlafen weiter, 0 ohne Automatik, 0 schon unterwegs']]);

  // Refused trains with their reasons, as the program sends them, go in as text.
  await seite.route('**/api/operate/bahnhof-start', r => r.fulfill({ status: 200, contentType: 'application/json',
    body: JSON.stringify({ ok: true, bahnhof: 'Nord', gestartet: [], abgelehnt: [{ zug: '<b>T2</b>', grund: '<i>Block B gesperrt</i>' }],
                           schlafen: 1, ohneA: 2, unterwegs: 3, arbeitet: true }) }));
  await start.click();
  await warten(async () => (await ergebnis())[0]?.[1] === 'gestartet: keiner', { was: 'Absagen' });
  assert.deepEqual(await ergebnis(), [['gestartet', 'gestartet: keiner'], ['abgelehnt', 'abgelehnt'],
                                      ['rest', '1 schlafen weiter, 2 ohne Automatik, 3 schon unterwegs'],
                                      ['arbeitet', 'Der Schattenbahnhof arbeitet wieder.']]);
  assert.deepEqual(await rahmen.locator('.bahnhof-abgelehnt li').evaluateAll(e => e.map(x => x.textContent)),
                   ['<b>T2</b> — <i>Block B gesperrt</i>']);
  assert.equal(await rahmen.locator('.bahnhof-abgelehnt b, .bahnhof-abgelehnt i').count(), 0);
});

// The plan's blocks carry names other than their ids.
const BENANNT = { ...STRECKE, blocks: STRECKE.blocks.map(b => ({ ...b, name: { A: 'Altstadt 1', B: 'Altstadt 2', C: 'Neustadt' }[b.id] })) };
const benannt = { mehr: { trackPlan: { revision: 1, schemaVersion: 2, model: BENANNT } } };

test('a station\'s tracks are ticked by their names or clicked on the plan; no name, a second name and unknown blocks are refused',
     { skip: ohneStation, timeout: 120000 }, async () => {
  await lauf.starten(benannt);
  const { prog, browser } = lauf;
  const { rahmen: r } = await betriebOeffnen(browser, prog);
  await r.locator('#bahnhofbloecke label', { hasText: 'Altstadt 1' }).waitFor();
  assert.deepEqual(await r.locator('#bahnhofbloecke label').allTextContents(), ['X', 'Altstadt 1', 'Altstadt 2', 'Neustadt', 'Y']);

  // Without a name nothing is sent.
  await haken(r, 'Altstadt 1').check();
  await r.locator('[data-bahnhof="speichern"]').click();
  await meldungIst(r, 'Der Bahnhof braucht einen Namen.', 'ohne Namen', 'fehler');
  assert.equal((await gespeichert()).seq, 0);

  // Ticked by name and clicked on the plan: the program stores the ids.
  await r.locator('#bahnhofname').fill('Altstadt');
  await r.locator('[data-bahnhof="implan"]').click();
  assert.equal(await r.locator('[data-bahnhof="implan"]').getAttribute('aria-pressed'), 'true');
  await klickBei(r.locator('[data-obj="insts:3"] .linie').first());
  await warten(async () => (await angehakt(r)).includes('B'), { was: 'B im Plan angeklickt' });
  await klickBei(r.locator('[data-obj="insts:4"] .linie').first());
  await klickBei(r.locator('[data-obj="insts:4"] .linie').first());
  assert.deepEqual(await angehakt(r), ['A', 'B']);
  await r.locator('[data-bahnhof="speichern"]').click();
  await meldungIst(r, 'Bahnhof Altstadt angelegt.', 'angelegt', 'info');
  assert.equal(await r.locator('[data-bahnhof="implan"]').getAttribute('aria-pressed'), 'false');
  assert.deepEqual((await gespeichert()).stations.map(x => x.blocks), [['A', 'B']]);
  assert.deepEqual(await namen(r), [['Altstadt', 'Altstadt 1, Altstadt 2', '']]);

  // A second station of that name is refused in the form, and by the program.
  await r.locator('[data-bahnhof="neu"]').click();
  await r.locator('#bahnhofname').fill(' altstadt ');
  await haken(r, 'Neustadt').check();
  await r.locator('[data-bahnhof="speichern"]').click();
  await meldungIst(r, 'Einen Bahnhof „altstadt“ gibt es schon — bitte einen anderen Namen wählen.', 'doppelt', 'fehler');
  const doppelt = await apiJson(prog, '/api/stations/op', 'POST', { op: 'upsert', station: { id: 'n2', name: 'Altstadt', blocks: ['C'] } });
  assert.equal(doppelt.status, 409);
  assert.equal(doppelt.text.trim(), 'Einen Bahnhof „Altstadt“ gibt es schon — bitte einen anderen Namen wählen.');
  // Names typed elsewhere become ids; a block the plan lacks is refused.
  const getippt = await apiJson(prog, '/api/stations/op', 'POST', { op: 'upsert', station: { id: 'n3', name: 'Neustadt', blocks: ['neustadt'] } });
  assert.equal(getippt.status, 200, getippt.text);
  assert.deepEqual(getippt.daten.stations.find(x => x.id === 'n3').blocks, ['C']);
  const fremd = await apiJson(prog, '/api/stations/op', 'POST', { op: 'upsert', station: { id: 'n4', name: 'Fern', blocks: ['Q'] } });
  assert.equal(fremd.status, 400);
  assert.equal(fremd.text.trim(), 'Einen Block „Q“ gibt es im Gleisplan nicht — bitte einen Block des Plans wählen.');
  await warten(async () => (await namen(r)).length === 2, { was: 'Neustadt in der Liste' });
  assert.deepEqual((await namen(r))[1], ['Neustadt', 'Neustadt', '']);
  assert.equal(await r.locator('.dialog').count(), 0);
});

test('in English the station form speaks English', { skip: ohneStation, timeout: 120000 }, async () => {
  await lauf.starten(benannt);
  const { prog, browser } = lauf;
  assert.equal((await apiJson(prog, '/api/ui/sprache', 'POST', { sprache: 'en' })).status, 200);
  const seite = await browser.kontext.newPage();
  await seite.goto(prog.url + '/?tab=track');
  await warten(async () => (await label(seite)) === 'connected', { zeit: 8000, was: 'connected' });
  await seite.locator('.umschalter [data-modus="operate"]').click();
  const r = seite.frameLocator('#gleisrahmen');
  await r.locator('body[data-modus="operate"][data-bereit="true"]').waitFor({ timeout: 20000 });
  await r.locator('#bahnhofbloecke label', { hasText: 'Altstadt 1' }).waitFor();
  assert.equal(await r.locator('.bahnhof-gleise legend').textContent(), 'Tracks');
  assert.equal(await r.locator('[data-bahnhof="implan"]').textContent(), 'Click on the plan');
  await haken(r, 'Neustadt').check();
  await r.locator('[data-bahnhof="speichern"]').click();
  await meldungIst(r, 'The station needs a name.', 'no name', 'fehler');
  await r.locator('#bahnhofname').fill('Neustadt');
  await r.locator('[data-bahnhof="speichern"]').click();
  await meldungIst(r, 'Station Neustadt created.', 'created', 'info');
  await r.locator('[data-bahnhof="loeschen"]').click();
  const frage = dialogMit(r, 'bahnhof-loeschen');
  assert.equal(await frage.locator('.dialog-text').textContent(), 'Really delete station Neustadt?');
  await frage.locator('button.haupt').click();
  await meldungIst(r, 'Station Neustadt deleted.', 'deleted', 'info');
});
