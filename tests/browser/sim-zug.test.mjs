// The dry run's train commands on the operate page, against the real program on the project
// folder with train T in A: hidden in real operation, in a dry run T taken off and put on the
// virtual layout through the page (the virtual world's state read beside it), the route's
// refusal shown as its text; the labels in German and in English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiJson, betriebBereit, betriebOeffnen, meldungIst, mitLauf } from './betrieb-seite.mjs';
import { warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { ohneStation } from './station.mjs';

const lauf = mitLauf();

const simStand = async () => (await apiJson(lauf.prog, '/api/sim/state')).daten;
const knopf = (rahmen, art) => rahmen.locator(`#simaktionen [data-sim-aktion="${art}"]`);

test('dry run: the chosen train taken off and put on the virtual layout from the page, German and English',
     { skip: ohneStation, timeout: 150000 }, async () => {
  await lauf.starten();
  const { seite } = await betriebOeffnen(lauf.browser, lauf.prog);
  let rahmen = seite.frameLocator('#gleisrahmen');
  assert.equal(await rahmen.locator('#simaktionen').isHidden(), true, 'no dry run, no commands');

  const rein = await apiJson(lauf.prog, '/api/sim/enter', 'POST');
  assert.equal(rein.status, 200, rein.text);
  // The page learns of the changed world from the stream.
  await rahmen.locator('#simaktionen').waitFor({ state: 'visible', timeout: 15000 });
  assert.equal(await rahmen.locator('#simaktionen h4').textContent(), 'Trockenbetrieb: virtuelle Anlage');
  assert.deepEqual(await rahmen.locator('#simblock option').evaluateAll(o => o.map(x => x.value)), ['X', 'A', 'B', 'C', 'Y']);
  // The ends are named by where they lead, as in the placing dialog, once the page has the map.
  const nasen = () => rahmen.locator('#simnase option').allTextContents();
  await warten(async () => JSON.stringify(await nasen()) === JSON.stringify(['Richtung Gleisende', 'Richtung A']),
               { zeit: 10000, was: 'Enden nach Richtung benannt' })
    .catch(async e => { throw new Error(`${e.message}: ${await nasen()}`); });
  assert.equal(await rahmen.locator('#simnase').inputValue(), '1');
  await warten(async () => (await simStand()).trains?.T === 'A', { zeit: 15000, was: 'T virtuell in A' });

  // Off, then off once more: the second is the route's refusal, as its text.
  await knopf(rahmen, 'ab').click();
  await meldungIst(rahmen, 'Von der virtuellen Anlage genommen: T.', 'abgegleist', 'info');
  assert.equal((await simStand()).trains?.T, undefined);
  await knopf(rahmen, 'ab').click();
  await meldungIst(rahmen, 'T steht gar nicht auf der virtuellen Anlage', 'Absage', 'fehler');

  // On in C, nose towards end 0, front 20 cm into the block.
  await rahmen.locator('#simblock').selectOption('C');
  await rahmen.locator('#simnase').selectOption('0');
  await rahmen.locator('#simcm').fill('20');
  await knopf(rahmen, 'auf').click();
  await meldungIst(rahmen, 'Auf der virtuellen Anlage: T in C.', 'aufgegleist', 'info');
  const stand = await simStand();
  assert.equal(stand.trains?.T, 'C', JSON.stringify(stand));
  assert.ok((stand.vehicles || []).some(v => v.train === 'T'), JSON.stringify(stand));

  // English: the labels translated, the server's refusal shown as it came.
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  rahmen = await betriebBereit(seite, { verbunden: ['connected'] });
  await rahmen.locator('#simaktionen').waitFor({ state: 'visible', timeout: 15000 });
  assert.equal(await rahmen.locator('#simaktionen h4').textContent(), 'Dry run: virtual layout');
  assert.deepEqual(await knopf(rahmen, 'auf').allTextContents(), ['Put on']);
  await warten(async () => JSON.stringify(await nasen()) === JSON.stringify(['Towards the end of the track', 'Towards A']),
               { zeit: 10000, was: 'ends named in English' })
    .catch(async e => { throw new Error(`${e.message}: ${await nasen()}`); });
  await knopf(rahmen, 'ab').click();
  await meldungIst(rahmen, 'Taken off the virtual layout: T.', 'off in English', 'info');
  await knopf(rahmen, 'ab').click();
  await meldungIst(rahmen, 'T steht gar nicht auf der virtuellen Anlage', 'refusal in English', 'fehler');

  // A route booked in the dry run is drawn.
  const gebucht = () => rahmen.locator('#routen').getAttribute('data-gebucht').catch(() => '');
  const buchung = await apiJson(lauf.prog, '/api/follower/book?train=T&to=B', 'POST');
  assert.equal(buchung.status, 200, buchung.text);
  assert.equal(buchung.daten.booked, true, buchung.text);
  await warten(async () => ((await gebucht()) || '').includes('B'), { zeit: 10000, was: 'Fahrstraße im Trockenbetrieb gezeichnet' });

  // Leaving hides the commands again, and what the dry run drew and said goes with it.
  const raus = await apiJson(lauf.prog, '/api/sim/leave', 'POST');
  assert.equal(raus.status, 200, raus.text);
  await rahmen.locator('#simaktionen').waitFor({ state: 'hidden', timeout: 15000 });
  await warten(async () => !(await gebucht()) && await rahmen.locator('#betriebsmeldung').isHidden(),
               { zeit: 10000, was: 'nichts vom Trockenbetrieb mehr' })
    .catch(async e => { throw new Error(`${e.message}: "${await gebucht()}" / "${await rahmen.locator('#betriebsmeldung').textContent()}"`); });
});
