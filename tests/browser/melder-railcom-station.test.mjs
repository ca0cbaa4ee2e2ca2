// RailCom from the fake S88 controller program through the real program into the sensor panel:
// an occupied channel that reads an address of no locomotive offers the take-over, and the
// take-over creates the locomotive, which the panel then names.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { prog, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { Station, ohneS88 } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

test('a RailCom address of the S88 controller becomes a locomotive', { skip: ohneS88, timeout: 120000 }, async () => {
  station = new Station('s88');
  await station.start();
  const [host, port] = station.host.split(':');
  const seite = await oeffnen('/?panel=melder');
  const projekt = {
    project: { name: 'RailCom' },
    interfaces: [{ id: 's88', name: 'Melderbox', deviceId: 10, host, port: Number(port), transport: 'tcp',
                   firmware: '6.2.1', enabled: true, capabilities: ['feedback'] }],
    locos: [],
  };
  assert.equal((await post(seite, '/api/project/save?force=1', projekt))[0], 200);
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
  await seite.reload();
  const zeile = seite.locator('.melder-rc[data-railcom="1234"]');
  // The controller's subscription comes with the program's stream: repeat until it shows.
  await warten(async () => {
    station.befehl('kontakt 5 3 1');
    station.befehl('railcom 5 3 1234 1');
    return (await zeile.count()) === 1;
  }, { zeit: 30000, was: 'RailCom 1234 im Melder-Fenster' });
  assert.match(await zeile.textContent(), /^RailCom 1234 auf Modul 5 Kanal 3/);
  await zeile.locator('.melder-rc-neu').click();
  await warten(async () => {
    const p = (await (await fetch(prog.url + '/api/state', { cache: 'no-store' })).json()).project;
    return (p.locos || []).some(l => l.address === 1234 && l.protocol === 'dcc');
  }, { was: 'Lok 1234 im Bestand' });
  await warten(async () => (await zeile.locator('.melder-rc-lok').count()) === 1, { was: 'Zeile nennt die Lok' });
  await seite.screenshot({ path: await artefaktPfad('melder-railcom-station.png') });
});
