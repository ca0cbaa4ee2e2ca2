// The CV part of the locomotive form against the real program and the fake Z21 station program
// with a decoder on its programming track: the comparison shows the differences, the warnings
// and the decoder's label, and the chosen fields are taken over; the label also in English. An
// ESU decoder's model comes from its RailCom page behind CV 31/32.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { prog, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { Station, ohneStation } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

// The fake station with a decoder on its programming track (its arguments), a project with the
// one locomotive at that station, and the layout switched on: the locomotives page.
async function aufbauen(argumente, name, lokomotive) {
  await station?.stop();
  station = new Station();
  await station.start(argumente);
  const haupt = await oeffnen('/?tab=locos');
  const projekt = {
    project: { name },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: station.host, enabled: true,
                   capabilities: ['drive', 'switch'], standardFor: ['drive'] }],
    locos: [lokomotive],
  };
  assert.equal((await post(haupt, '/api/project/save?force=1', projekt))[0], 200);
  assert.equal((await post(haupt, '/api/hardware/online', {}))[0], 200);
  await warten(async () => (await haupt.evaluate(async () => (await fetch('/api/live')).text())).includes('"status":"online"'),
    { zeit: 10000, was: 'Z21 online' });
  return haupt;
}

async function lok(id) {
  const p = (await (await fetch(prog.url + '/api/state', { cache: 'no-store' })).json()).project;
  return p.locos.find(l => l.id === id);
}

test('the locomotive form compares with the decoder and takes chosen fields over', { skip: ohneStation, timeout: 180000 }, async () => {
  // A Zimo MX645 at address 5 with RailCom on and 28 steps, 4 s acceleration.
  const haupt = await aufbauen(['--prog', '1=5,3=4,7=40,8=145,28=3,29=10,65=3,250=221'], 'CV-Abgleich',
                               { id: 'L5', name: 'BR 80', address: 3, protocol: 'dcc', speedSteps: 128, railcom: 'normal' });
  await haupt.reload();

  const vergleichen = async seite => {
    await seite.locator('.fz-liste tr[data-id="L5"]').click();
    await seite.locator('.fz-formular [data-id="L5"]').waitFor();
    await seite.locator('.fz-cv-vergleichen').click();
    await warten(async () => !(await seite.locator('.fz-cv-decoder').isHidden()), { zeit: 90000, was: 'Vergleich fertig' });
  };
  await vergleichen(haupt);
  assert.equal(await haupt.locator('.fz-cv-decoder').textContent(), 'Decoder: Zimo MX645');
  const felder = await haupt.locator('.fz-cv-abweichungen li').evaluateAll(l => l.map(e => e.dataset.feld));
  assert.deepEqual(felder, ['address', 'accelS', 'decoder']);
  assert.match(await haupt.locator('.fz-cv-abweichungen li[data-feld="address"]').textContent(), /^\s*Adresse: Lok: 3 · Decoder: 5$/);
  // The form's label with its unit, not the field's key.
  assert.match(await haupt.locator('.fz-cv-abweichungen li[data-feld="accelS"]').textContent(), /^\s*Anfahrverzögerung CV 3 \(s\): Lok: /);
  await haupt.screenshot({ path: await artefaktPfad('fahrzeuge-cv.png') });

  // Only the address and the label: the ramp stays the record's.
  await haupt.locator('.fz-cv-abweichungen li[data-feld="accelS"] input').uncheck();
  await haupt.locator('.fz-cv-uebernehmen').click();
  await warten(async () => (await haupt.locator('.fz-meldung').textContent()) === 'Übernommen: Adresse, Decoder', { was: 'übernommen' });
  await warten(async () => (await haupt.locator('.fz-formular [data-feld="address"]').inputValue()) === '5', { was: 'Adresse im Formular' });
  const l = await lok('L5');
  assert.equal(l.address, 5);
  assert.equal(l.decoder, 'Zimo MX645');
  assert.equal(l.accelS ?? 0, 0);

  // In English the label is the same, the part speaks English.
  assert.equal((await post(haupt, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  const englisch = await haupt.context().newPage();
  await englisch.goto(prog.url + '/?tab=locos');
  await vergleichen(englisch);
  assert.equal(await englisch.locator('.fz-cv-vergleichen').textContent(), 'Compare with locomotive');
  assert.equal(await englisch.locator('.fz-cv-decoder').textContent(), 'Decoder: Zimo MX645');
  await englisch.screenshot({ path: await artefaktPfad('fahrzeuge-cv-en.png') });
});

test('an ESU decoder shows its model from the RailCom page, the pointers put back', { skip: ohneStation, timeout: 180000 }, async () => {
  // An ESU decoder (CV 8 = 151, CV 7 = 255) whose product id lies on the page 0/255.
  const haupt = await aufbauen(['--prog', '1=3,7=255,8=151,29=6,31=16,32=1', '--seite', '0/255:261=247,262=0,263=0,264=2'],
                               'ESU-Seite', { id: 'E3', name: 'V 100', address: 3, protocol: 'dcc', speedSteps: 28 });
  await haupt.reload();
  await haupt.locator('.fz-liste tr[data-id="E3"]').click();
  await haupt.locator('.fz-cv-vergleichen').click();
  await warten(async () => !(await haupt.locator('.fz-cv-decoder').isHidden()), { zeit: 90000, was: 'Vergleich fertig' });
  assert.equal(await haupt.locator('.fz-cv-decoder').textContent(), 'Decoder: ESU LokSound 5');
  // The pointers were set to the page and written back, in that order (the station's log lags).
  const schreiben = () => station.zeilen.filter(z => /^rx \S+ \S+ \S+ \S+ 24 12 00 1[ef] /i.test(z))
    .map(z => z.split(' ').slice(8, 10).join(' ').toLowerCase());
  await warten(async () => schreiben().length >= 4, { was: 'Zeiger zurückgeschrieben' });
  assert.deepEqual(schreiben(), ['1e 00', '1f ff', '1e 10', '1f 01']);
});

// A station that went away after the layout was switched on: nothing that was not read is
// offered, and the part says the station is not reachable; in English too.
test('with the station unreachable the comparison offers nothing and says why', { skip: ohneStation, timeout: 180000 }, async () => {
  const haupt = await aufbauen(['--prog', '1=5,29=10'], 'CV-weg',
                               { id: 'L5', name: 'BR 80', address: 3, protocol: 'dcc', speedSteps: 128, railcom: 'normal' });
  await station.stop();
  const pruefen = async (seite, muster) => {
    await seite.reload();
    await seite.locator('.fz-liste tr[data-id="L5"]').click();
    await seite.locator('.fz-cv-vergleichen').click();
    await warten(async () => muster.test(await seite.locator('.fz-cv-stand').textContent()), { zeit: 60000, was: 'Vergleich abgebrochen' });
    assert.equal(await seite.locator('.fz-cv-abweichungen li').count(), 0);
    assert.equal(await seite.locator('.fz-cv-hinweise li').count(), 0);
    assert.ok(await seite.locator('.fz-cv-uebernehmen').isHidden());
  };
  await pruefen(haupt, /^Die Zentrale ist nicht erreichbar — nichts verglichen: \S/);
  await haupt.setViewportSize({ width: 390, height: 800 });
  await haupt.locator('.fz-cv').screenshot({ path: await artefaktPfad('fahrzeuge-cv-weg-390.png') });
  assert.equal((await post(haupt, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  await pruefen(haupt, /^The command station cannot be reached — nothing compared: \S/);
  assert.equal((await post(haupt, '/api/ui/sprache', { sprache: 'de' }))[0], 200);
});
