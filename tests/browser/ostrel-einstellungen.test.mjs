// The Ostrel settings dialog on the station's device card, against the real program and the
// fake Ostrel station program on loopback: it shows what the station reads, and applying a new
// standard protocol writes all eight settings, twice, as the station needs for a new one.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mitProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { post, warten } from './browser.mjs';
import { Station, ohneOstrel } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

test('the settings dialog reads the station and applies all eight settings', { skip: ohneOstrel, timeout: 90000 }, async t => {
  if (await fehlt(t, ['/api/ostrel/config', 'GET'], ['/api/ostrel/apply', 'POST'])) return;
  station = new Station('ostrel');
  await station.start();
  const seite = await oeffnen();
  const [host, port] = station.host.split(':');
  const projekt = {
    project: { name: 'Ostrel' },
    interfaces: [{ id: 'ost', name: 'Ostrel', deviceId: 3, host, port: Number(port), transport: 'udp',
                   enabled: true, capabilities: ['drive'], standardFor: ['drive'] }],
  };
  const gespeichert = await post(seite, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert[0], 200, gespeichert[1]);
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
  const geraete = await oeffnen('/?tab=system&system=geraete');

  const knopf = geraete.locator('.geraet-karte[data-id="ost"] [data-aktion="ostrel-einstellungen"]');
  await knopf.click();
  const dlg = geraete.locator('[data-dialog="ostrel-einstellungen"]');
  await warten(async () => (await dlg.locator('[data-feld="defaultProtocol"]').count()) === 1, { was: 'Dialog' });
  assert.equal(await dlg.locator('[data-feld="defaultProtocol"]').inputValue(), '1');
  assert.equal(await dlg.locator('[data-feld="dcc"]').isChecked(), true);
  assert.equal(await dlg.locator('[data-feld="accOffset"]').isChecked(), false);

  await dlg.locator('[data-feld="defaultProtocol"]').selectOption('2');
  await dlg.locator('button.haupt').click();
  await warten(async () => (await dlg.count()) === 0, { zeit: 10000, was: 'Dialog geschlossen' });
  await warten(async () => station.empfangen('99 00 00 00 02 00 07') >= 2, { zeit: 10000, was: 'zwei Schreibvorgänge' });

  // Opened again it shows what the station has now; the same again writes nothing.
  await knopf.click();
  await warten(async () => (await dlg.locator('[data-feld="defaultProtocol"]').count()) === 1, { was: 'Dialog wieder' });
  assert.equal(await dlg.locator('[data-feld="defaultProtocol"]').inputValue(), '2');
  await dlg.locator('button.haupt').click();
  await warten(async () => /Unverändert|Unchanged/.test(await dlg.locator('.dialog-meldung').textContent()),
               { zeit: 10000, was: 'unverändert' });
  assert.equal(station.empfangen('99 00 00 00 02 00 07'), 2);
});
