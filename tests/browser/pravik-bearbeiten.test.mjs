// Editing the switching controller from its interface card and the System page "Raumlicht",
// against the real program and the fake Pravik station program on loopback. Bus 1 holds an
// output module (outputs 0–7) and an LED module (8–15); W1 and W2 sit on outputs 0 and 1, the
// LED module's room-light node has address 2.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mitProgramm, programmOeffnen as oeffnen, projektMitPlan, fehlt } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { Station, ohnePravik } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

const HEX = '[0-9A-F]{2}';

async function einrichten(t, zeilen = []) {
  if (await fehlt(t, ['/api/pravik/node/place', 'POST'], ['/api/pravik/led', 'GET'], ['/api/pravik/config', 'GET'],
                  ['/api/raumlicht', 'GET'])) return null;
  await station?.stop();
  station = new Station('pravik');
  await station.start();
  for (const z of ['bus 1 9081 9081', 'knoten 0 0 1 W1', 'knoten 1 1 1 W2', 'led 2 8', ...zeilen]) station.befehl(z);
  const seite = await oeffnen('/');
  const [a, b, text] = await projektMitPlan(seite, {
    project: { name: 'Pravik' },
    interfaces: [station.pravikSchnittstelle()],
    trackPlan: { model: { insts: [] } },
  });
  assert.equal(a, 200);
  assert.equal(b, 200, text);
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
  return seite;
}

async function karteOeffnen(seite) {
  await seite.goto(new URL('/?tab=system&system=geraete', seite.url()).href);
  const karte = seite.locator('.geraet-karte[data-id="P"]');
  await warten(async () => (await karte.getAttribute('data-status')) === 'online', { zeit: 20000, was: 'Karte online' });
  return karte;
}

const empfangen = muster => station.zeilen.filter(z => muster.test(z));

