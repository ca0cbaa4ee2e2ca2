// The open questions of the vehicle-database sync against the real program: the top-bar chip
// shows their number, its list offers the answers of each kind, one answer decided there
// brings the chip down by one, and a refused answer shows the server's text in the list while
// the question stays; for an entry deleted in the database, "delete here too" removes the
// locomotive before the question goes. The questions lie in the project as a sync pass left
// them. In German and English, at 1280 pixels with the chip in the bar.

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { ordnerSchreiben, programmAufOrdner } from './anlage-ordner.mjs';
import { ohneProgramm } from './umgebung.mjs';
import { artefaktPfad, browserStarten, post, warten } from './browser.mjs';
import { dialogMit } from './seiten.mjs';

const frage = (art, fzId, mehr = {}) => ({ art, fzId, seit: '2024-05-17T12:00:00Z', ...mehr });

const ANLAGE = {
  schemaVersion: 15,
  project: { name: 'Fragen' },
  locos: [
    { id: 'L1', name: 'Taurus', address: 3, protocol: 'dcc', speedSteps: 128, lokId: 20 },
    { id: 'L2', name: 'Kleinlok', address: 7, protocol: 'dcc', speedSteps: 28 },
  ],
  wagons: [{ id: 'W1', name: 'Silberling' }],
  sections: {
    'lokdb-abgleich/v1': {
      gesehen: true,
      verbunden: { L1: 20 },
      konflikte: [
        frage('feld', 'L1', { lokId: 20, feld: 'address', label: 'Adresse', lokal: '3', drueben: '4', lokalText: '3',
                              druebenText: '4', text: 'Adresse verschieden (hier 3, Datenbank 4)' }),
        frage('ohneId', 'L2', { lokId: 21, druebenText: 'BR 80', text: 'ohne Online-ID', grund: '80 Punkte: Adresse 7 · ähnlicher Name' }),
        frage('ohneId', 'W1', { wagen: true, text: 'ohne Online-ID' }),
      ],
    },
  },
};

let tmp = '';
let prog = null;
let browser = null;

// The deletion test's project asks one thing only: the entry of "L1" was deleted.
const GELOESCHT = [frage('geloescht', 'L1', { lokId: 20 })];

beforeEach(async t => {
  if (ohneProgramm) return;
  tmp = await mkdtemp(path.join(tmpdir(), 'lokdb-fragen-'));
  const ordner = path.join(tmp, 'Fragen');
  const anlage = structuredClone(ANLAGE);
  if (t.name.startsWith('"delete here too"')) anlage.sections['lokdb-abgleich/v1'].konflikte = GELOESCHT;
  await ordnerSchreiben(ordner, { anlage, gelernt: { schemaVersion: 5 } });
  prog = programmAufOrdner(ordner);
  await prog.start();
  browser = await browserStarten();
});

afterEach(async () => {
  if (ohneProgramm) return;
  await browser?.schliessen();
  await prog?.stop();
  await rm(tmp, { recursive: true, force: true });
});

async function oeffnen(sprache) {
  const seite = await browser.kontext.newPage();
  await seite.setViewportSize({ width: 1280, height: 800 });
  await seite.goto(prog.url + '/?tab=locos');
  if (sprache === 'en') {
    assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
    await seite.reload();
  }
  return seite;
}

const chipText = seite => seite.locator('#lokdb-fragen').textContent();

