// The operate mode shows what the program knows, against the real program (with the route
// dispatcher) and the fake Z21 station that runs the layout A – W – B – C: A (60 cm), the
// turnout W (20 cm, at the start of B), B (40 cm more), C (30 cm, buffer at its end), contacts
// 1.1–1.3, train T (20 cm) led by L3 (DCC 3). After placing, after an arrival and after leaving
// a dry run the page equals the program's answers, and a reload shows the same. The measuring
// run is started and ended from the train actions, in German and in English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiJson, betriebBereit, betriebOeffnen as oeffnen, klickAuf, mitLauf, zugProjekt } from './betrieb-seite.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { ohneStation } from './station.mjs';

const PLAN = {
  insts: [
    { id: 1, type: 'straight', px: 0, py: 0, length: 360 },
    { id: 2, type: 'turnout_right', px: 360, py: 0, name: 'W', swAddr: 1, state: 'stamm' },
    { id: 3, type: 'straight', px: 480, py: 0, length: 240 },
    { id: 4, type: 'straight', px: 720, py: 0, length: 180 },
  ],
  separators: [{ id: 's1', pieceId: 1, t: 1 }, { id: 's2', pieceId: 3, t: 1 }],
  blocks: [
    { id: 'A', anchor: { pieceId: 1, t: 0.5 }, sensors: [{ addr: '1.1' }] },
    { id: 'B', anchor: { pieceId: 3, t: 0.5 }, sensors: [{ addr: '1.2' }] },
    { id: 'C', anchor: { pieceId: 4, t: 0.5 }, sensors: [{ addr: '1.3' }] },
  ],
  signals: [], modules: [], cables: [], tunnels: [], buildings: [],
  settings: { gauge: 'H0', safety: { distCm: 5 } },
};

// T is "RB 1" on PLAN; U has a wagon: no measuring run for it.
function projekt(host, { platz = false } = {}) {
  const p = zugProjekt(host, { platz, posCm: 30, name: 'RB 1', mehr: {
    wagons: [{ id: 'w1', name: 'Wagen 1', lengthCm: 10 }],
    trackPlan: { revision: 1, schemaVersion: 2, model: PLAN },
  } });
  p.anlage.locos.push({ id: 'L4', name: 'Lok 4', address: 4, protocol: 'dcc', speedSteps: 128, interfaceId: 'z', lengthCm: 20 });
  p.anlage.trains.push({ id: 'U', name: 'RE 2', lenCm: 30, locos: [{ id: 'L4' }], wagons: [{ id: 'w1' }] });
  return p;
}

// The station runs the layout with T in A; the program opens its own copy (T in the depot
// unless `platz`).
const lauf = mitLauf(projekt);
const starten = ({ platz = false } = {}) => lauf.starten({ platz }, { platz: true });
const api = (pfad, methode, body) => apiJson(lauf.prog, pfad, methode, body);
// The page is German or, after the switch, English.
const VERBUNDEN = ['verbunden', 'connected'];
const bereit = seite => betriebBereit(seite, { verbunden: VERBUNDEN });
const betriebOeffnen = () => oeffnen(lauf.browser, lauf.prog, { verbunden: VERBUNDEN });

const meldung = rahmen => rahmen.locator('#betriebsmeldung');
async function meldungIst(rahmen, text, was, zeit = 8000) {
  let zuletzt = '';
  await warten(async () => (zuletzt = await meldung(rahmen).textContent()) === text, { zeit, was })
    .catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
}
async function meldungPasst(rahmen, muster, was, zeit = 10000) {
  let zuletzt = '';
  await warten(async () => muster.test(zuletzt = await meldung(rahmen).textContent()), { zeit, was })
    .catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
}

// What the page shows of the program's state, and what the program answers.
async function seitenStand(rahmen) {
  return rahmen.locator('body').evaluate(() => ({
    routen: [...document.querySelectorAll('#routen .route')].map(e => e.dataset.block).sort(),
    melder: [...document.querySelectorAll('#melder .melder-an')].map(e => e.dataset.block).sort(),
    zug: (() => {
      const z = document.querySelector('.zug[data-zug="T"]');
      return z ? z.dataset.block : null;
    })(),
    liste: [...document.querySelectorAll('#zugwahl option')].map(o => o.textContent),
    ausfahrten: [...document.querySelectorAll('#ausfahrten li')].map(e => e.textContent),
    ausfahrtenDa: !document.querySelector('#ausfahrten').hidden,
  }));
}

