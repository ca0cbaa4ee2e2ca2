// The CV panel against the real program and the fake Z21 station program with a decoder on its
// programming track: a read, the refusal while a locomotive runs with ALL HALT and the repeated
// read, and the panel's own sentence for a NACK in English.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { prog, mitProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { Station, ohneStation } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

async function panelOeffnen(seite) {
  await seite.goto(prog.url + '/?panel=cvprog');
  await seite.locator('.cvprog .cv-lesen').waitFor();
  await warten(async () => (await seite.locator('.cv-itf option').count()) >= 1, { was: 'Zentralen im Panel' });
}

test('the CV panel reads the programming track, stops running locomotives on request and speaks English', { skip: ohneStation, timeout: 120000 }, async t => {
  if (await fehlt(t, ['/api/loco/cv/read', 'POST'])) return;
  station = new Station();
  await station.start(['--prog', '1=3,29=6']);
  const haupt = await oeffnen();
  const projekt = {
    project: { name: 'CV' },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: station.host, enabled: true, capabilities: ['drive', 'switch'] }],
    locos: [{ id: 'l3', name: 'Lok 3', address: 3, protocol: 'dcc', speedSteps: 128 }],
  };
  const gespeichert = await post(haupt, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert[0], 200, gespeichert[1]);
  assert.equal((await post(haupt, '/api/hardware/online', {}))[0], 200);
  await warten(async () => (await haupt.evaluate(async () => (await fetch('/api/live')).text())).includes('"status":"online"'),
    { zeit: 10000, was: 'Z21 online' });

  const seite = await haupt.context().newPage();
  await panelOeffnen(seite);
  assert.equal(await seite.locator('#panel-name').textContent(), 'Programmiergleis');
  assert.equal(await seite.locator('.cv-weg').inputValue(), 'progtrack');
  // A Z21 programs by itself: its two roads, named by what they are, and no Prograv.
  assert.deepEqual(await seite.locator('.cv-weg option').allTextContents(),
                   ['Programmiergleis der Zentrale', 'Hauptgleis (POM) über die Zentrale']);
  assert.equal(await seite.locator('.cv-itf option:checked').textContent(), 'Z21');
  await seite.locator('.cv-nummer').fill('1');
  await seite.locator('.cv-lesen').click();
  const ergebnis = seite.locator('.cv-ergebnis');
  await warten(async () => (await ergebnis.textContent()) === 'CV 1 = 3 · bestätigt', { was: 'CV 1 gelesen' });
  assert.equal(await seite.locator('.cv-lesungen').textContent(), 'Lesungen: 3');
  await seite.screenshot({ path: await artefaktPfad('cvprog.png') });

  // A locomotive drives: the panel names it, asks, switches ALL HALT and reads again. The
  // station's power comes back after the programming session first (with it off, nothing runs).
  await warten(async () => (await seite.evaluate(async () => (await fetch('/api/live')).text())).includes('"trackPower":{"z":true}'),
    { was: 'Fahrstrom nach der Programmiersitzung wieder an' });
  const faehrt = await post(seite, '/api/loco/speed', { interfaceId: 'z', address: 3, protocol: 'dcc', speedSteps: 128, speed: 12, direction: 'forward' });
  assert.equal(faehrt[0], 200, faehrt[1]);
  await warten(async () => {
    const live = await seite.evaluate(async () => (await fetch('/api/live')).text());
    return live.includes('"address":3,"speed":12');
  }, { was: 'Lok 3 fährt' });
  await seite.locator('.cv-nummer').fill('29');
  await seite.locator('.cv-lesen').click();
  const frage = seite.locator('.dialog[data-dialog="cv-anhalten"]');
  await frage.waitFor();
  assert.match(await frage.textContent(), /Lok 3 \(Adresse 3\)/);
  await seite.screenshot({ path: await artefaktPfad('cvprog-frage.png') });
  await frage.locator('button.haupt').click();
  await warten(async () => (await ergebnis.textContent()) === 'CV 29 = 6 · bestätigt', { was: 'CV 29 nach ALLE HALT gelesen' });
  const staat = await seite.evaluate(async () => (await fetch('/api/live')).json());
  assert.equal(staat.allHalt, 'fast');

  // In English a NACK shows the panel's own sentence.
  assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  station.befehl('cv nack');
  const englisch = await haupt.context().newPage();
  await panelOeffnen(englisch);
  assert.equal(await englisch.locator('.cv-lesen').textContent(), 'Read');
  await englisch.locator('.cv-lesen').click();
  await warten(async () => (await englisch.locator('.cv-meldung').textContent()) ===
    'The decoder did not acknowledge — is the locomotive on the track properly?', { was: 'englischer NACK-Satz' });
  assert.equal(await englisch.locator('.cv-ergebnis').textContent(), '');
  await englisch.screenshot({ path: await artefaktPfad('cvprog-en.png') });
});

// A station that is switched on in the project but does not answer is named by the user's
// name on every road to it, not reported as missing.
test('a station that does not answer is named as unreachable, in German and English', { timeout: 90000 }, async t => {
  if (await fehlt(t, ['/api/loco/cv/read', 'POST'], ['/api/turnout/switch', 'POST'])) return;
  const haupt = await oeffnen();
  assert.equal((await post(haupt, '/api/ui/sprache', { sprache: 'de' }))[0], 200);
  const projekt = {
    project: { name: 'Stumm' },
    // Nothing listens on the discard port: the station is never reached.
    interfaces: [{ id: 'z', name: 'Z21 Bahnhof', deviceId: 122, host: '127.0.0.1', port: 9, enabled: true,
                   capabilities: ['drive', 'switch'] }],
  };
  const gespeichert = await post(haupt, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert[0], 200, gespeichert[1]);
  assert.equal((await post(haupt, '/api/hardware/online', {}))[0], 200);

  const seite = await haupt.context().newPage();
  await panelOeffnen(seite);
  assert.equal(await seite.locator('.cv-itf option:checked').textContent(), 'Z21 Bahnhof');
  await seite.locator('.cv-nummer').fill('1');
  await seite.locator('.cv-lesen').click();
  await warten(async () => (await seite.locator('.cv-meldung').textContent()) === 'Z21 Bahnhof ist nicht erreichbar.',
    { was: 'Zentrale benannt' });
  assert.deepEqual(await post(seite, '/api/turnout/switch', { address: 1, state: 'straight' }),
                   [400, 'Z21 Bahnhof ist nicht erreichbar.\n']);

  assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  const englisch = await haupt.context().newPage();
  await panelOeffnen(englisch);
  await englisch.locator('.cv-nummer').fill('1');
  await englisch.locator('.cv-lesen').click();
  await warten(async () => (await englisch.locator('.cv-meldung').textContent()) === 'Z21 Bahnhof cannot be reached.',
    { was: 'Zentrale auf Englisch benannt' });
  // ALL HALT reaches no station either and says which.
  assert.deepEqual(await post(seite, '/api/operate/allhalt', {}), [400, 'Z21 Bahnhof ist nicht erreichbar.\n']);
});
