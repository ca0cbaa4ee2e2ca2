// The vehicles view against the real program: what its forms save reaches the project.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, prog, ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';

mitProgramm();

async function projekt() {
  return (await (await fetch(prog.url + '/api/state', { cache: 'no-store' })).json()).project;
}

// A save waits for the disk, which a busy machine holds up for seconds.
async function gespeichert(seite) {
  await warten(async () => (await seite.locator('.fz-meldung').textContent()) === 'gespeichert',
               { zeit: 20000, was: 'gespeichert' });
}

test('a new locomotive saved in its form reaches the project, and an edit keeps its other fields', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await oeffnen('/?tab=locos');
  await seite.locator('.fz-neu').click();
  const f = name => seite.locator(`.fz-formular [data-feld="${name}"]`);
  await f('name').fill('BR 218');
  await f('address').fill('-4');
  await seite.locator('.fz-speichern').click();
  await warten(async () => (await seite.locator('.fz-feldfehler').textContent()) === '„Adresse“ darf nicht negativ sein.',
               { was: 'Meldung zur Adresse' });
  assert.equal((await projekt()).locos.length, 0);

  await f('address').fill('18');
  await f('speedSteps').selectOption('28');
  await f('wartung_meter').fill('2.5');
  await f('options.gattung').selectOption('');
  await seite.locator('.fz-fkt-neu').click();
  await seite.locator('.fz-fkt input[aria-label="Name"]').fill('Licht');
  await seite.locator('.fz-speichern').click();
  await gespeichert(seite);
  let lok = (await projekt()).locos[0];
  assert.match(lok.id, /^lok-[0-9a-f]{12}$/);
  assert.equal(lok.name, 'BR 218');
  assert.equal(lok.address, 18);
  assert.equal(lok.speedSteps, 28);
  assert.equal(lok.wartung_meter, 2500);
  assert.deepEqual(lok.functions, [{ f: 0, name: 'Licht', mode: 'toggle' }]);
  assert.equal(await seite.locator(`.fz-liste tr[data-id="${lok.id}"] td`).nth(1).textContent(), 'BR 218');

  await f('class').fill('218');
  await seite.locator('.fz-speichern').click();
  await gespeichert(seite);
  lok = (await projekt()).locos[0];
  assert.equal(lok.class, '218');
  assert.equal(lok.address, 18);
  assert.deepEqual(lok.functions, [{ f: 0, name: 'Licht', mode: 'toggle' }]);
  const [deck] = await Promise.all([seite.waitForEvent('popup'), seite.locator('.fz-fahren').click()]);
  await deck.locator('.fahrpult').waitFor();
  assert.equal(new URL(deck.url()).searchParams.get('loco'), lok.id);
  assert.equal(await deck.locator('.fp-regler').getAttribute('max'), '28');
  assert.deepEqual(await deck.locator('.fp-taste').evaluateAll(k => k.map(x => x.textContent)), ['F0Licht']);
  await seite.screenshot({ path: await artefaktPfad('fahrzeuge-lok.png'), fullPage: true });
});

