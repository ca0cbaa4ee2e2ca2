// The accessory panel's tiles of turnouts with three or more positions, against the stand-in
// server: the track plan, the stored positions and the switch answers come from the test.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mitStub, stub, browser } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';

mitStub();

const PLAN = { trackPlan: { model: { insts: [
  { id: 7, type: 'dreiweg', name: 'W7', swAddr: 20, swInterfaceId: 'z', swProto: 'dcc' },
  { id: 8, type: 'dkw', name: 'D8', swAddr: 30, swInterfaceId: 'z' },
  { id: 1, type: 'turnout_left', name: 'W1', swAddr: 1, swInterfaceId: 'z' },
] } } };

// The panel with the plan; every switch command is recorded and gets `antwort(body)`.
async function panel(antwort) {
  const seite = await browser.kontext.newPage();
  const befehle = [];
  const json = (route, daten, status = 200) =>
    route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(daten) });
  await seite.route('**/api/trackplan', route => json(route, PLAN));
  await seite.route('**/api/turnout/positions', route => json(route, { positions: { 8: 2 } }));
  await seite.route('**/api/turnout/switch', route => {
    const body = route.request().postDataJSON();
    befehle.push(body);
    const a = antwort(body);
    return route.fulfill({ status: a.status, contentType: a.typ || 'application/json', body: a.body });
  });
  await seite.goto(stub.url + '/?panel=zubehoer');
  await seite.locator('.zubehoer-kachel[data-id="7"]').waitFor();
  return { seite, befehle };
}

test('a three-way tile offers each position and sends its index with the number of positions', { timeout: 30000 }, async () => {
  const { seite, befehle } = await panel(() => ({
    status: 200,
    body: JSON.stringify({ ok: true, state: 'switched', value: 2, detail: 'Adresse 20 grün + Adresse 21 rot' }),
  }));
  const dreiweg = seite.locator('.zubehoer-kachel[data-id="7"]');
  assert.deepEqual(await dreiweg.locator('.zubehoer-lagewahl').allTextContents(), ['Links', 'Stamm', 'Rechts']);
  assert.equal(await dreiweg.locator('.zubehoer-lage').textContent(), '—');
  // The slip shows its stored position; the plain turnout stays a tile of its own.
  const dkw = seite.locator('.zubehoer-kachel[data-id="8"]');
  assert.deepEqual(await dkw.locator('.zubehoer-lagewahl').allTextContents(), ['A–D', 'B–C', 'A–C', 'B–D']);
  assert.equal(await dkw.locator('.zubehoer-lage').textContent(), 'A–C');
  assert.equal(await dkw.locator('.zubehoer-lagewahl[aria-pressed="true"]').textContent(), 'A–C');
  assert.equal(await seite.locator('.zubehoer-kachel[data-id="1"] .zubehoer-lagewahl').count(), 0);

  await dreiweg.locator('.zubehoer-lagewahl', { hasText: 'Rechts' }).click();
  const meldung = seite.locator('#zubehoer-meldung');
  await warten(async () => (await meldung.textContent()) === 'W7: Rechts', { was: 'Lage in der Meldung' });
  assert.equal(await meldung.getAttribute('title'), 'Adresse 20 grün + Adresse 21 rot');
  assert.equal(befehle.length, 1);
  assert.equal(befehle[0].turnoutId, '7');
  assert.equal(befehle[0].rawValue, 2);
  assert.equal(befehle[0].positions, 3);
  assert.equal(befehle[0].value, 2);
  assert.equal(await meldung.getAttribute('data-art'), 'info');
  assert.equal(await dreiweg.getAttribute('data-lage'), '2');
  assert.equal(await dreiweg.locator('.zubehoer-lage').textContent(), 'Rechts');
  assert.equal(await dreiweg.locator('.zubehoer-lagewahl[aria-pressed="true"]').textContent(), 'Rechts');
  // The straight position of a three-way turnout is its "stamm".
  await dreiweg.locator('.zubehoer-lagewahl', { hasText: 'Stamm' }).click();
  await warten(async () => befehle.length === 2, { was: 'zweiter Befehl' });
  assert.equal(befehle[1].rawValue, 1);
  assert.equal(befehle[1].state, 'straight');
  await seite.screenshot({ path: await artefaktPfad('zubehoer-mehrlagig.png') });
});

