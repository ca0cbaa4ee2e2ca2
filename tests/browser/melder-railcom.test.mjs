// The sensor panel's RailCom addresses in the real Chromium against the real program: an
// address of no locomotive offers the take-over, one of a locomotive names it, and the server's
// refusal (no occupied sensor reads it at the program) is shown as its text.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mitProgramm, programmOeffnen as oeffnen, ohneProgramm } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';

mitProgramm();

test('RailCom addresses in the sensor panel and the take-over refusal', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await oeffnen();
  await seite.evaluate(async () => {
    const { MelderPanel } = await import('/melder.js');
    const wurzel = document.createElement('div');
    wurzel.id = 'melder-probe';
    document.body.append(wurzel);
    const rueckrufe = [];
    const panel = new MelderPanel(wurzel, { abonniere: (_s, _e, f) => rueckrufe.push(f) });
    panel.liste = document.createElement('div');
    wurzel.append(panel.liste);
    panel.loks = [{ id: 'm', name: 'BR 218', protocol: 'mfx', address: 9, railcomAddress: 5 },
                  { id: 'mm', name: 'Köf', protocol: 'mm', address: 3 }];
    panel.abschnittAnlegen({ id: 's88', name: 'S88' });
    rueckrufe[0]({ feedback: { modules: [{ addr: 2 }], channels: [
      { module: 1, channel: 1, occupied: false, railCom: [4] },
      { module: 2, channel: 5, occupied: true, railCom: [3, 5] },
    ] } });
  });
  const zeilen = seite.locator('#melder-probe .melder-rc');
  assert.deepEqual(await zeilen.evaluateAll(z => z.map(e => e.dataset.railcom)), ['3', '5']);
  assert.match(await zeilen.nth(0).textContent(), /^RailCom 3 auf Modul 2 Kanal 5/);
  assert.equal(await zeilen.nth(0).locator('.melder-rc-neu').textContent(), 'In den Bestand übernehmen');
  assert.equal(await zeilen.nth(1).locator('.melder-rc-neu').count(), 0);
  assert.match(await zeilen.nth(1).textContent(), /gehört zu „BR 218“/);

  // The program's sensors read nothing: its refusal is shown as it is.
  await zeilen.nth(0).locator('.melder-rc-neu').click();
  const meldung = seite.locator('#melder-probe .melder-rc-meldung');
  await warten(async () => (await meldung.textContent()).startsWith('RailCom 3 wird gerade von keinem belegten Melder gelesen'),
               { was: 'die 409-Meldung' });
  assert.equal(await meldung.evaluate(e => e.classList.contains('melder-fehler')), true);
  await seite.locator('#melder-probe').screenshot({ path: await artefaktPfad('melder-railcom.png') });
});
