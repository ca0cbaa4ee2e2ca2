// The throttles against the real program and the fake Z21 station program on loopback.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { prog, mitProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { Station, ohneStation } from './station.mjs';

mitProgramm();

let station = null;
afterEach(async () => {
  await station?.stop();
  station = null;
});

const SPEED_10_VOR = '0A 00 40 00 E4 13 00 03 8B 7F';
const F0_AN = '0A 00 40 00 E4 F8 00 03 40 5F';
const F2_AN = '0A 00 40 00 E4 F8 00 03 42 5D';
const F2_AUS = '0A 00 40 00 E4 F8 00 03 02 1D';

// A project with the station as its drive interface and locomotive "l3" at address 3.
async function mitStation(seite, { online = true, locos = [] } = {}) {
  station = new Station();
  await station.start();
  const projekt = {
    project: { name: 'Fahrpult' },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: station.host, enabled: true,
                   capabilities: ['drive'], standardFor: ['drive'] }],
    locos: [{ id: 'l3', name: 'BR 212', address: 3, protocol: 'dcc', speedSteps: 128, interfaceId: '',
              functions: [{ f: 0, name: 'Licht', mode: 'toggle', icon: 'lamp' },
                          { f: 2, name: 'Horn', mode: 'momentary', icon: 'horn' }] }, ...locos],
  };
  const gespeichert = await seite.evaluate(async p => {
    const r = await fetch('/api/project/save?force=1', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(p) });
    return [r.status, await r.text()];
  }, projekt);
  assert.equal(gespeichert[0], 200, gespeichert[1]);
  if (!online) return;
  const an = await seite.evaluate(async () => (await fetch('/api/hardware/online', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })).json());
  assert.equal(an.online, 1, JSON.stringify(an));
}

async function deckOeffnen(haupt, lok = 'l3', vorher = () => {}) {
  const deck = await haupt.context().newPage();
  vorher(deck);
  await deck.goto(prog.url + '/?panel=deck&loco=' + lok);
  await deck.locator('.fahrpult').waitFor();
  return deck;
}

test('the deck of locomotive 3 drives step 10 forward and switches F0 at the station', { skip: ohneStation, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/loco/speed', 'POST'], ['/api/hardware/online', 'POST'])) return;
  const haupt = await oeffnen();
  await mitStation(haupt);
  const deck = await deckOeffnen(haupt);
  assert.equal(await deck.locator('.fp-name').textContent(), 'BR 212');
  assert.equal(await deck.locator('.fp-regler').getAttribute('max'), '126');
  assert.deepEqual(await deck.locator('.fp-taste').evaluateAll(k => k.map(x => x.dataset.f)), ['0', '2']);

  await deck.locator('.fp-regler').fill('10');
  await warten(async () => station.empfangen(SPEED_10_VOR) === 1, { was: 'Fahrstufe 10 vorwärts an der Station' });
  assert.equal(await deck.locator('.fp-stufe').textContent(), '10');

  const f0 = deck.locator('.fp-taste[data-f="0"]');
  await f0.click();
  await warten(async () => station.empfangen(F0_AN) === 1, { was: 'F0 an der Station' });
  await warten(async () => (await f0.getAttribute('aria-pressed')) === 'true', { was: 'F0 gedrückt gezeigt' });
  assert.equal(await deck.locator('.fp-meldung').isHidden(), true);

  // The momentary horn: on while held, off when let go, in that order however short the press.
  const f2 = deck.locator('.fp-taste[data-f="2"]');
  await f2.hover();
  await deck.mouse.down();
  await deck.mouse.up();
  await warten(async () => station.empfangen(F2_AUS) === 1, { was: 'F2 aus an der Station' });
  const rx = station.zeilen.filter(z => z === 'rx ' + F2_AN || z === 'rx ' + F2_AUS);
  assert.deepEqual(rx, ['rx ' + F2_AN, 'rx ' + F2_AUS]);
  // The station hears "off" before the answer to it reaches the page.
  await warten(async () => (await f2.getAttribute('aria-pressed')) === 'false', { was: 'F2 losgelassen gezeigt' });
  await deck.screenshot({ path: await artefaktPfad('fahrpult-deck.png') });
});