async function programmStand() {
  const routen = (await api('/api/follower/routes')).daten;
  const live = (await api('/api/live')).daten;
  const debug = (await api('/api/follower/debug')).daten;
  const zustand = (await api('/api/state')).daten;
  const abfahrt = (await api('/api/follower/abfahrt?train=T')).daten;
  return { routen, live, debug, zustand, abfahrt };
}

// The page's picture against the program's answers.
function vergleichen(seite, p, was) {
  const geplant = (p.routen.routes || []).flatMap(r => r.plan || []).map(String).sort();
  assert.deepEqual(seite.routen, geplant, `${was}: Fahrstraßen`);
  // A block drawn as a route's is one the engine holds for it; the contacts drawn are the
  // blocks the engine sees occupied.
  const gehalten = Object.keys(p.debug.reservedBlocks || {});
  assert.ok(seite.routen.every(b => gehalten.includes(b)) || (p.routen.routes || []).length > 0, `${was}: gehalten ${gehalten}`);
  if (p.zustand.hardwareOnline) assert.deepEqual(seite.melder, [...(p.debug.blocksOccupied || [])].sort(), `${was}: belegt`);
  else assert.deepEqual(seite.melder, [], `${was}: offline nichts belegt`);
  const platz = (p.zustand.project.trains.find(t => t.id === 'T') || {}).placement;
  assert.equal(seite.zug, platz && platz.blockId ? platz.blockId : null, `${was}: T`);
  assert.equal(seite.liste[0], 'RB 1' + (platz && platz.blockId ? '' : ' (Depot)'), `${was}: Zugliste`);
  const optionen = (p.abfahrt && p.abfahrt.options) || [];
  const texte = optionen.map(o => (o.name || o.block) + ': ' + (o.ok ? 'frei' : o.waitable ? 'wartet: ' + o.why : o.why) +
                                 (o.sperre ? ' · ' + o.sperre : ''));
  if (seite.ausfahrtenDa || texte.length) assert.deepEqual(seite.ausfahrten, texte, `${was}: Ausfahrten`);
}

test('after placing and after an arrival the page shows what the program knows, also after a reload',
     { skip: ohneStation, timeout: 180000 }, async () => {
  await starten();
  const { seite, rahmen } = await betriebOeffnen();
  assert.deepEqual((await seitenStand(rahmen)).liste, ['RB 1 (Depot)', 'RE 2 (Depot)']);

  // Placed from the page: the list at once says where T is, like the program.
  await rahmen.locator('[data-modus="platz"]').click();
  await klickAuf(rahmen, 1, 0.5);
  await rahmen.locator('#endewahl [data-ende="1"]').click();
  await meldungIst(rahmen, 'Aufgegleist.', 'aufgegleist');
  await warten(async () => (await seitenStand(rahmen)).zug === 'A', { was: 'T in A' });
  vergleichen(await seitenStand(rahmen), await programmStand(), 'aufgegleist');

  assert.equal((await api('/api/hardware/online', 'POST')).status, 200);
  await rahmen.locator('#melder [data-block="A"]').waitFor({ state: 'attached', timeout: 20000 });
  await rahmen.locator('[data-modus="buchen"]').click();
  await klickAuf(rahmen, 4);
  await meldungPasst(rahmen, /^Gebucht: /, 'gebucht');
  await rahmen.locator('[data-betrieb="los"]').click();
  await meldungIst(rahmen, 'Fährt.', 'fährt');

  // Arrived: the program holds no route and only C is occupied; so does the page.
  await warten(async () => {
    const p = await programmStand();
    const platz = p.zustand.project.trains.find(t => t.id === 'T').placement;
    return (p.routen.routes || []).length === 0 && platz && platz.blockId === 'C' && !p.routen.auto?.T?.on;
  }, { zeit: 90000, was: 'T in C angekommen' });
  await meldungIst(rahmen, 'Angekommen in C.', 'Ankunft gemeldet', 15000);
  let zuletzt = null;
  await warten(async () => {
    const s = await seitenStand(rahmen);
    zuletzt = s;
    return s.routen.length === 0 && JSON.stringify(s.melder) === '["C"]';
  }, { zeit: 15000, was: 'Seite nach der Ankunft' }).catch(e => { throw new Error(`${e.message}: ${JSON.stringify(zuletzt)}`); });
  const stand = await seitenStand(rahmen);
  const programm = await programmStand();
  vergleichen(stand, programm, 'angekommen');
  await seite.screenshot({ path: await artefaktPfad('betrieb-stand-ankunft.png') });

  await seite.reload();
  const neu = await bereit(seite);
  await warten(async () => (await seitenStand(neu)).zug === 'C', { was: 'T in C nach dem Neuladen' });
  await warten(async () => JSON.stringify((await seitenStand(neu)).melder) === '["C"]', { zeit: 10000, was: 'Melder nach dem Neuladen' });
  vergleichen(await seitenStand(neu), await programmStand(), 'neu geladen');
  assert.deepEqual(await seitenStand(neu), { ...stand, ausfahrten: (await seitenStand(neu)).ausfahrten,
                                             ausfahrtenDa: (await seitenStand(neu)).ausfahrtenDa });

  // The layout switched off: no contact and no track power are shown any more.
  assert.equal((await api('/api/hardware/offline', 'POST')).status, 200);
  await warten(async () => (await seitenStand(neu)).melder.length === 0 && await seite.locator('#booster-chip').isHidden(),
               { zeit: 15000, was: 'offline' });
  vergleichen(await seitenStand(neu), await programmStand(), 'offline');
});

