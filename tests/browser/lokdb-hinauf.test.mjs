// The upload and the creation of database entries in the database view against the real
// program and the fake portal program: the rows with their write-access mark, one ticked field
// sent and its "übernommen" result; a vehicle without entry created with a chosen body type and
// linked in the project. In German and English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { programmOeffnen as oeffnen } from './umgebung.mjs';
import { mitFakePortal, ohneFake } from './fakeportal.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { anfrage, dialogMit } from './seiten.mjs';

const DATENBANK = {
  loks: [
    { id: 20, name: 'Taurus', address: 5, protocol: 'dcc', throttle_mode: 28, user_id: 7 },
    { id: 21, name: 'Blau', address: 4, protocol: 'dcc' },
  ],
  fkeys: { 20: [], 21: [] },
  tags: [],
  syncUp: ['L1'],
};

const PROJEKT = {
  project: { name: 'Hinauf' },
  locos: [
    { id: 'L1', name: 'Taurus', protocol: 'dcc', address: 3, speedSteps: 28, lokId: 20 },
    { id: 'L2', name: 'Blau', class: '110', protocol: 'dcc', address: 4, lokId: 21 },
    { id: 'L3', name: 'Rangierlok', protocol: 'dcc', address: 9 },
  ],
};

// The program's own sync passes stay out of the way of the upload shown here.
mitFakePortal(DATENBANK, ['--abgleich', '0']);

async function vorbereiten(seite, sprache = 'de') {
  const status = await seite.evaluate(async body => (await fetch('/api/project/save?force=1', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).status, PROJEKT);
  assert.equal(status, 200);
  assert.equal((await anfrage(seite, '/api/portal/anmelden', {})).status, 200);
  await warten(async () => (await anfrage(seite, '/api/portal', undefined, 'GET')).daten?.angemeldet === true,
               { was: 'angemeldet' });
  if (sprache !== 'de') assert.equal((await post(seite, '/api/ui/sprache', { sprache }))[0], 200);
  await seite.reload();
}

async function lok(seite, id) {
  const p = (await anfrage(seite, '/api/state', undefined, 'GET')).daten.project;
  return p.locos.find(l => l.id === id);
}

for (const [sprache, w] of [['de', { recht: 'Schreibrecht', ohne: 'kein Schreibrecht', ergebnis: 'übernommen: Taurus — Adresse' }],
                            ['en', { recht: 'Write access', ohne: 'no write access', ergebnis: 'taken over: Taurus — Address' }]]) {
  test(`the upload view marks write access and sends one ticked field (${sprache})`, { skip: ohneFake, timeout: 120000 }, async () => {
    const seite = await oeffnen('/?tab=locos');
    await vorbereiten(seite, sprache);
    await seite.locator('.fz-lokdb').click();
    const d = dialogMit(seite, 'lokdb');
    const eigene = d.locator('.ldb-hzeile[data-loco="L1"]');
    await eigene.waitFor();
    assert.equal(await eigene.locator('.ldb-schreibrecht').textContent(), w.recht);
    assert.equal(await d.locator('.ldb-hzeile[data-loco="L2"] .ldb-schreibrecht.ldb-ohne-recht').textContent(), w.ohne);
    assert.match(await d.locator('.ldb-ohne-recht-zahl').textContent(), /: 1 — /);
    assert.deepEqual(await eigene.locator('.ldb-hfeld').evaluateAll(l => l.map(x => x.dataset.feld)), ['address']);
    assert.equal(await eigene.locator('.ldb-hfeld .ldb-db').textContent(), '5');
    // Nothing is ticked at first.
    assert.equal(await d.locator('.ldb-hfeld input:checked').count(), 0);
    await eigene.locator('.ldb-hfeld[data-feld="address"] input').check();
    await d.locator('.ldb-hinauf-schicken').click();
    const ergebnis = d.locator('.ldb-h-uebernommen');
    await ergebnis.waitFor();
    assert.equal(await ergebnis.textContent(), w.ergebnis);
    await d.locator('.ldb-hinauf').screenshot({ path: await artefaktPfad(`lokdb-hinauf-${sprache}.png`) });
  });
}

test('a vehicle without entry is created with the chosen body type and linked', { skip: ohneFake, timeout: 120000 }, async () => {
  const seite = await oeffnen('/?tab=locos');
  await vorbereiten(seite);
  await seite.locator('.fz-lokdb').click();
  const knopf = dialogMit(seite, 'lokdb').locator('.ldb-anlegen-oeffnen');
  await warten(async () => await knopf.isEnabled(), { was: 'Anlegen bereit' });
  await knopf.click();
  const d = dialogMit(seite, 'lokdb-anlegen');
  await d.locator('.ldb-anlegen-fz[data-loco="L3"] input').waitFor();
  assert.equal(await d.locator('.ldb-anlegen-fz[data-loco="L3"] input').isChecked(), true);
  assert.deepEqual(await d.locator('.ldb-kategorie option').evaluateAll(o => o.map(x => x.textContent)),
                   ['keine Vorgabe', 'Dampflok', 'Diesellok', 'E-Lok', 'Dieseltriebzug', 'E-Triebwagen']);
  await d.locator('.ldb-kategorie').selectOption('2');
  await seite.screenshot({ path: await artefaktPfad('lokdb-anlegen.png') });
  await d.locator('.dialog-knoepfe button.haupt').click();
  const angelegt = d.locator('.ldb-angelegt[data-loco="L3"]');
  await angelegt.waitFor();
  assert.match(await angelegt.textContent(), /^Rangierlok als #\d+ angelegt$/);
  const id = Number(/#(\d+)/.exec(await angelegt.textContent())[1]);
  await warten(async () => (await lok(seite, 'L3')).lokId === id, { was: 'verknüpft' });
  // The vehicle is gone from the choice; created again, nothing happens.
  assert.equal(await d.locator('.ldb-anlegen-fz').count(), 0);
  const nochmal = await anfrage(seite, '/api/lokdb/anlegen', { locoIds: ['L3'] });
  assert.deepEqual(nochmal.daten, { angelegt: [], fehler: [] });
});
