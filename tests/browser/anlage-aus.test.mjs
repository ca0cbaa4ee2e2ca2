// Operating safely from the browser against the real program (with the route dispatcher) and the
// fake Z21 station running the layout X – A – B – C – Y: the layout switched off in the top bar
// while T drives (its locomotive is stopped at the station before the program leaves it), a
// forced stop (a short circuit here) shown at the train, in the trains panel and in the top bar
// until acknowledged, and a train facing away
// from its route turned with "⟳ Wenden" and driven off backwards.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { warten } from './browser.mjs';
import { ohneStation } from './station.mjs';
import { apiJson, betriebOeffnen, klickAuf, meldungIst, mitLauf } from './betrieb-seite.mjs';

const lauf = mitLauf();

// The drive commands of L3 the station received (LAN_X_SET_LOCO_DRIVE, DCC 3, 128 steps).
const fahrten = () => lauf.station.zeilen.filter(z => z.startsWith('rx 0A 00 40 00 E4 13 00 03 ')).map(z => z.slice(3));
const stufe = d => parseInt(d.slice(24, 26), 16) & 0x7f;
const vorwaerts = d => (parseInt(d.slice(24, 26), 16) & 0x80) !== 0;
const STOPP_VOR = '0A 00 40 00 E4 13 00 03 80 74';
const STOPP_RUECK = '0A 00 40 00 E4 13 00 03 00 F4';
const ABMELDEN = '04 00 30 00';

// T facing end 0 of A: the program's and the station's copy alike.
const nachEnde0 = { mehr: { trains: [{ id: 'T', name: 'T', lenCm: 20, locos: [{ id: 'L3' }], wagons: [],
                                       placement: { blockId: 'A', posCm: 20, forwardEnd: 0, orient: 0 } }] } };

async function starten(programm = {}, station = programm) {
  await lauf.starten(programm, station);
  const an = await apiJson(lauf.prog, '/api/hardware/online', 'POST');
  assert.equal(an.status, 200, an.text);
  return betriebOeffnen(lauf.browser, lauf.prog);
}

// Books T to C by a click on C's piece and sends it off.
async function buchenUndLos(seite, rahmen) {
  await rahmen.locator('[data-modus="buchen"]').click();
  const frei = async () => ((await apiJson(lauf.prog, '/api/follower/abfahrt?train=T')).daten?.options || []).some(o => o.block === 'B' && o.ok === true);
  await warten(frei, { zeit: 30000, was: 'Ausfahrt nach B frei' });
  await klickAuf(rahmen, 4);
  await meldungIst(rahmen, 'Gebucht: B → C', 'gebucht');
  await rahmen.locator('[data-betrieb="los"]').click();
  await meldungIst(rahmen, 'Fährt.', 'fährt');
}

// T booked to C and driving: L3 got a step above 1 since.
async function losFahren() {
  const { seite, rahmen } = await starten();
  const vorher = fahrten().length;
  await buchenUndLos(seite, rahmen);
  await warten(async () => fahrten().slice(vorher).some(d => stufe(d) > 1), { zeit: 15000, was: 'L3 fährt' });
  return { seite, rahmen };
}

