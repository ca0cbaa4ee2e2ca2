// The maintenance part of a locomotive's form against the real program and the fake portal
// program: a due locomotive with its reason, an entry with a date of last week added and shown,
// a portal refusal shown as its text. In German and English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { programmOeffnen as oeffnen } from './umgebung.mjs';
import { mitFakePortal, ohneFake } from './fakeportal.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';

const FAELLIG = {
  faellig: true,
  masse: {
    meter: { verbraucht: 12345, intervall: 10000, rest: 0, faellig: true },
    sekunden: { verbraucht: 144000, intervall: 144000, rest: 0, faellig: true },
  },
};

const DATENBANK = {
  loks: [{ id: 20, name: 'Taurus', address: 3 }, { id: 21, name: 'Blau', address: 4 }],
  wartung: { 20: FAELLIG, 21: { faellig: false } },
  ablehnen: { 'POST /loks/21/maintenance': { status: 403, error: 'nur_lesen' } },
};

const PROJEKT = {
  project: { name: 'Wartung' },
  locos: [
    { id: 'L1', name: 'Taurus', protocol: 'dcc', address: 3, lokId: 20, wartung_sekunden: 144000 },
    { id: 'L2', name: 'Blau', protocol: 'dcc', address: 4, lokId: 21, wartung_sekunden: 144000 },
  ],
};

// The program's own sync passes stay out of the way of the maintenance shown here.
mitFakePortal(DATENBANK, ['--abgleich', '0']);

async function vorbereiten(seite) {
  const status = await seite.evaluate(async body => (await fetch('/api/project/save?force=1', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).status, PROJEKT);
  assert.equal(status, 200);
  assert.equal((await anfrage(seite, '/api/portal/anmelden', {})).status, 200);
  await warten(async () => (await anfrage(seite, '/api/portal', undefined, 'GET')).daten?.angemeldet === true,
               { was: 'angemeldet' });
  // The status of both locomotives fetched once.
  for (const id of ['L1', 'L2'])
    assert.equal((await anfrage(seite, `/api/lokwartung?id=${id}&frisch=1`, undefined, 'GET')).status, 200);
  await seite.reload();
}

function vorWoche() {
  const d = new Date(Date.now() - 7 * 86400000);
  const zwei = n => String(n).padStart(2, '0');
  return { wert: `${d.getFullYear()}-${zwei(d.getMonth() + 1)}-${zwei(d.getDate())}`,
           text: `${zwei(d.getDate())}.${zwei(d.getMonth() + 1)}.${d.getFullYear()}` };
}

async function lokWaehlen(seite, id) {
  await seite.locator(`tr[data-id="${id}"]`).click();
  const w = seite.locator('.wartung-stand');
  await w.waitFor();
  return w;
}

test('the maintenance part shows the due state, adds an entry and shows a refusal', { skip: ohneFake, timeout: 180000 }, async () => {
  const seite = await oeffnen('/?tab=locos');
  await vorbereiten(seite);
  let w = await lokWaehlen(seite, 'L1');
  await warten(async () => (await w.locator('.wa-faellig').textContent()).startsWith('Wartung fällig —'), { was: 'fällig' });
  assert.equal(await w.locator('.wa-faellig').textContent(),
               'Wartung fällig — Strecke 12,3 km von 10 km, Betriebszeit 40 h von 40 h.');
  assert.equal(await w.locator('.wa-leer').textContent(), 'Keine Einträge.');

  const tag = vorWoche();
  await w.locator('.wa-datum').fill(tag.wert);
  await w.locator('.wa-notiz').fill('Räder gereinigt');
  await w.locator('.wa-eintragen').click();
  await warten(async () => (await w.locator('.wa-eintraege li[data-eintrag]').count()) === 1, { was: 'Eintrag' });
  assert.equal(await w.locator('.wa-wann').textContent(), tag.text);
  assert.equal(await w.locator('.wa-was').textContent(), 'Räder gereinigt');
  assert.equal(await w.locator('.wa-hinweis').textContent(), 'Wartung eingetragen.');
  await seite.screenshot({ path: await artefaktPfad('lokwartung-de.png'), fullPage: true });

  // "Stand holen" says what it got.
  await w.locator('.wa-holen').click();
  await warten(async () => (await w.locator('.wa-hinweis').textContent()) === 'Stand geholt.', { was: 'Stand geholt' });
  // The form's boxes have names of their own: the intervals and the status.
  const titel = await seite.locator('.fz-formular legend').allTextContents();
  assert.equal(titel.filter(x => x === 'Wartungsabstände').length, 1, titel.join(', '));
  assert.equal(titel.filter(x => x === 'Wartungsstand').length, 1, titel.join(', '));
  assert.equal(titel.filter(x => x === 'Wartung').length, 0, titel.join(', '));

  w = await lokWaehlen(seite, 'L2');
  await warten(async () => (await w.locator('.wa-faellig').textContent()) === 'Keine Wartung fällig.', { was: 'nicht fällig' });
  await w.locator('.wa-eintragen').click();
  await warten(async () => (await w.locator('.wa-meldung').textContent()) !== '', { was: 'Ablehnung' });
  assert.equal(await w.locator('.wa-meldung').textContent(), 'Für diese Lok fehlt in der Lokdatenbank das Schreibrecht.');

  assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  await seite.reload();
  w = await lokWaehlen(seite, 'L2');
  await warten(async () => (await w.locator('legend').textContent()) === 'Maintenance status', { was: 'englisch' });
  await w.locator('.wa-eintragen').click();
  await warten(async () => (await w.locator('.wa-meldung').textContent()) !== '', { was: 'Ablehnung englisch' });
  assert.equal(await w.locator('.wa-meldung').textContent(),
               'You lack the right to write this locomotive in the vehicle database.');
  w = await lokWaehlen(seite, 'L1');
  await warten(async () => (await w.locator('.wa-faellig').textContent()).startsWith('Maintenance due —'), { was: 'due' });
  assert.equal(await w.locator('.wa-faellig').textContent(),
               'Maintenance due — distance 12.3 km of 10 km, running time 40 h of 40 h.');
  await seite.screenshot({ path: await artefaktPfad('lokwartung-en.png'), fullPage: true });
});