test('the node editor places, refuses an overlapping drop, moves, renames and deletes', { skip: ohnePravik, timeout: 120000 }, async t => {
  const seite = await einrichten(t, ['knoten 5 30 200 L']);
  if (!seite) return;
  const karte = await karteOeffnen(seite);
  await karte.locator('[data-abschnitt="knoten"] > summary').click();
  await warten(async () => (await karte.locator('.pv-kachel').count()) === 4, { zeit: 15000, was: 'vier Kacheln' });
  await karte.locator('[data-feld="pv-bearbeiten"]').check();
  const typ1 = karte.locator('.pv-palette .pv-typ[data-typ="1"]');
  await typ1.waitFor();
  const ausgang = n => karte.locator(`.pv-ausgang[data-ausgang="${n}"]`);
  await ausgang(5).waitFor();
  // Type 200's picture is missing from its folder: the question mark stands in once it fails.
  const ohneBild = karte.locator('.pv-palette .pv-typ[data-typ="200"] img');
  await warten(async () => (await ohneBild.getAttribute('src')).endsWith('/assets/pravik/Fragezeichen.svg'), { was: 'Fragezeichen' });
  assert.ok(await typ1.locator('img').evaluate(i => i.complete && i.naturalWidth > 0 && i.src.endsWith('/Weichen/rechts-gerade.svg')));

  // A turnout type dropped on the free output 5 takes the lowest free address, 3.
  await typ1.dragTo(ausgang(5));
  await warten(async () => empfangen(new RegExp(`^rx 67( ${HEX}){3} 00 05 01 00 03$`)).length === 1, { zeit: 15000, was: 'rx 67 auf Ausgang 5' });
  const neu = karte.locator('.pv-kachel[data-adresse="3"]');
  await warten(async () => (await neu.count()) === 1, { zeit: 15000, was: 'die neue Kachel' });
  assert.match(await neu.textContent(), /Ausgang 5/);

  // Dropped on W1's output it is refused with the server's sentence, nothing written.
  const vorher = empfangen(/^rx 67 /).length;
  await typ1.dragTo(ausgang(0));
  const meldung = karte.locator('[data-feld="pv-edit-meldung"]');
  await warten(async () => (await meldung.textContent()) === 'Die Ziel-Ausgänge sind belegt — bitte einen freien Bereich wählen.',
               { zeit: 15000, was: 'der 409-Satz' });
  assert.equal(await meldung.isVisible(), true);
  await seite.screenshot({ path: await artefaktPfad('pravik-platzieren.png') });
  assert.equal(empfangen(/^rx 67 /).length, vorher);

  // W2's tile dragged onto output 6 moves it there, keeping type and address.
  await karte.locator('.pv-kachel[data-adresse="1"]').dragTo(ausgang(6));
  await warten(async () => empfangen(new RegExp(`^rx 67( ${HEX}){3} 00 06 01 00 01$`)).length === 1, { zeit: 15000, was: 'W2 nach Ausgang 6' });

  // The editor counts addresses from 1, as the server's sentences do: W1 (shown as 1) cannot
  // take W2's address 2, and nothing is written.
  const dlg = seite.locator('[data-dialog="pv-knoten"]');
  await warten(async () => (await karte.locator('.pv-kachel[data-adresse="0"]').count()) === 1, { zeit: 15000, was: 'Kachel von W1' });
  await karte.locator('.pv-kachel[data-adresse="0"]').click();
  await dlg.waitFor();
  const schreiben = () => empfangen(/^rx (67|70) /).length;
  const geschrieben = schreiben();
  await dlg.locator('[data-feld="adresse"]').fill('2');
  await dlg.locator('button.haupt').click();
  await warten(async () => (await dlg.locator('.dialog-meldung').textContent()) === 'Adresse 2 ist bereits belegt.', { zeit: 15000, was: 'der 409-Satz der Adresse' });
  await dlg.locator('button[data-wert="false"]').click();
  await dlg.waitFor({ state: 'detached' });
  assert.equal(schreiben(), geschrieben);

  // A new name and output for the node at address 3 (shown as 4).
  await warten(async () => (await neu.count()) === 1, { zeit: 15000, was: 'Kachel 3 nach dem Verschieben' });
  await neu.click();
  await dlg.waitFor();
  assert.equal(await dlg.locator('[data-feld="adresse"]').inputValue(), '4');
  assert.equal(await dlg.locator('.pv-typ[data-typ="1"]').getAttribute('aria-selected'), 'true');
  await dlg.locator('[data-feld="name"]').fill('W5');
  await dlg.locator('[data-feld="ausgang"]').fill('7');
  await dlg.locator('button.haupt').click();
  await dlg.waitFor({ state: 'detached' });
  await warten(async () => empfangen(new RegExp(`^rx 67( ${HEX}){3} 00 07 01 00 03$`)).length === 1, { zeit: 15000, was: 'Knoten 3 nach Ausgang 7' });
  await warten(async () => (await neu.locator('[data-feld="name"]').textContent()) === 'W5', { zeit: 15000, was: 'der neue Name' });

  // Deleting W1 after the question empties address 0; its tile goes.
  await karte.locator('.pv-kachel[data-adresse="0"]').click();
  await dlg.locator('button', { hasText: 'Löschen' }).click();
  await seite.locator('[data-dialog="pv-loeschen"] button[data-wert="true"]').click();
  await dlg.waitFor({ state: 'detached' });
  await warten(async () => empfangen(new RegExp(`^rx 67( ${HEX}){3} 00 00 00 00 00$`)).length === 1, { zeit: 15000, was: 'Adresse 0 geleert' });
  await warten(async () => (await karte.locator('.pv-kachel[data-adresse="0"]').count()) === 0, { zeit: 15000, was: 'W1s Kachel weg' });
});