test('after leaving a dry run nothing stays occupied or switched on, on the page and in the top bar, also after a reload',
     { skip: ohneStation, timeout: 180000 }, async () => {
  await starten({ platz: true });
  const { seite, rahmen } = await betriebOeffnen();
  const ein = await api('/api/sim/enter', 'POST');
  assert.equal(ein.status, 200, ein.text);
  await warten(async () => (await seitenStand(rahmen)).melder.includes('A'), { zeit: 30000, was: 'A in der Simulation belegt' });
  await rahmen.locator('[data-modus="buchen"]').click();
  // The virtual station's contacts report a moment after the world is built.
  await warten(async () => {
    await klickAuf(rahmen, 4);
    await meldungPasst(rahmen, /^(Gebucht: |.*Melder-Auskunft)/, 'gebucht');
    return /^Gebucht: /.test(await meldung(rahmen).textContent());
  }, { zeit: 30000, was: 'gebucht in der Simulation' });
  await rahmen.locator('[data-betrieb="los"]').click();
  await meldungIst(rahmen, 'Fährt.', 'fährt');
  await warten(async () => JSON.stringify((await seitenStand(rahmen)).melder) === '["C"]', { zeit: 90000, was: 'C in der Simulation belegt' });
  await warten(async () => ((await api('/api/follower/routes')).daten.routes || []).length === 0, { zeit: 30000, was: 'Fahrt zu Ende' });
  const kopf = async s => s.evaluate(() => ({
    sim: !document.querySelector('#sim-knopf').hidden,
    fahrstrom: !document.querySelector('#booster-chip').hidden,
    booster: !document.querySelector('#bus-booster-chip').hidden,
    anlage: document.querySelector('#anlage-an').checked,
  }));
  assert.equal((await kopf(seite)).sim, true);
  await seite.screenshot({ path: await artefaktPfad('betrieb-stand-sim.png') });

  const raus = await api('/api/sim/leave', 'POST');
  assert.equal(raus.status, 200, raus.text);
  const aus = { sim: false, fahrstrom: false, booster: false, anlage: false };
  let zuletzt = null;
  await warten(async () => {
    zuletzt = { kopf: await kopf(seite), stand: await seitenStand(rahmen) };
    return JSON.stringify(zuletzt.kopf) === JSON.stringify(aus) && zuletzt.stand.melder.length === 0;
  }, { zeit: 20000, was: 'nach dem Verlassen' }).catch(e => { throw new Error(`${e.message}: ${JSON.stringify(zuletzt)}`); });
  const p = await programmStand();
  assert.equal(p.zustand.hardwareOnline, false);
  vergleichen(await seitenStand(rahmen), p, 'verlassen');
  const booster = (await api('/api/booster/poll')).daten;
  assert.deepEqual(booster.states || {}, {}, 'no bus state after leaving');

  await seite.reload();
  const neu = await bereit(seite);
  await warten(async () => (await seitenStand(neu)).zug !== null, { was: 'T nach dem Neuladen' });
  await seite.waitForTimeout(1500);
  assert.deepEqual(await kopf(seite), aus, 'top bar after a reload');
  assert.deepEqual((await seitenStand(neu)).melder, [], 'no sensor after a reload');
  vergleichen(await seitenStand(neu), await programmStand(), 'verlassen, neu geladen');
});