test('the layout switched off in the top bar while T drives: L3 gets step 0 before the program leaves the station',
     { skip: ohneStation, timeout: 150000 }, async () => {
  const { seite, rahmen } = await losFahren();

  const schalter = seite.locator('#anlage-an');
  assert.equal(await schalter.isChecked(), true);
  const bisher = lauf.station.zeilen.length;
  await schalter.click();
  await warten(async () => !(await schalter.isChecked()) && !(await schalter.isDisabled()), { zeit: 15000, was: 'Anlage aus' });
  // The station program prints what it received in batches, so its lines can come after the
  // switch shows the new state.
  const empfangen = () => lauf.station.zeilen.slice(bisher).map(z => z.slice(3));
  await warten(async () => empfangen().includes(STOPP_VOR) || empfangen().includes(ABMELDEN), { was: 'Zeilen der Station' })
    .catch(() => {});
  const danach = empfangen();
  const halt = danach.indexOf(STOPP_VOR);
  assert.ok(halt >= 0, 'Halt an der Station: ' + danach.join(' | '));
  const ab = danach.indexOf(ABMELDEN);
  assert.ok(ab < 0 || ab > halt, 'erst der Halt, dann die Abmeldung: ' + danach.join(' | '));
  assert.ok(!danach.slice(halt + 1).some(d => d.startsWith('0A 00 40 00 E4 13 00 03 ') && stufe(d) > 1), 'nach dem Halt kein Fahrbefehl mehr');
  const staat = (await apiJson(lauf.prog, '/api/state')).daten;
  assert.equal(staat.hardwareOnline, false);
  // The drive order ended with the switch-off: the side panel says so instead of "Fährt.".
  await meldungIst(rahmen, 'Fahrt beendet in A.', 'Fahrt beendet nach Anlage aus')
    .catch(async e => {
      const text = await rahmen.locator('#betriebsmeldung').textContent();
      if (!/^Fahrt beendet in |^Angekommen in /.test(text || '')) throw e;
    });
  assert.notEqual(await rahmen.locator('#betriebsmeldung').textContent(), 'Fährt.');
  // Its route is given back, on the server and on the page: nothing ahead of T stays reserved.
  const voraus = r => (Array.isArray(r && r.routes) ? r.routes : []).filter(x => x.train === 'T').flatMap(x => x.blocks || [])
    .filter(b => b === 'B' || b === 'C');
  await warten(async () => !voraus((await apiJson(lauf.prog, '/api/follower/routes')).daten).length,
               { zeit: 10000, was: 'Fahrstraße freigegeben' });
  await warten(async () => !/(^|[,;])(B|C)([,;]|$)/.test((await rahmen.locator('[data-ebene="routen"], #routen').first().getAttribute('data-gebucht').catch(() => '')) || '') &&
                           (await rahmen.locator('.route.gebucht[data-block="C"], .route.geplant[data-block="C"]').count()) === 0,
               { zeit: 10000, was: 'keine Reservierung auf der Seite' });
});

// Each line of the alarm text at T lies inside the plan, left of the side panel, and is what the
// page shows at both its ends, in the track page's frame and in the window around it.
async function alarmNichtVerdeckt(seite, rahmen) {
  const zeilen = await rahmen.locator('.zug[data-zug="T"] .zugalarm').evaluate(t => {
    const f = document.querySelector('#flaeche').getBoundingClientRect();
    const teile = t.querySelector('tspan') ? [...t.querySelectorAll('tspan')] : [t];
    return teile.map(e => {
      const r = e.getBoundingClientRect();
      const y = r.top + r.height / 2;
      const trifft = x => { const h = document.elementFromPoint(x, y); return !!h && (h === t || t.contains(h)); };
      return { rechts: r.right, y, innen: r.width > 0 && r.left >= f.left && r.right <= f.right,
               anfang: trifft(r.left + 2), ende: trifft(r.right - 2) };
    });
  });
  const box = await seite.locator('#gleisrahmen').boundingBox();
  for (const z of zeilen) {
    assert.ok(z.innen && z.anfang && z.ende, JSON.stringify(zeilen));
    const aussen = await seite.evaluate(([x, y]) => document.elementFromPoint(x, y)?.id || '', [box.x + z.rechts - 2, box.y + z.y]);
    assert.equal(aussen, 'gleisrahmen', JSON.stringify(z));
  }
}