test('the module view loads a configuration file into a module and clears it; the clock stops', { skip: ohnePravik, timeout: 120000 }, async t => {
  const seite = await einrichten(t);
  if (!seite) return;
  const karte = await karteOeffnen(seite);
  await karte.locator('[data-abschnitt="module"] > summary').click();
  const modul = karte.locator('.pv-modul[data-art="Nolva-4AC"]');
  await modul.waitFor();
  // W1 and W2 go first; the entry at output 2 gets its address 9, the one beyond the module none.
  await modul.locator('[data-feld="pv-import-datei"]').setInputFiles({
    name: 'modul.json', mimeType: 'application/json',
    buffer: Buffer.from(JSON.stringify({ commands: [{ rel: 2, handler: 1, addr: 9, name: 'X' }, { rel: 8, handler: 1 }], dimm: [10, 20] })),
  });
  const meldung = modul.locator('[data-feld="meldung"]');
  await warten(async () => (await meldung.textContent()) === '1 von 2 Kommando(s) geladen.', { zeit: 15000, was: 'Import gemeldet' });
  await warten(async () => empfangen(new RegExp(`^rx 67( ${HEX}){3} 00 02 01 00 09$`)).length === 1, { zeit: 15000, was: 'Knoten 9 auf Ausgang 2' });
  for (const adr of ['00', '01'])
    await warten(async () => empfangen(new RegExp(`^rx 67( ${HEX}){3} 00 00 00 00 ${adr}$`)).length === 1, { zeit: 15000, was: `Adresse ${adr} geleert` });

  await modul.locator('[data-aktion="pv-leeren"]').click();
  await seite.locator('[data-dialog="pv-leeren"] button[data-wert="true"]').click();
  await warten(async () => (await meldung.textContent()) === '1 Kommando(s) entfernt.', { zeit: 15000, was: 'geleert' });

  await karte.locator('[data-abschnitt="uhr"] > summary').click();
  const uhr = karte.locator('[data-abschnitt="uhr"]');
  await warten(async () => /angehalten$/.test(await uhr.locator('[data-feld="pv-uhr"]').textContent()), { zeit: 15000, was: 'Uhr gelesen' });
  await uhr.locator('[data-feld="uhr-tempo"]').fill('4');
  await uhr.locator('[data-aktion="uhr-tempo"]').click();
  await warten(async () => /· Tempo 4$/.test(await uhr.locator('[data-feld="pv-uhr"]').textContent()), { zeit: 15000, was: 'Uhr läuft' });
  await uhr.locator('[data-aktion="uhr-halt"]').click();
  await warten(async () => empfangen(/^rx 76 00$/).length === 1, { zeit: 15000, was: 'rx 76 00' });
  await warten(async () => /angehalten$/.test(await uhr.locator('[data-feld="pv-uhr"]').textContent()), { zeit: 15000, was: 'Uhr steht' });
});

