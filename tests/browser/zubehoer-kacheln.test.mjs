// The accessory window's tiles for signals, lights and turntables against the real program and
// the fake Z21 station: signal "Esig A" (basic pulses on DCC 30 and 31 of the station), light "Fenster" of
// house "Haus 1" (DCC 20) and a 24-position turntable driven by turnout pairs from DCC 10. Each
// tile shows its user's name and live state; set from the tiles, each command reaches the
// station, and a light without a station is refused with the program's words. German and
// English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiJson, mitLauf, zugProjekt } from './betrieb-seite.mjs';
import { warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { ohneStation } from './station.mjs';

const G3 = [59.39696961967, 59.39696961967];
const G17 = [-21.740799788612, -81.137769408282];

const PLAN = {
  insts: [
    { id: 30, type: 'turntable', px: 0, py: 0, opts: { raster: 24, abgaenge: [3, 17], drehzeitS: 1 }, state: 3,
      steuerung: { decoder: 'paare', itf: 'z', adresse: 10 } },
    { id: 1, type: 'straight', px: G3[0], py: G3[1], rot: 45, length: 240 },
    { id: 2, type: 'straight', px: G17[0], py: G17[1], rot: 255, length: 240 },
  ],
  separators: [],
  blocks: [
    { id: 'A', anchor: { pieceId: 1, t: 0.5 }, sensors: [{ addr: '1.1' }] },
    { id: 'BR', anchor: { pieceId: 30, t: 0.5 }, sensors: [{ addr: '1.2' }], buehne: '30' },
    { id: 'C', anchor: { pieceId: 2, t: 0.5 }, sensors: [{ addr: '1.3' }] },
  ],
  signals: [{ id: 'S1', name: 'Esig A', art: 'haupt', sys: 'hv_as', dock: { pieceId: 1, t: 0.9, side: 1 },
              swInterfaceId: 'z', swProto: 'dcc', swAddr: 30, dccModus: 'basic',
              basic: { halt: [{ a: 30, p: 0 }], fahrt: [{ a: 30, p: 1 }], langsam: [{ a: 31, p: 1 }], rangier: [{ a: 31, p: 0 }] } }],
  modules: [], cables: [], tunnels: [],
  buildings: [{ id: 'H1', kind: 'haus', name: 'Haus 1', px: 300, py: 300,
                addrs: [{ id: 'a', name: 'Fenster', proto: 'dcc', itf: 'z', addr: 20 }, { id: 'b', name: 'Keller' }] }],
  settings: { gauge: 'H0', safety: { distCm: 5 } },
};

const projekt = host => zugProjekt(host, { platz: false, mehr: { trackPlan: { revision: 1, schemaVersion: 2, model: PLAN },
                                                                 turnoutPos: { 30: 3 } } });
const lauf = mitLauf(projekt);

// The accessory frames the station received since `ab` lines of its output.
const stellbefehle = ab => lauf.station.zeilen.slice(ab).filter(z => /^rx (09 00 40 00 53|0A 00 40 00 54)/.test(z));

async function meldungIst(seite, text, was) {
  let zuletzt = '';
  await warten(async () => (zuletzt = await seite.locator('#zubehoer-meldung').textContent()) === text, { was })
    .catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
}

test('accessory tiles: a signal, a light and a turntable set from their tiles reach the station; live states; English',
     { skip: ohneStation, timeout: 200000 }, async () => {
  await lauf.starten();
  assert.equal((await apiJson(lauf.prog, '/api/hardware/online', 'POST')).status, 200);
  const seite = await lauf.browser.kontext.newPage();
  await seite.goto(lauf.prog.url + '/?panel=zubehoer');
  const signal = seite.locator('.zk-signal[data-signal="S1"]');
  const licht = seite.locator('.zk-licht[data-licht="H1:a"]');
  const buehne = seite.locator('.zk-buehne[data-buehne="30"]');
  await signal.waitFor({ timeout: 15000 });
  assert.equal(await signal.locator('.zubehoer-name').textContent(), 'Esig A');
  assert.equal(await licht.locator('.zubehoer-name').textContent(), 'Haus 1 · Fenster');
  assert.equal(await buehne.locator('.zubehoer-name').textContent(), 'Drehscheibe');
  assert.equal(await buehne.locator('.zubehoer-lage').textContent(), 'Position 4');
  // No route: the signal stands at halt, in words, with the program's reason.
  await warten(async () => (await signal.getAttribute('data-haupt')) === 'halt', { was: 'S1 at halt' });
  assert.equal(await signal.locator('.zk-hauptwort').textContent(), 'Halt');
  assert.equal(await licht.locator('.zubehoer-lage').textContent(), 'aus');

  // The signal set to proceed by hand: on the station, and shown live.
  let ab = lauf.station.zeilen.length;
  await signal.locator('[data-begriff="fahrt"]').click();
  await meldungIst(seite, 'Esig A: Fahrt frei von Hand.', 'signal set');
  await warten(async () => (await signal.getAttribute('data-haupt')) === 'fahrt', { was: 'S1 shows proceed' });
  assert.equal(await signal.locator('.zk-hauptwort').textContent(), 'Fahrt frei');
  await warten(async () => stellbefehle(ab).length > 0, { was: 'signal command at the station' });
  assert.equal((await apiJson(lauf.prog, '/api/live')).daten.signale.S1.haupt, 'fahrt');

  // The light switched on.
  ab = lauf.station.zeilen.length;
  await licht.click();
  await meldungIst(seite, 'Haus 1 · Fenster: an.', 'light on');
  await warten(async () => (await licht.getAttribute('data-an')) === 'true', { was: 'light shown on' });
  await warten(async () => stellbefehle(ab).length > 0, { was: 'light command at the station' });
  assert.equal((await apiJson(lauf.prog, '/api/licht')).daten.stand['H1:a'].on, true);

  // The turntable turned to position 18.
  ab = lauf.station.zeilen.length;
  await buehne.locator('.zk-ziel').selectOption('17');
  await buehne.locator('[data-stellen="30"]').click();
  await meldungIst(seite, 'Drehscheibe: Position 18 gestellt.', 'turntable set');
  await warten(async () => (await buehne.getAttribute('data-position')) === '17', { was: 'turntable shown at 18' });
  await warten(async () => stellbefehle(ab).length > 0, { was: 'turntable commands at the station' });
  assert.equal((await apiJson(lauf.prog, '/api/turnout/positions')).daten.positions['30'], 17);

  // A light without a station or address: the standard station is taken, the missing address
  // refused with the program's sentence.
  await seite.locator('.zk-licht[data-licht="H1:b"]').click();
  await meldungIst(seite, 'Haus 1 · Keller hat keine Adresse bzw. keinen Knoten — im Inspektor zuordnen.', 'refused');

  // Back to the routes, and the tiles in English after a reload: the live states stay.
  await signal.locator('[data-begriff="auto"]').click();
  await meldungIst(seite, 'Esig A: wieder Automatik.', 'signal automatic');
  await warten(async () => (await signal.getAttribute('data-haupt')) === 'halt', { was: 'S1 back at halt' });
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  await signal.waitFor({ timeout: 15000 });
  await warten(async () => (await signal.locator('.zk-hauptwort').textContent({ timeout: 1000 }).catch(() => '')) === 'Stop',
               { was: 'halt in English' });
  assert.equal(await signal.locator('.zk-grund').textContent(), 'no route booked');
  assert.equal(await buehne.locator('.zubehoer-name').textContent(), 'Turntable');
  await warten(async () => (await buehne.locator('.zubehoer-lage').textContent()) === 'Position 18', { was: 'turntable in English' });
  await warten(async () => (await licht.locator('.zubehoer-lage').textContent()) === 'on', { was: 'light on in English' });
  await licht.click();
  await meldungIst(seite, 'Haus 1 · Fenster: off.', 'light off in English');
  assert.equal(await seite.locator('.zubehoer-gruppe h3').allTextContents().then(l => l.join('|')),
               'Signals|Lights|Turntables and transfer tables');
});