test('a category and a train made of a copied locomotive; deleting the copy', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await oeffnen('/?tab=locos');
  const f = name => seite.locator(`.fz-formular [data-feld="${name}"]`);
  await seite.locator('.fz-neu').click();
  await f('name').fill('V 100');
  await seite.locator('.fz-speichern').click();
  await gespeichert(seite);
  const lokId = (await projekt()).locos[0].id;
  await seite.locator(`.fz-liste tr[data-id="${lokId}"] input[type="checkbox"]`).check();
  await seite.locator('.fz-kopieren').click();
  await warten(async () => (await projekt()).locos.length === 2, { zeit: 20000, was: 'Kopie im Projekt' });
  const kopie = (await projekt()).locos[1];
  assert.equal(kopie.name, 'Kopie von V 100');
  assert.notEqual(kopie.id, lokId);

  await seite.locator('.fz-reiter [data-teil="gattungen"]').click();
  await seite.locator('.fz-neu').click();
  await f('key').fill('RB');
  await f('name').fill('Regionalbahn');
  await f('lookahead').fill('2');
  await seite.locator('.fz-speichern').click();
  await gespeichert(seite);
  assert.deepEqual((await projekt()).gattungen, [{ key: 'RB', name: 'Regionalbahn', lookahead: 2 }]);
  await seite.locator('.fz-neu').click();
  await f('key').fill('RB');
  await seite.locator('.fz-speichern').click();
  await warten(async () => (await seite.locator('.fz-meldung').textContent()) === 'Den Schlüssel „RB“ gibt es schon.',
               { was: 'doppelter Schlüssel abgewiesen' });

  await seite.locator('.fz-reiter [data-teil="trains"]').click();
  await seite.locator('.fz-neu').click();
  await f('name').fill('RB 12');
  await f('gattung').selectOption('RB');
  await seite.locator('.fz-zug-locos + button').click();
  await seite.locator('.fz-zug-locos select').selectOption(kopie.id);
  await seite.locator('.fz-speichern').click();
  await gespeichert(seite);
  const zug = (await projekt()).trains[0];
  assert.equal(zug.name, 'RB 12');
  assert.equal(zug.gattung, 'RB');
  assert.deepEqual(zug.locos, [{ id: kopie.id }]);

  await seite.locator('.fz-reiter [data-teil="locos"]').click();
  await seite.locator(`.fz-liste tr[data-id="${kopie.id}"] input[type="checkbox"]`).check();
  await seite.locator('.fz-loeschen').click();
  await seite.locator('[data-dialog="fz-loeschen"] button.haupt').click();
  await warten(async () => (await projekt()).locos.length === 1, { zeit: 20000, was: 'Kopie gelöscht' });
  assert.equal((await projekt()).locos[0].id, lokId);
});

// Whether the element is (at least partly) in the window.
const imBild = loc => loc.evaluate(e => {
  const r = e.getBoundingClientRect();
  return r.bottom > 0 && r.top < innerHeight;
});
const feldMeldung = (seite, feld) => seite.locator(`.fz-formular .feld:has([data-feld="${feld}"]) + .fz-feldmeldung`);

test('locomotive addresses: the protocol\'s range at the field, a second one on the same wire warned, errors scrolled into view',
     { skip: ohneProgramm, timeout: 90000 }, async () => {
  const st = await (await fetch(prog.url + '/api/state', { cache: 'no-store' })).json();
  const p = st.project;
  p.interfaces = [{ id: 'z', name: 'Z21', deviceId: 122, host: '127.0.0.1:9', enabled: true, capabilities: ['drive'], standardFor: ['drive'] }];
  p.locos = [{ id: 'lok-v200', name: 'V 200', address: 3, protocol: 'dcc', speedSteps: 128, interfaceId: '' }];
  const r = await fetch(prog.url + '/api/project/save?force=1', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(p) });
  assert.equal(r.status, 200, await r.text());
  const seite = await oeffnen('/?tab=locos');
  await seite.setViewportSize({ width: 1000, height: 500 });
  const f = name => seite.locator(`.fz-formular [data-feld="${name}"]`);

  // An empty name: said at the name field, which comes into view from the Save button below.
  await seite.locator('.fz-neu').click();
  await seite.locator('.fz-speichern').scrollIntoViewIfNeeded();
  assert.equal(await imBild(f('name')), false);
  await seite.locator('.fz-speichern').click();
  await warten(async () => (await feldMeldung(seite, 'name').textContent().catch(() => '')) === 'Bitte einen Namen eintragen.',
               { was: 'Meldung am Namen' });
  assert.equal(await imBild(feldMeldung(seite, 'name')), true);
  assert.equal(await f('name').getAttribute('aria-invalid'), 'true');

  // The program refuses addresses outside the protocol's range; the refusal sits at the address.
  await f('name').fill('BR 1');
  for (const [proto, adresse, text] of [
    ['dcc', '0', 'Die Adresse 0 von „BR 1“ liegt außerhalb des DCC-Bereichs 1…10239 — bitte eine Adresse aus diesem Bereich eintragen.'],
    ['dcc', '20000', 'Die Adresse 20000 von „BR 1“ liegt außerhalb des DCC-Bereichs 1…10239 — bitte eine Adresse aus diesem Bereich eintragen.'],
    ['motorola', '256', 'Die Adresse 256 von „BR 1“ liegt außerhalb des Motorola-Bereichs 1…255 — bitte eine Adresse aus diesem Bereich eintragen.'],
    ['mfx', '16384', 'Die Adresse 16384 von „BR 1“ liegt außerhalb des mfx-Bereichs 1…16383 — bitte eine Adresse aus diesem Bereich eintragen.'],
  ]) {
    await f('protocol').selectOption(proto);
    await f('address').fill(adresse);
    await seite.locator('.fz-speichern').click();
    await warten(async () => (await feldMeldung(seite, 'address').textContent().catch(() => '')) === text, { was: `Adresse ${adresse}` });
    assert.equal(await imBild(feldMeldung(seite, 'address')), true);
  }
  assert.equal((await projekt()).locos.length, 1);

  // A second locomotive on address 3 of the same station is saved with a warning naming the first.
  await f('protocol').selectOption('dcc');
  await f('address').fill('3');
  await seite.locator('.fz-speichern').click();
  await gespeichert(seite);
  assert.equal((await projekt()).locos.length, 2);
  await warten(async () => (await seite.locator('.fz-feldwarnung').textContent().catch(() => '')) ===
    '„BR 1“ hat dieselbe Adresse 3 (DCC) an „Z21“ wie „V 200“ — beide Decoder hören auf dieselben Befehle. Bitte jeder Lok eine eigene Adresse geben.',
  { was: 'Warnung zur doppelten Adresse' });
  assert.equal(await imBild(seite.locator('.fz-feldwarnung')), true);

  // Deleting one names it; deleting two counts them.
  const neu = (await projekt()).locos.find(l => l.name === 'BR 1');
  await seite.locator(`.fz-liste tr[data-id="${neu.id}"] input[type="checkbox"]`).check();
  await seite.locator('.fz-loeschen').click();
  const frage = seite.locator('[data-dialog="fz-loeschen"]');
  assert.equal(await frage.locator('.dialog-text').textContent(), '„BR 1“ wirklich löschen?');
  await frage.locator('button:not(.haupt)').click();
  await seite.locator('.fz-liste tr[data-id="lok-v200"] input[type="checkbox"]').check();
  await seite.locator('.fz-loeschen').click();
  assert.equal(await frage.locator('.dialog-text').textContent(), '2 Einträge wirklich löschen?');
  await frage.locator('button:not(.haupt)').click();
});