for (const [sprache, w] of [['de', {
  drei: '3 Fragen', zwei: '2 Fragen', nurHier: 'Nur hier', anlegen: 'In der Datenbank anlegen',
  zuordnen: 'Zuordnen: „BR 80“ (#21)', feld: 'Adresse: hier 3, Datenbank 4',
  bauart: 'Für einen Wagen braucht die Datenbank die Bauart — bitte erst am Wagen eintragen.',
}], ['en', {
  drei: '3 questions', zwei: '2 questions', nurHier: 'Here only', anlegen: 'Create in the database',
  zuordnen: 'Link: “BR 80” (#21)', feld: 'Address: here 3, database 4',
  bauart: 'For a wagon the database needs the body type — please enter it at the wagon first.',
}]]) {
  test(`the chip counts the questions, one answer takes one away, a refusal shows its text (${sprache})`,
       { skip: ohneProgramm, timeout: 120000 }, async () => {
    const seite = await oeffnen(sprache);
    await warten(async () => (await chipText(seite)) === w.drei, { was: 'Zahl im Chip' });
    const chip = seite.locator('#lokdb-fragen');
    // At 1280 px the chip stands in the bar itself.
    assert.equal(await chip.evaluate(e => !!e.closest('#kopf-mehr-liste')), false);
    const leiste = await seite.evaluate(() => ({ hoehe: document.querySelector('header.kopf').getBoundingClientRect().height,
                                                 breite: document.documentElement.scrollWidth }));
    assert.ok(leiste.hoehe < 56 && leiste.breite <= 1280, JSON.stringify(leiste));
    await chip.click();
    const d = dialogMit(seite, 'lokdbFragen');
    const l2 = d.locator('.lf-frage[data-fz="L2"]');
    await l2.waitFor();
    assert.equal(await d.locator('.lf-frage').count(), 3);
    assert.deepEqual(await l2.locator('button').allTextContents(), [w.zuordnen, w.anlegen, w.nurHier]);
    assert.match(await l2.locator('.lf-grund').textContent(), /80/);
    const feld = d.locator('.lf-frage[data-fz="L1"]');
    assert.equal(await feld.locator('.lf-text').textContent(), w.feld);
    assert.deepEqual(await feld.locator('button').evaluateAll(b => b.map(x => x.dataset.wahl)), ['datenbank', 'projekt']);
    await seite.screenshot({ path: await artefaktPfad(`lokdb-fragen-${sprache}.png`) });

    // A wagon without body type cannot be created: the text shows, the question stays.
    await d.locator('.lf-frage[data-fz="W1"] button[data-wahl="anlegen"]').click();
    const meldung = d.locator('.dialog-meldung');
    await warten(async () => (await meldung.isVisible()) && (await meldung.textContent()) === w.bauart, { was: 'Absage' });
    assert.equal(await d.locator('.lf-frage[data-fz="W1"]').count(), 1);
    assert.equal(await chipText(seite), w.drei);
    await seite.screenshot({ path: await artefaktPfad(`lokdb-fragen-absage-${sprache}.png`) });

    await l2.locator('button[data-wahl="nurhier"]').click();
    await warten(async () => (await d.locator('.lf-frage').count()) === 2, { was: 'Frage entschieden' });
    await warten(async () => (await chipText(seite)) === w.zwei, { was: 'Chip eins weniger' });
    const stand = await seite.evaluate(async () => (await fetch('/api/lokdb/abgleich-stand')).json());
    assert.deepEqual(stand.konflikte.map(k => k.fzId), ['L1', 'W1']);
  });
}

test('"delete here too" on an entry deleted in the database removes the locomotive, then the question',
     { skip: ohneProgramm, timeout: 120000 }, async () => {
  const seite = await oeffnen('de');
  await warten(async () => (await chipText(seite)) === '1 Frage', { was: 'Zahl im Chip' });
  await seite.locator('#lokdb-fragen').click();
  const d = dialogMit(seite, 'lokdbFragen');
  await d.locator('.lf-frage[data-fz="L1"] button[data-wahl="erledigt"]').click();
  await warten(async () => (await d.locator('.lf-leer').count()) === 1, { was: 'keine Fragen mehr' });
  await warten(async () => await seite.locator('#lokdb-fragen').isHidden(), { was: 'Chip weg' });
  const st = await seite.evaluate(async () => (await fetch('/api/state')).json());
  assert.deepEqual(st.project.locos.map(l => l.id), ['L2']);
});
