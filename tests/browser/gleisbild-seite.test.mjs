// System → Gleisbild against the real program and the fake Z21 station program on loopback:
// the turnout settings stored in the plan, the basic-position button and its report.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { prog, mitProgramm, programmOeffnen as oeffnen, fehlt, projektMitPlan } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { Station, ohneStation } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

async function einstellungen() {
  const { trackPlan } = await (await fetch(`${prog.url}/api/trackplan`, { cache: 'no-store' })).json();
  return trackPlan.model.settings || {};
}

test('the turnout settings go into the plan and the basic-position button sets the layout', { skip: ohneStation, timeout: 90000 }, async t => {
  if (await fehlt(t, ['/api/weichen/grundstellung', 'POST'], ['/api/hardware/online', 'POST'])) return;
  station = new Station();
  await station.start();
  const haupt = await oeffnen();
  // W1 … W4 on the station, a hand turnout beside them.
  const insts = [1, 2, 3, 4].map(i => ({ id: i, type: 'turnout_right', px: 200 * i, py: 0, name: `W${i}`,
                                         swAddr: i, swInterfaceId: 'z', swProto: 'dcc' }));
  insts.push({ id: 5, type: 'turnout_left', px: 1000, py: 0, name: 'H1', handWeiche: true });
  const projekt = {
    project: { name: 'Grundstellung' },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: station.host, enabled: true,
                   capabilities: ['drive', 'switch'], standardFor: ['switch'] }],
    trackPlan: { model: { insts } },
  };
  const antwort = await projektMitPlan(haupt, projekt);
  assert.deepEqual(antwort.slice(0, 2), [200, 200], antwort[2]);

  await haupt.locator('#nav button[data-tab="system"]').click();
  await haupt.locator('[data-geh-system="gleisbild"]').click();
  const seite = haupt.locator('[data-systemseite="gleisbild"]');
  const verbinden = seite.locator('[data-einstellung="weichenBeimVerbinden"]');
  await warten(async () => (await verbinden.inputValue()) === 'letzte', { was: 'Voreinstellung' });
  await verbinden.selectOption('grund');
  await warten(async () => (await einstellungen()).weichenBeimVerbinden === 'grund', { was: 'grund im Plan' });
  await seite.locator('[data-einstellung="weichenRueckfall"]').check();
  await warten(async () => (await einstellungen()).weichenRueckfall === true, { was: 'Rückfall im Plan' });
  await seite.locator('[data-einstellung="weichenRueckfallS"]').fill('30');
  await seite.locator('[data-einstellung="weichenRueckfallS"]').press('Enter');
  await warten(async () => (await einstellungen()).weichenRueckfallS === 30, { was: '30 s im Plan' });

  const knopf = seite.locator('[data-aktion="grundstellung"]');
  const meldung = seite.locator('[data-feld="meldung"]');
  // Offline: the refusal as text.
  const aus = await haupt.evaluate(async () => (await fetch('/api/hardware/offline', { method: 'POST', body: '{}' })).status);
  assert.equal(aus, 200);
  await knopf.click();
  await warten(async () => (await meldung.textContent()) === 'Hardware ist offline. Bitte ein Interface online schalten.',
               { was: 'offline abgelehnt' });
  const online = await haupt.evaluate(async () => (await fetch('/api/hardware/online', { method: 'POST', body: '{}' })).json());
  assert.equal(online.online, 1, JSON.stringify(online));

  await knopf.click();
  await warten(async () => (await meldung.textContent()).startsWith('Grundstellung läuft: 4 Weichen, 1 Hand'), { was: 'Lauf begonnen' });
  // Four commands 250 ms apart: a second press meets the run still going.
  await knopf.click();
  await warten(async () => (await meldung.textContent()) === 'Die Grundstellung läuft schon — das Ergebnis steht gleich im Logbuch.',
               { was: 'zweiter Lauf abgelehnt' });

  // The run's report in the logbook panel.
  const panel = await haupt.context().newPage();
  await panel.goto(prog.url + '/?panel=logbuch');
  await panel.locator('.logbuch-msg', { hasText: 'Grundstellung: 4 gestellt, 0 übersprungen.' })
    .waitFor({ timeout: 20000 });
  await haupt.screenshot({ path: await artefaktPfad('gleisbild-seite.png') });
});