test('a refusal of the server stands under the controls as text', { skip: ohneStation, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/loco/speed', 'POST'])) return;
  const haupt = await oeffnen();
  await mitStation(haupt, { online: false });
  const deck = await deckOeffnen(haupt);
  await deck.locator('.fp-nothalt').click();
  const meldung = deck.locator('.fp-meldung');
  await warten(async () => !(await meldung.isHidden()), { was: 'Meldung sichtbar' });
  assert.equal(await meldung.textContent(), 'Hardware ist offline. Bitte ein Interface online schalten.');
  await deck.locator('.fp-taste[data-f="0"]').click();
  await warten(async () => (await meldung.textContent()) === 'Hardware ist offline. Bitte ein Interface online schalten.',
               { was: 'Meldung der Funktion' });
  assert.equal(await deck.locator('.fp-taste[data-f="0"]').getAttribute('aria-pressed'), 'false');
  assert.equal(station.zeilen.filter(z => z.startsWith('rx ') && z.includes(' E4 ')).length, 0);
});

test('a refused speed step puts the slider back on the last step taken, the refusal right under it', { skip: ohneStation, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/loco/speed', 'POST'])) return;
  const haupt = await oeffnen();
  await mitStation(haupt, { online: false });
  const deck = await deckOeffnen(haupt);
  await deck.locator('.fp-regler').fill('10');
  const meldung = deck.locator('.fp-meldung');
  await warten(async () => !(await meldung.isHidden()), { was: 'Meldung sichtbar' });
  assert.equal(await meldung.textContent(), 'Hardware ist offline. Bitte ein Interface online schalten.');
  await warten(async () => (await deck.locator('.fp-regler').inputValue()) === '0', { was: 'Regler zurück auf 0' });
  assert.equal(await deck.locator('.fp-stufe').textContent(), '0');
  // In the colour of a fault (the emergency stop's), not the quiet grey of hints.
  const farbe = l => l.evaluate(e => getComputedStyle(e).color);
  assert.equal(await farbe(meldung), await farbe(deck.locator('.fp-nothalt')));
  const regler = await deck.locator('.fp-regler').boundingBox();
  const kasten = await meldung.boundingBox();
  assert.ok(kasten.y >= regler.y + regler.height && kasten.y - (regler.y + regler.height) < 40,
            `Meldung bei y=${kasten.y}, Regler endet bei ${regler.y + regler.height}`);
  await deck.screenshot({ path: await artefaktPfad('fahrpult-abgelehnt.png') });
});

test('a locomotive this browser drives is not marked as driven elsewhere', { skip: ohneStation, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/loco/speed', 'POST'], ['/api/hardware/online', 'POST'])) return;
  const haupt = await oeffnen();
  await mitStation(haupt);
  const deck = await deckOeffnen(haupt);
  await haupt.goto(prog.url + '/?tab=locos');
  const zelle = haupt.locator('td.fz-live[data-lok="l3"]');
  await zelle.waitFor({ state: 'attached' });
  await deck.locator('.fp-regler').fill('10');
  await warten(async () => station.empfangen(SPEED_10_VOR) === 1, { was: 'Fahrstufe 10 vorwärts an der Station' });
  await warten(async () => (await zelle.getAttribute('data-speed')) === '10', { was: 'Fahrstufe 10 in der Liste' });
  // Past the station's echo and a few publications.
  await new Promise(ok => setTimeout(ok, 1000));
  assert.equal(await zelle.getAttribute('data-fremd'), 'false');
  assert.equal(await deck.locator('.fp-fremd').isHidden(), true);
  assert.equal(await deck.locator('.fp-stufe').textContent(), '10');

  // Another throttle takes over: now it is foreign.
  station.befehl('lok 3 128 0x86');
  await warten(async () => (await zelle.getAttribute('data-fremd')) === 'true', { was: 'fremd in der Liste' });
  await warten(async () => deck.locator('.fp-fremd').isVisible(), { was: 'fremd am Deck' });
});

test('the throttle of the top bar drives the locomotive chosen in it', { skip: ohneStation, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/loco/speed', 'POST'], ['/api/hardware/online', 'POST'])) return;
  const haupt = await oeffnen();
  await mitStation(haupt);
  const [regler] = await Promise.all([haupt.waitForEvent('popup'), haupt.locator('#fahrpult-knopf').click()]);
  await regler.locator('.fahrpult[data-loco="l3"]').waitFor();
  assert.equal(new URL(regler.url()).search, '?panel=throttle');
  await regler.locator('.fp-regler').fill('10');
  await warten(async () => station.empfangen(SPEED_10_VOR) === 1, { was: 'Fahrstufe 10 vorwärts an der Station' });
});

