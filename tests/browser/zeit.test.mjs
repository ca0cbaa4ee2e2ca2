// The page "Zeit & Uhr" against the real program and the fake Z21 station with its model clock:
// the system time refuses a setting, the model time chosen and set to 18:00 at tempo 4 reaches
// the station and the top bar's clock, and the page in English.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { browser, label, prog, mitProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { Station, ohneStation } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

const feld = (seite, name) => seite.locator(`[data-systemseite="zeit"] [data-feld="${name}"]`);

// A set message of the station's clock: hour, minute and factor as sent.
function gestellt(zeilen) {
  return zeilen.filter(z => z.startsWith('rx 0A 00 CC 00 24 2B ')).map(z => {
    const b = z.slice(3).split(' ').map(x => parseInt(x, 16));
    return { stunde: b[6] & 0x1f, minute: b[7], rate: b[8] };
  });
}

test('system time refuses a setting; model time set to 18:00 at tempo 4 reaches the station and the top bar', { skip: ohneStation, timeout: 120000 }, async t => {
  if (await fehlt(t, ['/api/modellzeit', 'GET'])) return;
  station = new Station();
  await station.start(['--uhr', '10:00']);
  const haupt = await oeffnen();
  const projekt = {
    project: { name: 'Uhr' },
    modelTime: { mode: 'browser', startTime: '08:00', factor: 1, running: true },
    interfaces: [{ id: 'z', name: 'Zentrale', deviceId: 122, host: station.host, enabled: true, capabilities: ['drive'] }],
  };
  const gespeichert = await post(haupt, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert[0], 200, gespeichert[1]);
  assert.equal((await post(haupt, '/api/hardware/online', {}))[0], 200);

  const seite = await oeffnen('/?tab=system&system=zeit');
  await warten(async () => (await feld(seite, 'stand').textContent()) === 'Es gilt die Systemzeit des Rechners.', { was: 'Systemzeit' });
  assert.equal(await feld(seite, 'modus').inputValue(), 'browser');
  assert.ok(await seite.locator('#modelluhr').isHidden());
  await warten(async () => (await seite.locator('.zeit-quellen tr[data-id="z"] [data-feld="online"]').textContent()) === 'online',
               { was: 'Zentrale online in der Liste' });
  await seite.locator('[data-aktion="zeit-stellen"]').click();
  await warten(async () => /^Es gilt die Systemzeit — sie lässt sich hier nicht stellen/.test(await feld(seite, 'zeit-meldung').textContent()),
               { was: 'Ablehnung unter der Systemzeit' });

  // Model time: the station's clock serves only on request, so the own clock leads and sets it.
  await feld(seite, 'modus').selectOption('model');
  await warten(async () => (await feld(seite, 'stand').textContent()) === 'Die eigene Uhr führt.', { was: 'eigene Uhr führt' });
  await feld(seite, 'zeit').fill('18:00');
  await feld(seite, 'tempo').fill('4');
  await feld(seite, 'laeuft').check();
  await seite.locator('[data-aktion="zeit-stellen"]').click();
  await warten(async () => gestellt(station.zeilen).some(g => g.stunde === 18 && g.minute === 0 && g.rate === 4),
               { was: 'Uhr der Station auf 18:00, Tempo 4' }).catch(e => {
    throw new Error(`${e.message}: ${JSON.stringify(gestellt(station.zeilen))}`);
  });
  // The top bar of another window follows the stream's anchor, running at tempo 4.
  const leiste = haupt.locator('#modelluhr');
  await warten(async () => /^18:0\d ×4$/.test((await leiste.textContent()) || '') && !(await leiste.isHidden()),
               { was: 'Modelluhr in der Kopfleiste' });
  const erst = await leiste.getAttribute('title');
  await warten(async () => (await leiste.getAttribute('title')) !== erst, { was: 'Modelluhr läuft' });
  await seite.screenshot({ path: await artefaktPfad('zeit-seite.png') });

  // In English the page and the refusal of a tempo out of range.
  assert.equal((await post(haupt, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  const englisch = await browser.kontext.newPage();
  await englisch.goto(prog.url + '/?tab=system&system=zeit');
  await warten(async () => (await label(englisch)) === 'connected', { was: 'connected' });
  await warten(async () => (await feld(englisch, 'stand').textContent()) === 'The own clock leads.', { was: 'English' });
  await feld(englisch, 'tempo').fill('1001');
  await englisch.locator('[data-aktion="zeit-stellen"]').click();
  await warten(async () => (await feld(englisch, 'zeit-meldung').textContent()) === 'The tempo must be between 0 and 1000.',
               { was: 'English refusal' });
  assert.equal((await post(haupt, '/api/ui/sprache', { sprache: 'de' }))[0], 200);
});
