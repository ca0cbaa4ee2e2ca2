// Every window of the program is reached from the start page by clicks alone: through the top
// bar's "⋯" menu, and from the object it belongs to (a locomotive's form opens its CV window
// for that locomotive, a turnout of the plan its decoder card, a block the sensors window, the
// booster chip the booster monitor, a train the calibration run, the track page the accessory
// window, the diagnosis page the logbook). Against the real program with a fake Z21 and a fake
// Ostrel carrying a booster module.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mitProgramm, programmOeffnen as oeffnen, projektMitPlan } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { Station, ohneOstrel, ohneStation } from './station.mjs';
import { FIXTURE, anklicken, gezeichnet } from './gleisbild.mjs';

mitProgramm();

const stationen = [];
after(() => Promise.all(stationen.map(s => s.stop())));

// The window a click opens, once its title stands; the window is closed again by the caller.
async function fensterVon(seite, klick, titel) {
  const [fenster] = await Promise.all([seite.context().waitForEvent('page'), klick()]);
  await warten(async () => (await fenster.locator('#panel-name').textContent().catch(() => '')) === titel,
               { was: `Fenster „${titel}“` });
  return fenster;
}

test('from the start page every window opens by clicks, from the menu and from its object', { skip: ohneStation || ohneOstrel, timeout: 180000 }, async () => {
  const z21 = new Station();
  const ostrel = new Station('ostrel');
  stationen.push(z21, ostrel);
  await z21.start();
  await ostrel.start(['--modul', '5:3:Nord']);
  const seite = await oeffnen('/');
  const plan = structuredClone(FIXTURE);
  Object.assign(plan.insts.find(i => i.id === 2), { swInterfaceId: 'z', swAddr: 12 });
  const projekt = {
    project: { name: 'Türen' },
    interfaces: [{ id: 'z', name: 'Roco Z21', deviceId: 122, host: z21.host, enabled: true, capabilities: ['drive', 'switch'] },
                 ostrel.ostrelSchnittstelle()],
    locos: [{ id: 'l3', name: 'Lok 3', address: 3, protocol: 'dcc', speedSteps: 128 },
            { id: 'l7', name: 'Lok 7', address: 7, protocol: 'dcc', speedSteps: 128, interfaceId: 'z' }],
    trains: [{ id: 'T', name: 'Zug T', locos: [{ id: 'l7' }] }],
    trackPlan: { model: plan },
  };
  const [a, b, text] = await projektMitPlan(seite, projekt);
  assert.deepEqual([a, b], [200, 200], text);
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
  ostrel.befehl('booster 5 1 1');
  await seite.reload();
  await warten(async () => (await seite.locator('#verbindung-label').textContent()) === 'verbunden', { was: 'verbunden' });

  // The menu lists every window by its title.
  const menue = seite.locator('#kopf-mehr-knopf');
  const titel = { throttle: 'Fahrpult', zuege: 'Züge', zubehoer: 'Zubehör', cvprog: 'Programmiergleis', melder: 'Melder',
                  booster: 'Booster-Monitor', logbuch: 'Logbuch', eich: 'Eichfahrt', planpruefung: 'Gleisplan-Prüfung' };
  for (const [panel, name] of Object.entries(titel)) {
    await menue.click();
    const knopf = seite.locator(`#kopf-fenster [data-fenster="${panel}"]`);
    assert.equal(await knopf.textContent(), name);
    const fenster = await fensterVon(seite, () => knopf.click(), name);
    if (panel === 'cvprog') await fenster.screenshot({ path: await artefaktPfad('fenster-cvprog.png') });
    await fenster.close();
  }
  assert.equal(await seite.locator('#kopf-mehr-liste').isHidden(), true, 'the menu closes after its command');

  // The locomotive's form: its CV window, set for this locomotive and its own station.
  await seite.locator('#nav [data-tab="locos"]').click();
  await seite.locator('.fz-liste tr[data-id="l7"]').click();
  const cv = await fensterVon(seite, () => seite.locator('.fz-cv-fenster').click(), 'Programmiergleis');
  await warten(async () => (await cv.locator('.cv-lok').inputValue()) === 'l7', { was: 'Lok 7 gewählt' });
  assert.equal(await cv.locator('.cv-adresse').inputValue(), '7');
  assert.equal(await cv.locator('.cv-itf option:checked').textContent(), 'Roco Z21');
  // An Ostrel without a Prograv on its bus has only the main track with the RailCom answer.
  await cv.locator('.cv-itf').selectOption('ost');
  assert.deepEqual(await cv.locator('.cv-weg option').allTextContents(), ['Hauptgleis, Antwort über RailCom-Melder']);
  await cv.close();
  // A new locomotive proposes the first free address, not 3 again.
  await seite.locator('.fz-neu').click();
  await warten(async () => (await seite.locator('.fz-formular [data-feld="address"]').inputValue()) === '4', { was: 'freie Adresse 4' });

  // A train: the calibration run.
  await seite.locator('.fz-reiter [data-teil="trains"]').click();
  await seite.locator('.fz-liste tr[data-id="T"]').click();
  (await fensterVon(seite, () => seite.locator('.fz-eichfahrt').click(), 'Eichfahrt')).close();

  // The booster chip: the booster monitor.
  await seite.locator('#bus-booster-chip').waitFor({ timeout: 20000 });
  (await fensterVon(seite, () => seite.locator('#bus-booster-fenster').click(), 'Booster-Monitor')).close();

  // The track page: the accessory window, and from a turnout its decoder card.
  await seite.locator('#nav [data-tab="track"]').click();
  (await fensterVon(seite, () => seite.locator('#zubehoer-knopf').click(), 'Zubehör')).close();
  const rahmen = seite.frameLocator('#gleisrahmen');
  await rahmen.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  await gezeichnet(rahmen, 'insts', 2);
  await anklicken(rahmen, 'insts', 2, 0.15);
  await warten(async () => (await rahmen.locator('#inspektor h3').textContent()) === 'W1', { was: 'W1 gewählt' });
  const decoder = rahmen.locator('#inspektor [data-aktion="zubehoer-fenster"]');
  await decoder.waitFor();
  const zubehoer = await fensterVon(seite, () => decoder.click(), 'Zubehör');
  await warten(async () => (await zubehoer.locator('#zubehoer-cv-itf').inputValue()) === 'z', { was: 'Zentrale der Weiche' });
  assert.equal(await zubehoer.locator('#zubehoer-cv-adresse').inputValue(), '12');
  assert.equal(await zubehoer.locator('#zubehoer-cv-itf option:checked').textContent(), 'Roco Z21');
  await zubehoer.screenshot({ path: await artefaktPfad('fenster-zubehoer-weiche.png') });
  await zubehoer.close();

  // A block: the sensors window.
  await rahmen.locator('[data-obj="blocks:B1"] rect').click({ force: true });
  const melder = rahmen.locator('#inspektor [data-aktion="melder-fenster"]');
  await melder.waitFor();
  (await fensterVon(seite, () => melder.click(), 'Melder')).close();

  // The diagnosis page: the logbook.
  await seite.locator('#nav [data-tab="system"]').click();
  await seite.locator('[data-geh-system="diagnose"]').click();
  (await fensterVon(seite, () => seite.locator('#logbuch-knopf').click(), 'Logbuch')).close();
});