test('in English the address refusal and the warning are English', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const st = await (await fetch(prog.url + '/api/state', { cache: 'no-store' })).json();
  const p = st.project;
  p.interfaces = [{ id: 'z', name: 'Z21', deviceId: 122, host: '127.0.0.1:9', enabled: true, capabilities: ['drive'], standardFor: ['drive'] }];
  p.locos = [{ id: 'lok-v200', name: 'V 200', address: 3, protocol: 'dcc', speedSteps: 128 }];
  assert.equal((await fetch(prog.url + '/api/project/save?force=1', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(p) })).status, 200);
  const r = await fetch(prog.url + '/api/ui/sprache', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ sprache: 'en' }) });
  assert.equal(r.status, 200);
  const seite = await browser.kontext.newPage();
  await seite.goto(prog.url + '/?tab=locos');
  await warten(async () => (await seite.locator('#verbindung-label').textContent()) === 'connected', { zeit: 8000, was: 'connected' });
  const f = name => seite.locator(`.fz-formular [data-feld="${name}"]`);
  await seite.locator('.fz-neu').click();
  await seite.locator('.fz-speichern').click();
  await warten(async () => (await feldMeldung(seite, 'name').textContent().catch(() => '')) === 'Please enter a name.', { was: 'name' });
  await f('name').fill('BR 1');
  await f('address').fill('0');
  await seite.locator('.fz-speichern').click();
  await warten(async () => (await feldMeldung(seite, 'address').textContent().catch(() => '')) ===
    'The address 0 of "BR 1" is outside the DCC range 1…10239 — please enter an address in that range.', { was: 'range' });
  await f('address').fill('3');
  await seite.locator('.fz-speichern').click();
  await warten(async () => (await seite.locator('.fz-feldwarnung').textContent().catch(() => '')) ===
    '"BR 1" has the same address 3 (DCC) on "Z21" as "V 200" — both decoders obey the same commands. Please give every locomotive its own address.',
  { was: 'warning' });
});