test('the refusals of a switching-table turnout appear as text', { timeout: 30000 }, async () => {
  const faelle = [
    { status: 409, body: JSON.stringify({ ok: false, code: 'turnout_busy', message: 'W7 stellt gerade noch — bitte gleich noch einmal.' }),
      text: 'W7 stellt gerade noch — bitte gleich noch einmal.' },
    { status: 409, body: JSON.stringify({ ok: false, code: 'turnout_no_command', message: 'W7: dieser Lage ist keine Adresse zugeordnet. Bearbeiten → Weiche → Schalten.' }),
      text: 'W7: dieser Lage ist keine Adresse zugeordnet. Bearbeiten → Weiche → Schalten.' },
    { status: 504, typ: 'text/plain; charset=utf-8', body: 'Gleisstrom aus vor dem zweiten Befehl\n',
      text: 'Gleisstrom aus vor dem zweiten Befehl' },
  ];
  let fall = 0;
  const { seite, befehle } = await panel(() => faelle[fall]);
  const dreiweg = seite.locator('.zubehoer-kachel[data-id="7"]');
  const meldung = seite.locator('#zubehoer-meldung');
  for (; fall < faelle.length; fall++) {
    await dreiweg.locator('.zubehoer-lagewahl', { hasText: 'Links' }).click();
    await warten(async () => (await meldung.textContent()) === faelle[fall].text, { was: faelle[fall].text });
    assert.equal(await meldung.getAttribute('data-art'), 'fehler');
    // A refused command changes nothing shown.
    assert.equal(await dreiweg.getAttribute('data-lage'), '');
  }
  assert.equal(befehle.length, faelle.length);
  assert.ok(befehle.every(b => b.rawValue === 0 && b.positions === 3));
});

test('the end-position feed marks lost and unconfirmed turnouts until a frame without them', { timeout: 30000 }, async () => {
  const { seite } = await panel(() => ({ status: 500, body: '{}' }));
  const dreiweg = seite.locator('.zubehoer-kachel[data-id="7"]');
  const weiche = seite.locator('.zubehoer-kachel[data-id="1"]');
  const stand = {
    7: { stoerung: true, text: 'Antrieb 1: grün 2.1 frei, rot 2.2 frei; Antrieb 2: grün 2.3 meldet' },
    1: { stoerung: false, text: 'Antrieb 1: grün 3.1 kein Bild' },
  };
  // The stand-in replays a kept value only to a new stream: sent again until the panel's
  // listener has joined the open one.
  await warten(async () => {
    stub.senden('follower:endlagen', { follower: { kind: 'endlagen', stand } });
    return (await dreiweg.getAttribute('data-endlage')) === 'stoerung';
  }, { was: 'Markierung der Störung' });
  assert.equal(await dreiweg.locator('.zubehoer-endlage').textContent(),
    'Endlage fehlt: Antrieb 1: grün 2.1 frei, rot 2.2 frei; Antrieb 2: grün 2.3 meldet');
  assert.equal(await weiche.getAttribute('data-endlage'), 'offen');
  assert.equal(await weiche.locator('.zubehoer-endlage').textContent(), 'Endlage nicht bestätigt: Antrieb 1: grün 3.1 kein Bild');
  assert.equal(await seite.locator('.zubehoer-kachel[data-id="8"]').getAttribute('data-endlage'), '');
  await seite.screenshot({ path: await artefaktPfad('zubehoer-endlagen.png') });

  stub.senden('follower:endlagen', { follower: { kind: 'endlagen', stand: { 1: { stoerung: true, text: 'x' } } } });
  await warten(async () => (await dreiweg.getAttribute('data-endlage')) === '', { was: 'Störung von W7 vorbei' });
  assert.equal(await dreiweg.locator('.zubehoer-endlage').isHidden(), true);
  assert.equal(await weiche.getAttribute('data-endlage'), 'stoerung');
});
