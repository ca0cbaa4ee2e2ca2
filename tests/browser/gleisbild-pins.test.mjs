// Pins on the layout against the real program: two browsers on one program, a pin added and
// edited in one appears in the other without a reload; a third window that missed the change
// (its event stream cut) is refused when it replaces the list, shows the program's words and
// reads the pins anew; the pins come back after a restart; the logbook panel lists them; a
// phone-wide window keeps their texts inside the screen. German and English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiJson, betriebBereit, betriebOeffnen, meldungIst, mitLauf } from './betrieb-seite.mjs';
import { browserStarten, klickBei, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { ohneStation } from './station.mjs';

const lauf = mitLauf();

const listenText = rahmen => rahmen.locator('.pin-liste .pin-listentext').allTextContents();
const serverPins = async () => (await apiJson(lauf.prog, '/api/pins')).daten;

// Places a new pin on an empty spot of the plan (`bei`: share of the plan's width) and saves
// its text and colour.
async function pinSetzen(rahmen, text, farbe, bei) {
  await rahmen.locator('[data-pin="setzen"]').click();
  await klickBei(rahmen.locator('#bild'), bei);
  await meldungIst(rahmen, 'Pinnadel gesetzt.', 'pin added', 'info');
  const editor = rahmen.locator('.pin-editor');
  await editor.locator('.pin-eingabe').fill(text);
  await editor.locator('.pin-farbe').selectOption(farbe);
  await editor.locator('[data-pin="speichern"]').click();
  await meldungIst(rahmen, 'Pinnadel gespeichert.', 'pin saved', 'info');
}

test('pins: added in one browser, seen in the other; a stale replace is refused and reloaded; kept over a restart',
     { skip: ohneStation, timeout: 200000 }, async () => {
  await lauf.starten();
  const zweiter = await browserStarten();
  let dritter = null;
  try {
    const a = await betriebOeffnen(lauf.browser, lauf.prog);
    const b = await betriebOeffnen(zweiter, lauf.prog);
    await b.seite.setViewportSize({ width: 390, height: 800 });
    await b.rahmen.locator('.pin-liste .pin-leer').waitFor({ timeout: 15000 });

    await pinSetzen(a.rahmen, 'Weiche 3 klemmt — bitte nicht stellen', 'rot', 0.2);
    const gesetzt = await serverPins();
    assert.equal(gesetzt.pins.length, 1);
    const [pin] = gesetzt.pins;
    assert.equal(pin.text, 'Weiche 3 klemmt — bitte nicht stellen');
    assert.equal(pin.farbe, 'rot');
    assert.ok(typeof pin.x === 'number' && typeof pin.y === 'number', JSON.stringify(pin));

    // The other browser, without a reload: in its list and on its plan.
    await warten(async () => (await listenText(b.rahmen)).includes('Weiche 3 klemmt — bitte nicht stellen'),
                 { was: 'pin in the second browser' });
    await b.rahmen.locator(`#pins [data-pin="${pin.id}"].farbe-rot`).waitFor({ state: 'attached', timeout: 15000 });
    // Phone width: the text stays inside the screen.
    const kasten = await b.rahmen.locator('.pin-liste .pin-listentext').first().boundingBox();
    assert.ok(kasten && kasten.x >= 0 && kasten.x + kasten.width <= 390, JSON.stringify(kasten));

    // Edited in the second browser, moved in the first: both follow.
    await b.rahmen.locator('.pin-eintrag').first().click();
    await b.rahmen.locator('.pin-editor .pin-eingabe').fill('Weiche 3 repariert');
    await b.rahmen.locator('.pin-editor [data-pin="speichern"]').click();
    await meldungIst(b.rahmen, 'Pinnadel gespeichert.', 'edited', 'info');
    await warten(async () => (await listenText(a.rahmen)).includes('Weiche 3 repariert'), { was: 'edit seen in the first' });
    const vorher = (await serverPins()).pins[0];
    await a.rahmen.locator('.pin-eintrag').first().click();
    await a.rahmen.locator('.pin-editor [data-pin="verschieben"]').click();
    await klickBei(a.rahmen.locator('#bild'), 0.7);
    await meldungIst(a.rahmen, 'Pinnadel verschoben.', 'moved', 'info');
    const verschoben = (await serverPins()).pins[0];
    assert.ok(verschoben.x > vorher.x, JSON.stringify([vorher, verschoben]));
    assert.equal(verschoben.text, 'Weiche 3 repariert');
    await warten(async () => (await b.rahmen.locator(`#pins [data-pin="${pin.id}"]`).getAttribute('transform'))
      === `translate(${verschoben.x} ${verschoben.y})`, { was: 'move seen in the second' });

    // A window that missed the change, in English: its replace is refused, it reads the list anew.
    assert.equal((await anfrage(a.seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
    dritter = await browserStarten();
    await dritter.kontext.route('**/api/stream**', r => r.abort());
    const c = await betriebOeffnen(dritter, lauf.prog, { verbunden: ['connected'] });
    await warten(async () => (await listenText(c.rahmen)).includes('Weiche 3 repariert'), { was: 'third window read the pins' });
    const stand = await serverPins();
    const zweiterPin = { id: 'pin-test-2', text: 'Bahnübergang prüfen', x: 10, y: 10, farbe: 'blau' };
    const r = await apiJson(lauf.prog, '/api/pins', 'POST', { pins: [...stand.pins, zweiterPin], seq: stand.seq });
    assert.equal(r.status, 200, r.text);
    await warten(async () => (await listenText(b.rahmen)).includes('Bahnübergang prüfen'), { was: 'second pin in the live browser' });
    await c.rahmen.locator('.pin-eintrag').first().click();
    await c.rahmen.locator('.pin-editor [data-pin="entfernen"]').click();
    await meldungIst(c.rahmen, `The pins were changed in the meantime (state ${stand.seq + 1}, read ${stand.seq}) — please reload and try again.`,
                     'stale refused', 'fehler');
    await warten(async () => (await listenText(c.rahmen)).includes('Bahnübergang prüfen'), { was: 'third window reloaded' });
    assert.deepEqual((await serverPins()).pins.map(p => p.id), [pin.id, 'pin-test-2']);
    assert.equal(await c.rahmen.locator('.pinnadeln h4').textContent(), 'Pins');
    assert.equal(await c.rahmen.locator('[data-pin="setzen"]').textContent(), 'Add a pin');
    await dritter.schliessen();
    dritter = null;

    // The logbook panel lists them.
    const logbuch = await lauf.browser.kontext.newPage();
    await logbuch.goto(lauf.prog.url + '/?panel=logbuch');
    await warten(async () => (await logbuch.locator('#logbuch-pins .pin-listentext').allTextContents()).join('|')
      === 'Weiche 3 repariert|Bahnübergang prüfen', { was: 'logbook lists the pins' });
    assert.equal(await logbuch.locator('#logbuch-pins h3').textContent(), 'Pins');

    // Kept over a restart: the program's own end writes the pending save.
    assert.equal((await anfrage(a.seite, '/api/ui/sprache', { sprache: 'de' })).status, 200);
    await lauf.prog.anhalten();
    await lauf.prog.wiederStarten();
    assert.deepEqual((await serverPins()).pins.map(p => [p.id, p.text]),
                     [[pin.id, 'Weiche 3 repariert'], ['pin-test-2', 'Bahnübergang prüfen']]);
    await a.seite.reload();
    const nachher = await betriebBereit(a.seite);
    await warten(async () => (await listenText(nachher)).join('|') === 'Weiche 3 repariert|Bahnübergang prüfen',
                 { was: 'pins after the restart' });
    assert.equal(await nachher.locator('.pinnadeln h4').textContent(), 'Pinnadeln');
  } finally {
    await dritter?.schliessen();
    await zweiter.schliessen();
  }
});