test('a forced stop is shown at the train, in the trains panel and in the top bar until acknowledged',
     { skip: ohneStation, timeout: 150000 }, async () => {
  const { seite, rahmen } = await losFahren();
  // A short circuit at the station: the program stops T.
  lauf.station.befehl('kurz 1');
  const leiste = seite.locator('#alarm-meldung');
  await warten(async () => !(await leiste.isHidden()), { zeit: 40000, was: 'Alarm in der Kopfleiste' })
    .catch(async e => { throw new Error(e.message + ': ' + (await apiJson(lauf.prog, '/api/logbuch')).text.slice(-1500)); });
  const text = await seite.locator('#alarm-text').textContent();
  // Stopped for the short circuit, or by the watchdog when the power went before the train moved.
  const GESTOPPT = /Kurzschluss: Zug angehalten|Wachhund: T macht keinen Fortschritt — Zwangshalt/;
  assert.match(text, /^🛑 T: /);
  assert.match(text, GESTOPPT);
  await warten(async () => GESTOPPT.test((await rahmen.locator('.zug[data-zug="T"]').getAttribute('data-alarm')) || ''),
               { zeit: 10000, was: 'Alarm am Zug' });
  assert.match(await rahmen.locator('.zug[data-zug="T"] .zugalarm').textContent(), GESTOPPT);
  await alarmNichtVerdeckt(seite, rahmen);
  // A narrower window leaves less room left of the side panel: the text wraps or moves.
  await seite.setViewportSize({ width: 800, height: 720 });
  await warten(async () => {
    try { await alarmNichtVerdeckt(seite, rahmen); return true; } catch { return false; }
  }, { zeit: 10000, was: 'Alarmtext bei 800 px sichtbar' }).catch(() => alarmNichtVerdeckt(seite, rahmen));
  await seite.setViewportSize({ width: 1280, height: 720 });

  const panel = await lauf.browser.kontext.newPage();
  await panel.goto(lauf.prog.url + '/?panel=zuege');
  const zeile = panel.locator('.zuege-zug[data-zug="T"] .zuege-alarm');
  await warten(async () => GESTOPPT.test((await zeile.textContent()) || ''), { zeit: 10000, was: 'Alarm im Züge-Fenster' });

  // Acknowledged in the top bar: gone there, at the train and in the panel.
  await seite.locator('#alarm-quittieren').click();
  await warten(async () => await leiste.isHidden(), { was: 'Kopfleiste quittiert' });
  await warten(async () => (await rahmen.locator('.zug[data-zug="T"]').getAttribute('data-alarm')) === null, { was: 'Zug quittiert' });
  await warten(async () => await zeile.isHidden(), { was: 'Züge-Fenster quittiert' });
  // A reload keeps it acknowledged.
  await seite.reload();
  await seite.waitForTimeout(1500);
  assert.equal(await seite.locator('#alarm-meldung').isHidden(), true);
});

test('T facing away from its route: "⟳ Wenden" reverses L3, the route to C is booked and the steps drive it backwards',
     { skip: ohneStation, timeout: 150000 }, async () => {
  const { seite, rahmen } = await starten(nachEnde0);
  await warten(async () => (await rahmen.locator('.zug[data-zug="T"]').getAttribute('data-block', { timeout: 2000 }).catch(() => null)) === 'A',
               { zeit: 10000, was: 'T in A' });
  const wende = rahmen.locator('[data-zug-aktion="wende"]');
  assert.match(await wende.getAttribute('title'), /Gegenrichtung/);
  assert.match(await rahmen.locator('[data-zug-aktion="richtung"]').getAttribute('title'), /Nur die Fahrtrichtung/);

  const vorher = fahrten().length;
  await wende.click();
  await meldungIst(rahmen, 'Gewendet in A.', 'gewendet');
  await warten(async () => fahrten().slice(vorher).includes(STOPP_RUECK), { zeit: 10000, was: 'Halt rückwärts an der Station' });
  await warten(async () => (await apiJson(lauf.prog, '/api/state')).daten.project.trains[0].placement.forwardEnd === 1,
               { zeit: 10000, was: 'Ausfahrt-Ende nach dem Echo' });

  const los = fahrten().length;
  await buchenUndLos(seite, rahmen);
  await warten(async () => fahrten().slice(los).some(d => stufe(d) > 1), { zeit: 15000, was: 'L3 fährt' });
  const gefahren = fahrten().slice(los).filter(d => stufe(d) > 1);
  assert.ok(gefahren.every(d => !vorwaerts(d)), 'rückwärts aus A heraus: ' + gefahren.join(' | '));
  await warten(async () => (await rahmen.locator('.zug[data-zug="T"]').getAttribute('data-block')) === 'B', { zeit: 30000, was: 'T in B' });
});
