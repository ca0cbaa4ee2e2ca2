// A walk through the running program in English as a user makes it, by clicks from the start
// page: the language chosen on its system page, the dry run started on the interfaces card, then
// every view (the track page in both modes), every system section and every window of the "⋯"
// menu, each read for text that is still German, and read again after what a user does there
// (placing and booking, driving, switching, automatic operation, a calibration run, the plan
// check). The program's own names (its virtual devices, its stand-in names) count as its words;
// only the names the test gave stay as they are.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { warten } from './browser.mjs';
import { planSetzen } from './gleisbild.mjs';
import { anfrage } from './seiten.mjs';
import { DEUTSCH, PROBEPLAN, alleTexte, deutschReste } from './deutschreste.mjs';

// Routes are booked as in the delivered build.
mitProgramm({ DRAVO_DISPATCHER: '1' });

const SYSTEM = ['projekt', 'geraete', 'betrieb', 'gleisbild', 'raumlicht', 'zeit', 'sprache', 'diagnose',
                'aussehen', 'zugriff', 'konto', 'support', 'update', 'ueber'];
const FENSTER = ['throttle', 'zuege', 'zubehoer', 'cvprog', 'melder', 'booster', 'logbuch', 'eich', 'planpruefung'];

// Beyond the words English never uses, the stems of the railway's German words, as the
// program's stand-in names and messages carry them ("Weiche 12", "Gleisbild", "Zentrale").
const WORTE = new RegExp(DEUTSCH.source + '|\\b(Weiche|Zentrale|Gleis|Lok|Zug|Fahr|Melder|Anlage|Schalt|Strom|' +
  'Rückmelder|Stellwerk|Fehler|Verbindung|Einstellung|Gerät)\\w*|\\d+,\\d+ (km|cm|m|mm|s|V|A)\\b');

// The German left once the page has filled in from its answers: what is found counts when it
// has stayed the same for a while (the event stream never goes idle, a running calibration
// changes its figures).
async function reste(seite) {
  let stand = null;
  let seit = 0;
  return warten(async () => {
    // A file's path is where it lies on disk, not a text of the page.
    const jetzt = deutschReste((await alleTexte(seite)).map(x => x.replace(/\/\S+(?: \(Simulation\))?/g, ' ')), WORTE);
    const schluessel = JSON.stringify(jetzt);
    if (schluessel !== stand) {
      stand = schluessel;
      seit = Date.now();
      return false;
    }
    return Date.now() - seit >= 700 && jetzt;
  }, { was: 'Seite ruhig' });
}