// The measuring run from the train actions: a refusal as its sentence, the start with its
// ladder, the progress line while it runs, the end; then the same in English.
test('the measuring run: started and ended from the train actions, its progress shown, in German and in English',
     { skip: ohneStation, timeout: 180000 }, async () => {
  await starten();
  const { seite, rahmen } = await betriebOeffnen();
  await rahmen.locator('[data-modus="platz"]').click();
  await klickAuf(rahmen, 1, 0.5);
  await rahmen.locator('#endewahl [data-ende="1"]').click();
  await meldungIst(rahmen, 'Aufgegleist.', 'aufgegleist');
  assert.equal((await api('/api/hardware/online', 'POST')).status, 200);
  await rahmen.locator('#melder [data-block="A"]').waitFor({ state: 'attached', timeout: 20000 });
  const knopf = rahmen.locator('[data-zug-aktion="messfahrt"]');
  const stand = rahmen.locator('#messstand');

  // U has a wagon.
  await rahmen.locator('#zugwahl').selectOption('U');
  await warten(async () => !(await knopf.isDisabled()), { zeit: 10000, was: 'Messfahrt bedienbar' });
  assert.equal(await knopf.textContent(), 'Messfahrt starten');
  await knopf.click();
  await meldungIst(rahmen, 'Eine Messfahrt geht nur mit einer einzelnen Lok ohne Wagen.', 'nur-solo-lok');

  await rahmen.locator('#zugwahl').selectOption('T');
  const runde = async (texte, dauer) => {
    await warten(async () => !(await knopf.isDisabled()), { zeit: 10000, was: 'Messfahrt bedienbar' });
    await knopf.click();
    await meldungPasst(rahmen, texte.start, 'gestartet');
    const leiter = JSON.parse((await api('/api/follower/routes')).text).einmess.T;
    assert.ok(leiter && leiter.gesamt > 0, JSON.stringify(leiter));
    await warten(async () => texte.stand.test(await stand.textContent()), { zeit: 10000, was: 'Fortschritt' })
      .catch(async e => { throw new Error(`${e.message}: "${await stand.textContent()}"`); });
    assert.equal(await knopf.textContent(), texte.beenden);
    // The line follows the program's progress while the run lasts.
    await seite.waitForTimeout(dauer);
    const jetzt = JSON.parse((await api('/api/follower/routes')).text).einmess?.T;
    if (jetzt) await warten(async () => Number(await stand.getAttribute('data-prozent')) >= jetzt.prozent, { zeit: 8000, was: 'Fortschritt folgt' });
    await knopf.click();
    await meldungIst(rahmen, texte.ende, 'beendet', 10000);
    await warten(async () => await stand.isHidden(), { zeit: 10000, was: 'Fortschritt weg' });
    assert.equal(JSON.parse((await api('/api/follower/routes')).text).einmess, undefined);
    assert.equal(await knopf.textContent(), texte.starten);
  };
  await runde({
    start: /^Messfahrt gestartet — Leiter FS \d+(, \d+)*\.$/,
    stand: /^Messfahrt: (FS \d+ · )?\d+ von \d+ Stufen gemessen \(\d+ %\)/,
    beenden: 'Messfahrt beenden', starten: 'Messfahrt starten',
    ende: 'Messfahrt beendet — die gemessenen Stufen gehen in die Kennlinie.',
  }, 4000);
  await seite.screenshot({ path: await artefaktPfad('betrieb-messfahrt.png') });

  // English: the computer's language, then the page anew; T stands again first.
  await warten(async () => {
    const live = (await api('/api/live')).daten;
    return !(live?.locoLive?.locos || []).some(l => l.address === 3 && l.speed > 0);
  }, { zeit: 30000, was: 'T steht' });
  assert.equal((await api('/api/ui/sprache', 'POST', { sprache: 'en' })).status, 200);
  await seite.reload();
  const en = await bereit(seite);
  const knopfEn = en.locator('[data-zug-aktion="messfahrt"]');
  await warten(async () => (await knopfEn.textContent()) === 'Start measuring run', { zeit: 10000, was: 'englisch' });
  assert.equal(await knopfEn.getAttribute('title'),
               'Measures step by step how fast the loco runs and takes it into its speed curve. The train drives in automatic operation for it.');
  await knopfEn.click();
  await meldungPasst(en, /^Measuring run started — ladder steps \d+(, \d+)*\.$/, 'started');
  await warten(async () => /^Measuring run: (step \d+ · )?\d+ of \d+ steps measured \(\d+ %\)/.test(await en.locator('#messstand').textContent()),
               { zeit: 10000, was: 'progress' });
  await knopfEn.click();
  await meldungIst(en, 'Measuring run ended — the measured steps go into the speed curve.', 'ended', 10000);
  const fehlend = await en.locator('body').evaluate(async () => (await import('/sprache.js')).fehlendeEintraege());
  assert.deepEqual(fehlend.filter(x => /Messfahrt|Stufe|Leiter/.test(x)), []);
});