test('the LED view sends the slider and refuses close curve points; the settings card writes the byte', { skip: ohnePravik, timeout: 120000 }, async t => {
  const seite = await einrichten(t, ['einstellung 1B']);
  if (!seite) return;
  const karte = await karteOeffnen(seite);
  await karte.locator('[data-abschnitt="module"] > summary').click();
  const led = karte.locator('.pv-modul[data-art="Lumra-4"] [data-abschnitt="led"]');
  await led.locator('summary').click();
  await warten(async () => /^Adr 3 · Firmware /.test(await led.locator('[data-feld="led-kopf"]').textContent()), { zeit: 15000, was: 'LED-Modul gelesen' });

  // Red at half: the channels of module 2 as the device packs them.
  await led.locator('input[data-kanal="r"]').evaluate(e => {
    e.value = '512';
    e.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await warten(async () => empfangen(/^rx 74 02 81 80 00 00 00 00$/).length >= 1, { zeit: 15000, was: 'rx 74 mit Rot 512' });

  // A second point 5 minutes after the first is refused; at 10 minutes the curve is written.
  const zeilen = led.locator('.pv-punkte tbody tr');
  await warten(async () => (await zeilen.count()) === 1, { zeit: 15000, was: 'Kurve 1 geladen' });
  await led.locator('[data-aktion="kurve-punkt"]').click();
  await zeilen.nth(1).locator('[data-feld="zeit"]').fill('00:05');
  await led.locator('[data-aktion="kurve-speichern"]').click();
  const meldung = led.locator('[data-feld="led-meldung"]');
  await warten(async () => (await meldung.textContent()) === 'Mindestabstand 10 Minuten zwischen Stützpunkten.', { zeit: 15000, was: 'der 409-Satz' });
  await seite.screenshot({ path: await artefaktPfad('pravik-led.png') });
  assert.equal(empfangen(/^rx 74 02 83 /).length, 0);
  await zeilen.nth(1).locator('[data-feld="zeit"]').fill('00:10');
  await led.locator('[data-aktion="kurve-speichern"]').click();
  await warten(async () => (await meldung.textContent()) === 'gespeichert', { zeit: 15000, was: 'Kurve gespeichert' });
  await warten(async () => empfangen(/^rx 74 02 83 /).length === 2, { zeit: 15000, was: 'zwei Punkte geschrieben' });

  // 0x1B read: bits 3 and 4 stay, bus 1 off, bus 2 in mode 2 → 0x1C.
  await karte.locator('[data-abschnitt="einstellungen"] > summary').click();
  const einst = karte.locator('[data-abschnitt="einstellungen"]');
  await warten(async () => (await einst.locator('[data-feld="bus1"]').inputValue()) === '1', { zeit: 15000, was: 'Einstellungen gelesen' });
  assert.equal(await einst.locator('[data-feld="noScan"]').isChecked(), true);
  await einst.locator('[data-feld="bus1"]').selectOption('0');
  await einst.locator('[data-feld="bus2"]').selectOption('2');
  await einst.locator('[data-aktion="pv-einstellungen"]').click();
  await warten(async () => empfangen(new RegExp(`^rx 65 ${HEX} ${HEX} 1C `)).length === 1, { zeit: 15000, was: 'rx 65 mit 0x1C' });
  // The station has the byte before the page has the answer.
  await warten(async () => (await einst.locator('[data-feld="pv-einstellungen-meldung"]').textContent()) === 'gespeichert',
               { zeit: 15000, was: 'Einstellungen gespeichert' });
});

test('System → Raumlicht sets curve 2 on every room-light node', { skip: ohnePravik, timeout: 120000 }, async t => {
  const seite = await einrichten(t, ['led 4 12']);
  if (!seite) return;
  await seite.goto(new URL('/?tab=system', seite.url()).href);
  await seite.locator('[data-geh-system="raumlicht"]').click();
  const zeile = seite.locator('.raumlicht-liste tr[data-id="P"]');
  await warten(async () => (await zeile.count()) === 1, { zeit: 15000, was: 'Zeile von P' });
  assert.equal(await zeile.locator('[data-feld="online"]').textContent(), 'online');

  await seite.locator('[data-feld="alle-kurve"]').selectOption('2');
  await seite.locator('[data-aktion="raumlicht-alle"]').click();
  const meldung = seite.locator('[data-feld="raumlicht-meldung"]');
  await warten(async () => (await meldung.textContent()) === '1 Gerät(e) mit 2 LED-Modul(en) gestellt, 0 Fehler.', { zeit: 20000, was: 'die Zählung' });
  for (const adr of ['02', '04'])
    await warten(async () => empfangen(new RegExp(`^rx 6C ${HEX} ${adr} 02$`)).length === 1, { zeit: 15000, was: `Knoten ${adr} auf Kurve 2` });
  assert.equal(await zeile.getAttribute('data-kurve'), '2');
  assert.equal(await zeile.locator('[data-feld="leds"]').textContent(), '2');

  // Off for this device alone.
  await zeile.locator('[data-feld="kurve"]').selectOption('0');
  await zeile.locator('[data-aktion="raumlicht-setzen"]').click();
  for (const adr of ['02', '04'])
    await warten(async () => empfangen(new RegExp(`^rx 6C ${HEX} ${adr} 00$`)).length === 1, { zeit: 15000, was: `Knoten ${adr} aus` });
  await warten(async () => (await zeile.getAttribute('data-kurve')) === '0', { zeit: 15000, was: 'Kurve 0 gespeichert' });
  await seite.screenshot({ path: await artefaktPfad('pravik-raumlicht.png') });
});

test('in English the editing parts and the room-light page leave no text without an entry', { skip: ohnePravik, timeout: 120000 }, async t => {
  const seite = await einrichten(t);
  if (!seite) return;
  assert.equal(await seite.evaluate(async () => (await fetch('/api/ui/sprache', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ sprache: 'en' }) })).status), 200);
  const karte = await karteOeffnen(seite);
  for (const a of ['knoten', 'module', 'einstellungen', 'uhr']) await karte.locator(`[data-abschnitt="${a}"] > summary`).click();
  await karte.locator('[data-feld="pv-bearbeiten"]').check();
  await karte.locator('.pv-palette .pv-typ').first().waitFor();
  const led = karte.locator('[data-abschnitt="led"]');
  await led.locator('summary').click();
  await led.locator('.pv-punkte tbody tr').first().waitFor();
  await karte.locator('.pv-kachel[data-adresse="0"]').click();
  await seite.locator('[data-dialog="pv-knoten"]').waitFor();
  await seite.keyboard.press('Escape');
  const luecken = () => seite.evaluate(async () => (await import('/sprache.js')).fehlendeEintraege());
  assert.deepEqual(await luecken(), []);
  await seite.goto(new URL('/?tab=system&system=raumlicht', seite.url()).href);
  await seite.locator('.raumlicht-liste tr[data-id="P"]').waitFor();
  assert.equal(await seite.locator('[data-systemseite="raumlicht"] h2').textContent(), 'Room light');
  assert.deepEqual(await luecken(), []);
});
