// The vehicles view against the real program: what its forms save reaches the project.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prog, ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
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
  await warten(async () => (await seite.locator('.fz-meldung').textContent()) === '„Adresse“ darf nicht negativ sein.',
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