test('another throttle drives address 3: the deck and the list show step 5 and the foreign mark', { skip: ohneStation, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/loco/speed', 'POST'], ['/api/hardware/online', 'POST'])) return;
  const haupt = await oeffnen();
  await mitStation(haupt, { locos: [{ id: 'l4', name: 'V 60', address: 4, protocol: 'dcc', speedSteps: 128 }] });
  const deck = await deckOeffnen(haupt);
  await haupt.goto(prog.url + '/?tab=locos');
  await haupt.locator('td.fz-live[data-lok="l3"]').waitFor({ state: 'attached' });
  assert.equal(await deck.locator('.fp-fremd').isHidden(), true);

  station.befehl('lok 3 128 0x86');  // step 5 forward, F0 to F4 off
  await warten(async () => (await deck.locator('.fp-stufe').textContent()) === '5', { was: 'Fahrstufe 5 am Deck' });
  assert.equal(await deck.locator('.fp-fremd').isVisible(), true);
  assert.equal(await deck.locator('.fp-regler').inputValue(), '5');
  assert.equal(await deck.locator('.fp-richtung[data-richtung="forward"]').getAttribute('aria-pressed'), 'true');
  const zelle = haupt.locator('td.fz-live[data-lok="l3"]');
  await warten(async () => (await zelle.getAttribute('data-speed')) === '5' && (await zelle.getAttribute('data-fremd')) === 'true',
               { was: 'Fahrstufe 5 und fremd in der Liste' });
  await deck.screenshot({ path: await artefaktPfad('fahrpult-fremd.png') });

  // A change of only address 4 reaches the pages as a partial list; address 3 stays as it was.
  station.befehl('lok 4 128 0x8B');
  const zelle4 = haupt.locator('td.fz-live[data-lok="l4"]');
  await warten(async () => (await zelle4.getAttribute('data-speed')) === '10', { was: 'Fahrstufe 10 der Lok 4 in der Liste' });
  assert.equal(await zelle.getAttribute('data-speed'), '5');
  assert.equal(await deck.locator('.fp-stufe').textContent(), '5');
  assert.equal(await deck.locator('.fp-fremd').isVisible(), true);

  // Stopped in reverse: a locomotive standing still is nobody's, the mark goes.
  station.befehl('lok 3 128 0x00');
  await warten(async () => (await deck.locator('.fp-richtung[data-richtung="reverse"]').getAttribute('aria-pressed')) === 'true',
               { was: 'rückwärts am Deck' });
  assert.equal(await deck.locator('.fp-stufe').textContent(), '0');
  assert.equal(await deck.locator('.fp-fremd').isHidden(), true);
  await warten(async () => (await zelle.getAttribute('data-fremd')) === 'false', { was: 'nicht mehr fremd in der Liste' });
});

test('function keys show the drawing of their kind', { skip: ohneStation, timeout: 60000 }, async () => {
  const haupt = await oeffnen();
  await mitStation(haupt, { online: false });
  const deck = await deckOeffnen(haupt);
  const bild = async f => deck.locator(`.fp-taste[data-f="${f}"] .fp-taste-bild`)
    .evaluate(e => [e.hidden, e.style.getPropertyValue('--fkey-bild')]);
  assert.deepEqual(await bild(0), [false, 'url("/assets/fkeys/licht.svg")']);
  assert.deepEqual(await bild(2), [false, 'url("/assets/fkeys/horn.svg")']);
  const geholt = await deck.evaluate(async () => {
    const r = await fetch('/assets/fkeys/horn.svg');
    return [r.status, r.headers.get('Content-Type'), (await r.text()).startsWith('<svg')];
  });
  assert.deepEqual(geholt, [200, 'image/svg+xml', true]);
});

test('calling up an mfx locomotive with a decoder id while online announces it once; DCC and offline do not', { skip: ohneStation, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/loco/aufrufen', 'POST'], ['/api/hardware/offline', 'POST'])) return;
  const haupt = await oeffnen();
  await mitStation(haupt, { locos: [{ id: 'm1', name: 'mfx-Lok', address: 5, protocol: 'mfx', decoderUid: '0xFF', speedSteps: 128 }] });
  const gepostet = [];
  const mitschreiben = seite => seite.on('request', r => {
    if (r.url().endsWith('/api/loco/aufrufen')) gepostet.push([r.method(), r.postData()]);
  });
  const lesen = async seite => { await seite.waitForLoadState('networkidle'); await seite.close(); };
  await lesen(await deckOeffnen(haupt, 'm1', mitschreiben));
  assert.deepEqual(gepostet, [['POST', '{"locoId":"m1"}']]);
  await lesen(await deckOeffnen(haupt, 'l3', mitschreiben));
  assert.equal(gepostet.length, 1);
  const aus = await haupt.evaluate(async () => (await fetch('/api/hardware/offline', { method: 'POST' })).status);
  assert.equal(aus, 200);
  await lesen(await deckOeffnen(haupt, 'm1', mitschreiben));
  assert.equal(gepostet.length, 1);
});