test('English by clicks: every view, system section and window of the dry run', { skip: ohneProgramm, timeout: 120000 }, async () => {
  const seite = await oeffnen('/');
  const projekt = {
    project: { name: 'Sprachprobe' },
    locos: [{ id: 'l3', name: 'BR 212', address: 3, protocol: 'dcc', speedSteps: 128, lengthCm: 20 }],
    trains: [{ id: 'T', name: 'BR 212', lenCm: 20, locos: [{ id: 'l3' }], wagons: [] }],
  };
  const gespeichert = await anfrage(seite, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert.status, 200, gespeichert.text);
  await planSetzen(PROBEPLAN);
  await seite.reload();

  const nav = tab => seite.locator(`#nav [data-tab="${tab}"]`);
  const system = async bereich => {
    await nav('system').click();
    await seite.locator(`[data-geh-system="${bereich}"]`).click();
    await seite.locator(`[data-systemseite="${bereich}"]`).waitFor();
  };
  await system('sprache');
  await seite.locator('input[name="sprache"][value="en"]').check();
  await warten(async () => (await seite.locator('#verbindung-label').textContent()) === 'connected', { was: 'connected' });
  await system('geraete');
  await seite.locator('[data-aktion="sim-starten"]').click();
  await warten(async () => await seite.locator('#sim-knopf').isVisible(), { zeit: 20000, was: 'Sim in der Kopfleiste' });
  await warten(async () => await seite.locator('.geraet-karte[data-id^="if_sim_"]').count() >= 2, { was: 'virtuelle Geräte' });

  const gefunden = {};
  const lesen = async (wo, s = seite) => {
    const r = await reste(s);
    if (r.length) gefunden[wo] = r;
  };
  for (const bereich of SYSTEM) {
    await system(bereich);
    await lesen('system ' + bereich);
  }
  await nav('locos').click();
  await seite.locator('[data-ansicht="locos"]').waitFor();
  await lesen('locos');
  await nav('automation').click();
  await seite.locator('[data-ansicht="automation"]').waitFor();
  await lesen('automation');

  await nav('track').click();
  const rahmen = seite.frameLocator('#gleisrahmen');
  await rahmen.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  await lesen('track edit');
  await seite.locator('.umschalter [data-modus="operate"]').click();
  await rahmen.locator('body[data-modus="operate"][data-bereit="true"]').waitFor({ timeout: 20000 });
  await lesen('track operate');
  // The server's answers in operate mode: placing the train, asking for a route towards the
  // buffer behind it, switching the turnout.
  const meldung = rahmen.locator('#betriebsmeldung');
  const neueMeldung = async (klick, wo) => {
    const vorher = await meldung.textContent();
    await klick();
    await warten(async () => (await meldung.textContent()) !== vorher, { was: 'Meldung: ' + wo });
    await lesen(wo);
  };
  await rahmen.locator('[data-modus="platz"]').click();
  await rahmen.locator('[data-obj="insts:2"] .linie').first().click({ force: true });
  await neueMeldung(() => rahmen.locator('#endewahl [data-ende="0"]').click(), 'track placed');
  await rahmen.locator('[data-modus="buchen"]').click();
  await neueMeldung(() => rahmen.locator('[data-obj="insts:4"] .linie').first().click({ force: true }), 'track booked');
  await neueMeldung(() => rahmen.locator('[data-obj="insts:3"] .linie').first().click({ force: true }), 'track turnout');

  for (const panel of FENSTER) {
    await seite.locator('#kopf-mehr-knopf').click();
    const [fenster] = await Promise.all([seite.context().waitForEvent('page'),
                                         seite.locator(`#kopf-fenster [data-fenster="${panel}"]`).click()]);
    await warten(async () => (await fenster.locator('#panel-name').textContent().catch(() => '')) !== '', { was: 'Fenster ' + panel });
    await lesen('window ' + panel, fenster);
    if (panel === 'throttle') {
      // Driving the locomotive of the dry run: what the throttle answers.
      await fenster.locator('.fp-regler').evaluate(r => {
        r.value = '20';
        r.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await warten(async () => (await fenster.locator('.fp-stufe').textContent()) === '20' ||
                               await fenster.locator('.fp-meldung').isVisible(), { was: 'Fahrpult antwortet' });
      await lesen('window throttle driving', fenster);
    }
    if (panel === 'zuege') {
      // The train into automatic operation, and what its row says then.
      const zeile = fenster.locator('.zuege-zug[data-zug="T"]');
      const modus = zeile.locator('.zuege-modus');
      const werte = await modus.locator('option').evaluateAll(os => os.map(o => o.value));
      await modus.selectOption(werte[1]);
      await warten(async () => !(await modus.isDisabled()), { was: 'Modus gesetzt' });
      await lesen('window zuege mode', fenster);
    }
    if (panel === 'planpruefung') {
      // Checking the plan again: its findings.
      const knopf = fenster.locator('.pruefung-neu');
      await knopf.click();
      await warten(async () => !(await knopf.isDisabled()), { was: 'Prüfung fertig' });
      await lesen('window planpruefung again', fenster);
    }
    if (panel === 'zubehoer') {
      // Switching the turnout: the answer of the dry run's station.
      const meldung = fenster.locator('#zubehoer-meldung');
      const vorher = await meldung.textContent();
      await fenster.locator('button.zubehoer-kachel').first().click();
      await warten(async () => (await meldung.textContent()) !== vorher, { was: 'Zubehör antwortet' });
      await lesen('window zubehoer switched', fenster);
    }
    if (panel === 'eich') {
      // Starting a calibration run with the train where the walk placed it.
      const meldung = fenster.locator('.eich-meldung');
      const vorher = await meldung.textContent();
      await fenster.locator('.eich-starten').click();
      await warten(async () => (await meldung.textContent()) !== vorher, { was: 'Eichfahrt antwortet' });
      await lesen('window eich started', fenster);
    }
    await fenster.close();
  }
  // The automation page with the train in automatic operation.
  await nav('automation').click();
  await seite.locator('[data-ansicht="automation"]').waitFor();
  await lesen('automation, train automatic');
  assert.deepEqual(gefunden, {}, 'German left in English');
});
