// Writing a train's placement directly from the operate page, against the real program with the
// fake Z21 station: while the program does not lead the trains (layout off), the head's place
// written for T in A reaches the project with the rest of its placement kept; once the layout is
// on and the program leads, the same write is refused with its sentence. German and English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiJson, betriebBereit, betriebOeffnen, meldungIst, mitLauf } from './betrieb-seite.mjs';
import { anfrage } from './seiten.mjs';
import { ohneStation } from './station.mjs';

const lauf = mitLauf();
const platz = async () => (await apiJson(lauf.prog, '/api/state')).daten.project.trains.find(z => z.id === 'T').placement;

test('the head\'s place written directly while the program does not lead; refused while it leads; English',
     { skip: ohneStation, timeout: 150000 }, async () => {
  await lauf.starten();
  const { seite, rahmen } = await betriebOeffnen(lauf.browser, lauf.prog);
  await rahmen.locator('#lagecm').waitFor();
  const vorher = await platz();
  assert.equal(vorher.blockId, 'A');

  await rahmen.locator('#lagecm').fill('-3');
  await rahmen.locator('[data-zug-aktion="lage"]').click();
  await meldungIst(rahmen, 'Die Lage im Block ist ungültig.', 'invalid', 'fehler');
  await rahmen.locator('#lagecm').fill('55.5');
  await rahmen.locator('[data-zug-aktion="lage"]').click();
  await meldungIst(rahmen, 'Lage geschrieben: Spitze bei 55.5 cm in A.', 'written', 'info');
  const nachher = await platz();
  assert.deepEqual([nachher.blockId, nachher.posCm, nachher.forwardEnd], ['A', 55.5, vorher.forwardEnd]);

  assert.equal((await apiJson(lauf.prog, '/api/hardware/online', 'POST')).status, 200);
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  const en = await betriebBereit(seite, { verbunden: ['connected'] });
  await en.locator('#lagecm').fill('20');
  await en.locator('[data-zug-aktion="lage"]').click();
  await meldungIst(en, 'The Sirdal is leading the trains itself — placing is locked then.', 'refused while leading', 'fehler');
  assert.equal((await platz()).posCm, 55.5);
  assert.equal(await en.locator('[data-zug-aktion="lage"]').textContent(), 'Write the position directly');
});
