// A waiting reason leaves every place it is shown once the server drops it: train T waits in
// automatic operation at Nord (A), standing on stop; switched to manual, booked to C and sent off,
// neither the trains window, nor the side panel's state line, nor the label at the train, nor the
// top bar keeps the reason, for the whole run. Against the real program and the fake Z21.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { warten } from './browser.mjs';
import { ohneStation } from './station.mjs';
import { apiJson, betriebOeffnen, melderBereit, meldungIst, mitLauf, zugProjekt } from './betrieb-seite.mjs';

const NORD_STOP = { stations: [{ id: 'nord', name: 'Nord', blocks: ['A'], mode: 'stop' }, { id: 'sued', name: 'Süd', blocks: ['C'] }] };
const lauf = mitLauf((host, o) => zugProjekt(host, { ...o, mehr: NORD_STOP }));

test('a reason the server dropped leaves the trains window, the side panel, the train label and the top bar',
     { skip: ohneStation, timeout: 180000 }, async () => {
  await lauf.starten();
  const { prog } = lauf;
  assert.equal((await apiJson(prog, '/api/hardware/online', 'POST')).status, 200);
  const { seite, rahmen } = await betriebOeffnen(lauf.browser, prog);
  const zuege = await lauf.browser.kontext.newPage();
  await zuege.goto(prog.url + '/?panel=zuege');
  const schild = zuege.locator('.zuege-zug[data-zug="T"] .zuege-schild');
  await schild.waitFor({ state: 'attached', timeout: 15000 });

  const auto = await apiJson(prog, '/api/train/auto', 'POST', { trainId: 'T', on: true, depart: true, mode: 'auto' });
  assert.equal(auto.status, 200, auto.text);
  const grund = 'Bahnhof „Nord“ steht auf Stop — Abfahrt gehalten';
  const stand = rahmen.locator('#zugstand');
  await warten(async () => (await schild.textContent()) === grund, { zeit: 30000, was: 'Grund im Zügefenster' });
  await warten(async () => (await stand.textContent()).includes('wartet: ' + grund), { zeit: 10000, was: 'Grund im Seitenfeld' });

  // Everywhere the page shows a reason of T: none may still name Nord's stop.
  const orte = async () => ({
    zuege: await schild.textContent(),
    seitenfeld: await stand.textContent(),
    schildAmZug: await rahmen.locator('.zug[data-zug="T"] .zugwarten').allTextContents(),
    alarmAmZug: await rahmen.locator('.zug[data-zug="T"]').getAttribute('data-alarm'),
    kopf: await seite.locator('#kopf-meldung').textContent(),
  });
  const alt = o => [o.zuege, o.seitenfeld, o.kopf, o.alarmAmZug || '', ...o.schildAmZug].some(t => t.includes('Nord'));

  const manuell = await apiJson(prog, '/api/train/auto', 'POST', { trainId: 'T', on: false, depart: false, mode: 'manuell' });
  assert.equal(manuell.status, 200, manuell.text);
  let zuletzt = null;
  await warten(async () => !alt(zuletzt = await orte()), { zeit: 10000, was: 'Grund überall weg' })
    .catch(e => { throw new Error(`${e.message}: ${JSON.stringify(zuletzt)}`); });
  assert.match(zuletzt.seitenfeld, /^Modus: manuell/);

  // Booked and sent off by hand: for the whole run to C no place brings the reason back.
  await melderBereit(prog);
  const gebucht = await apiJson(prog, '/api/follower/book?train=T&to=C', 'POST');
  assert.equal(gebucht.status, 200, gebucht.text);
  await rahmen.locator('[data-betrieb="los"]').click();
  await meldungIst(rahmen, 'Fährt.', 'fährt');
  await warten(async () => {
    zuletzt = await orte();
    assert.ok(!alt(zuletzt), `ein Ort zeigt den alten Grund: ${JSON.stringify(zuletzt)}`);
    const routen = (await apiJson(prog, '/api/follower/routes')).daten;
    assert.equal(routen.auto?.T?.wait ?? '', '');
    return (routen.routes || []).length === 0 && (await apiJson(prog, '/api/state')).daten.project.trains[0].placement?.blockId === 'C';
  }, { zeit: 90000, was: 'T in C angekommen' });
});
