// The editor's push buttons, uncouplers and light outputs: the inspector edits a direct push
// button's address, output and kind, an
// uncoupler's values and a house's light output with its switching times and random entries; the
// values are saved.
// Unreadable times are refused as text. German and English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm } from './umgebung.mjs';
import { warten } from './browser.mjs';
import { anklicken, gleisOeffnen, planHolen, planSetzen, revisionIst } from './gleisbild.mjs';
import { anfrage } from './seiten.mjs';

mitProgramm();

const PLAN = {
  insts: [{ id: 1, type: 'straight', px: 0, py: 0 }, { id: 7, type: 'uncoupler', px: 0, py: 70 }],
  buildings: [{ id: 'T1', kind: 'taster', modus: 'direkt', direkt: {}, px: 0, py: 150, name: 'Eins' },
              { id: 'H1', kind: 'haus', px: 140, py: 160, name: 'Haus 1' }],
  counters: { uid: 8 }, settings: { gauge: 'H0' },
};
const werkzeug = (rahmen, w) => rahmen.locator(`[data-werkzeug="${w}"]`);

test('the inspector edits a button, an uncoupler and a light with its times; saved; English', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const stand = await planSetzen(PLAN);
  const { seite, rahmen } = await gleisOeffnen();
  await revisionIst(rahmen, stand.revision);
  const feld = name => rahmen.locator(`#inspektor [data-feld="${name}"]`);
  const eingeben = async (name, wert) => { await feld(name).fill(wert); await feld(name).press('Enter'); };

  await anklicken(rahmen, 'buildings', 'T1');
  await eingeben('direkt.adresse', '12');
  await feld('direkt.ausgang').selectOption('rot');
  await feld('direkt.art').selectOption('schalter');

  await anklicken(rahmen, 'insts', 7);
  await eingeben('entkuppler.swAddr', '30');
  await eingeben('entkuppler.pulsMs', '400');

  await anklicken(rahmen, 'buildings', 'H1');
  await rahmen.locator('#inspektor [data-licht-neu]').click();
  await eingeben('addrs.0.id', 'a');
  await eingeben('addrs.0.addr', '20');
  await eingeben('addrs.0.sched', '18:30 abends');
  const fehler = rahmen.locator('#inspektor [data-fehler="addrs.0.sched"]');
  await fehler.waitFor({ state: 'visible', timeout: 5000 });
  assert.equal(await fehler.textContent(), 'Zeit „18:30 abends“ ist nicht lesbar (hh:mm an|aus Tage 0–6)');
  await eingeben('addrs.0.sched', '18:30 an 01234; 23:00 aus 0123456');
  // The random entries beside them.
  await eingeben('addrs.0.zufall', 'ab und zu');
  const zufallFehler = rahmen.locator('#inspektor [data-fehler="addrs.0.zufall"]');
  await zufallFehler.waitFor({ state: 'visible', timeout: 5000 });
  assert.equal(await zufallFehler.textContent(),
               'Zufallszeit „ab und zu“ ist nicht lesbar ([hh:mm–hh:mm] alle Minuten Tage 0–6)');
  await eingeben('addrs.0.zufall', '20:00–23:00 alle 15 0123456; alle 30 56');
  // Editing the fixed times again keeps the random entries.
  await eingeben('addrs.0.sched', '18:30 an 01234; 23:00 aus 0123456');
  await warten(async () => (await feld('addrs.0.zufall').inputValue()) === '20:00–23:00 alle 15 0123456; alle 30 56',
               { was: 'Zufallszeiten gezeigt' });

  const vorher = Number(await rahmen.locator('body').getAttribute('data-revision'));
  await werkzeug(rahmen, 'speichern').click();
  await revisionIst(rahmen, vorher + 1);
  const m = (await planHolen()).trackPlan.model;
  assert.deepEqual(m.buildings.find(b => b.id === 'T1').direkt, { adresse: 12, ausgang: 'rot', art: 'schalter' });
  assert.deepEqual(m.insts.find(i => i.id === 7).entkuppler, { swAddr: 30, pulsMs: 400 });
  const licht = m.buildings.find(b => b.id === 'H1').addrs[0];
  assert.equal(licht.addr, 20);
  assert.deepEqual(licht.sched, [{ time: '18:30', on: true, days: [0, 1, 2, 3, 4] },
                                 { time: '23:00', on: false, days: [0, 1, 2, 3, 4, 5, 6] },
                                 { random: true, from: '20:00', to: '23:00', freq: 15, days: [0, 1, 2, 3, 4, 5, 6] },
                                 { random: true, freq: 30, days: [5, 6] }]);

  // English: the inspector's words change.
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  const en = seite.frameLocator('#gleisrahmen');
  await en.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  await anklicken(en, 'buildings', 'H1');
  await warten(async () => (await en.locator('#inspektor [data-gruppe="Lichter"] legend').first().textContent()) === 'Lights',
               { was: 'English legend' });
  assert.equal(await en.locator('#inspektor [data-licht-neu]').textContent(), 'Add light');
});
