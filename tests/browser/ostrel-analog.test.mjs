// The analog part of the Ostrel's device card, against the real program and the fake Ostrel
// station program on loopback: it shows the station's analog state from the device watch, and
// its switch turns the release off with the station's sentence.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mitProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { post, warten } from './browser.mjs';
import { Station, ohneOstrel } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

test('the card shows the analog state and switches the release', { skip: ohneOstrel, timeout: 90000 }, async t => {
  if (await fehlt(t, ['/api/ostrel/analog/freigabe', 'POST'])) return;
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
  const geraete = await oeffnen('/?tab=system&system=geraete');
  const karte = geraete.locator('.geraet-karte[data-id="ost"] [data-feld="analog"]');
  await warten(async () => (await karte.count()) === 1, { was: 'Analog-Teil' });
  assert.match(await karte.textContent(), /Analog-Stand noch nicht gelesen|Analog state not read yet/);
  assert.equal((await post(geraete, '/api/hardware/online', {}))[0], 200);

  const freigabe = karte.locator('[data-feld="analog-freigabe-text"]');
  await warten(async () => (await freigabe.count()) === 1 && /: an$/.test(await freigabe.textContent()),
               { zeit: 15000, was: 'Freigabe an' });
  const schalter = karte.locator('[data-feld="analog-freigabe"]');
  assert.equal(await schalter.isChecked(), true);
  await warten(async () => !(await schalter.isDisabled()), { was: 'Schalter bereit' });
  await schalter.uncheck();
  const meldung = karte.locator('[data-feld="analog-meldung"]');
  const satzAus = /ausgeschaltet und gespeichert|switched off and stored/;
  let zuletzt = '';
  await warten(async () => satzAus.test(zuletzt = await meldung.textContent()),
               { zeit: 15000, was: 'Meldung' }).catch(e => { throw new Error(`${e.message} (zuletzt: "${zuletzt}")`); });
  await warten(async () => /: aus$/.test(await freigabe.textContent()), { zeit: 15000, was: 'Freigabe aus' });

  // A new state redraws every card of the page: the sentence stays on the Ostrel's.
  const hinzu = await post(geraete, '/api/interfaces/add', { ip: '127.0.0.9', port: 21105, deviceId: 1, deviceName: 'Zweite' });
  assert.equal(hinzu[0], 200, hinzu[1]);
  await warten(async () => (await geraete.locator('.geraet-karte').count()) === 2, { was: 'zweite Karte' });
  assert.match(await meldung.textContent(), satzAus);
});
