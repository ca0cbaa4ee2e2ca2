// The chosen train's commands on the operate page against the real program (with the route
// dispatcher) and the fake Z21 station running the layout X – A – B – C – Y (A 60 cm): turn,
// home, direction, the departure arrow, waypoint plans and moving up. Train T (20 cm, L3 on
// DCC 3) stands in A facing end 1 in the program's project; on the station's layout no vehicle
// stands, so A reports free.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { warten } from './browser.mjs';
import { ohneStation } from './station.mjs';
import { apiJson, betriebOeffnen, meldungIst, mitLauf } from './betrieb-seite.mjs';

const lauf = mitLauf();
let station, prog;

// wendezug: T has a cab at both ends, so it may leave over either end.
async function starten({ wendezug = false } = {}) {
  await lauf.starten({ wendezug }, { platz: false });
  ({ station, prog } = lauf);
  const an = await apiJson(prog, '/api/hardware/online', 'POST');
  assert.equal(an.status, 200, an.text);
  // The program books nothing while the station's sensors are still starting up.
  const frei = async () => ((await apiJson(prog, '/api/follower/abfahrt?train=T')).daten?.options || []).some(o => o.block === 'B' && o.ok === true);
  await warten(frei, { zeit: 30000, was: 'Ausfahrt nach B frei' });
  return betriebOeffnen(lauf.browser, prog);
}

const platz = async () => (await apiJson(prog, '/api/state')).daten.project.trains[0].placement;
const zugAttr = (rahmen, attr) => rahmen.locator('.zug[data-zug="T"]').getAttribute(attr, { timeout: 2000 }).catch(() => null);
const aktion = (rahmen, art) => rahmen.locator(`[data-zug-aktion="${art}"]`);
// The drive commands of L3 the station received (LAN_X_SET_LOCO_DRIVE, DCC 3, 128 steps).
const fahrten = () => station.zeilen.filter(z => z.startsWith('rx 0A 00 40 00 E4 13 00 03 ')).map(z => z.slice(3));
const STOPP_RUECK = '0A 00 40 00 E4 13 00 03 00 F4';
const STOPP_VOR = '0A 00 40 00 E4 13 00 03 80 74';

test('turn twice, home set and cleared, direction change and the departure arrow over the rear end',
     { skip: ohneStation, timeout: 150000 }, async () => {
  const { rahmen } = await starten({ wendezug: true });
  await warten(async () => (await zugAttr(rahmen, 'data-block')) === 'A', { zeit: 10000, was: 'T in A' });
  const vorher = await platz();
  const kopf = vorher.posCm;
  assert.equal(await zugAttr(rahmen, 'data-heck-cm'), String(kopf - 20));
  const vorn = () => rahmen.locator('#pfeilwahl [data-vorn="true"]').getAttribute('data-pfeil');
  assert.equal(await vorn(), '1');
  // The arrow's ends are named as the placing dialog names them, the forward one marked.
  const pfeilText = ende => rahmen.locator(`#pfeilwahl [data-pfeil="${ende}"]`).textContent();
  await warten(async () => (await pfeilText(1)) === 'Richtung B (vorwärts)' && (await pfeilText(0)) === 'Richtung X',
               { zeit: 10000, was: 'Pfeile nach Richtung benannt' })
    .catch(async e => { throw new Error(`${e.message}: ${await pfeilText(0)} / ${await pfeilText(1)}`); });

  // Turned, L3 gets a stop facing backwards; with the station's echo T leaves over end 0, its
  // head now at the other end of the same body, its nose where the vehicles point. Turned again,
  // everything is as it was, the nose now known.
  let bisher = fahrten().length;
  await aktion(rahmen, 'wende').click();
  await meldungIst(rahmen, 'Gewendet in A.', 'gewendet');
  await warten(async () => fahrten().slice(bisher).includes(STOPP_RUECK), { was: 'Stopp rückwärts für die Wende' });
  await warten(async () => (await vorn()) === '0', { zeit: 10000, was: 'Ausfahrt-Ende nach dem Echo' });
  await warten(async () => (await zugAttr(rahmen, 'data-heck-cm')) === String(kopf), { was: 'Kopf am anderen Ende' });
  const gedreht = await platz();
  assert.deepEqual([gedreht.forwardEnd, gedreht.orient, gedreht.dir], [0, 1, -1]);
  bisher = fahrten().length;
  await aktion(rahmen, 'wende').click();
  await warten(async () => fahrten().slice(bisher).includes(STOPP_VOR), { was: 'Stopp vorwärts für die zweite Wende' });
  await warten(async () => (await zugAttr(rahmen, 'data-heck-cm')) === String(kopf - 20), { zeit: 10000, was: 'zurückgedreht' })
    .catch(async e => {
      throw new Error(`${e.message}: Heck ${await zugAttr(rahmen, 'data-heck-cm')}, ${JSON.stringify(await platz())}\n` +
                      `${station.zeilen.slice(-40).join('\n')}\n${prog.letzteZeilen()}`);
    });
  const zurueck = await platz();
  assert.deepEqual([zurueck.forwardEnd, zurueck.orient, zurueck.dir], [1, 1, 1]);

  await aktion(rahmen, 'heimat').click();
  await meldungIst(rahmen, 'Heimat A gemerkt.', 'Heimat');
  assert.equal((await platz()).homeBlockId, 'A');
  assert.equal(await rahmen.locator('#zugstand').getAttribute('data-heimat'), 'A');
  await aktion(rahmen, 'heimat-weg').click();
  await meldungIst(rahmen, 'Heimatgleis gelöscht.', 'Heimat gelöscht');
  assert.equal((await platz()).homeBlockId, undefined);
  assert.equal(await rahmen.locator('#zugstand').getAttribute('data-heimat'), '');

  // The direction change stops L3 in reverse; the station's echo moves the exit end. The
  // station prints what it received a little later than it answers: its own stop is awaited,
  // not the first turn's.
  bisher = fahrten().length;
  await aktion(rahmen, 'richtung').click();
  await meldungIst(rahmen, 'Die Lok fährt jetzt rückwärts.', 'Richtung');
  await warten(async () => fahrten().slice(bisher).includes(STOPP_RUECK), { was: 'Stopp rückwärts an der Station' });
  await warten(async () => (await vorn()) === '0', { zeit: 10000, was: 'Ausfahrt-Ende nach dem Echo' });

  // The arrow over the rear end (now end 1) sends L3 a stop forward before the departure.
  bisher = fahrten().length;
  await rahmen.locator('#pfeilwahl [data-pfeil="1"]').click();
  await meldungIst(rahmen, 'Abfahrt: Richtung B.', 'Pfeil');
  await warten(async () => fahrten().slice(bisher).includes(STOPP_VOR), { was: 'Stopp vorwärts für den Pfeil' });
  assert.equal(fahrten()[bisher], STOPP_VOR);
});

test('the arrow refused over the rear end; a waypoint plan set; moving up refused by a locked block, then into B at creep speed; a plan refused without track power, and cancelled',
     { skip: ohneStation, timeout: 150000 }, async () => {
  const { seite, rahmen } = await starten();
  await warten(async () => (await zugAttr(rahmen, 'data-block')) === 'A', { zeit: 10000, was: 'T in A' });
  const plaene = [];
  seite.on('request', r => { if (new URL(r.url()).pathname === '/api/dispatch/plan') plaene.push(JSON.parse(r.postData())); });
  const modus = () => rahmen.locator('#zugstand').getAttribute('data-modus');

  // T has a cab at one end only: it may not leave over its rear end. (Turned twice first, the
  // engine follows T from its new placement.)
  for (const n of [1, 2]) {
    await aktion(rahmen, 'wende').click();
    await warten(async () => (await rahmen.locator('#pfeilwahl [data-vorn="true"]').getAttribute('data-pfeil')) === String(n - 1),
                 { was: 'gewendet ' + n });
  }
  await rahmen.locator('#pfeilwahl [data-pfeil="0"]').click();
  await meldungIst(rahmen, 'Über dieses Blockende darf der Zug nicht abfahren (kein Wendezug, Einbahn oder Fahrzeug-Regel)',
                   'Pfeil abgelehnt', 'fehler');

  // A chain whose one stop is the train's own block is done at once: the train stays.
  await rahmen.locator('#planstopps').fill('A');
  await aktion(rahmen, 'plan').click();
  await meldungIst(rahmen, 'Wegpunkte: A', 'Plan A');

  // Moving up: B, the only neighbour ahead, is locked.
  const sperre = await apiJson(prog, '/api/block/lock', 'POST', { block: 'B', locked: true });
  assert.equal(sperre.status, 200, sperre.text);
  await aktion(rahmen, 'vorruecken').click();
  await warten(async () => (await rahmen.locator('#betriebsmeldung').textContent()).startsWith('B: '), { was: 'Vorrücken abgelehnt' });
  assert.match(await rahmen.locator('#betriebsmeldung').textContent(), /gesperrt/);
  assert.equal(await rahmen.locator('#betriebsmeldung').getAttribute('data-art'), 'fehler');
  assert.equal((await apiJson(prog, '/api/block/lock', 'POST', { block: 'B', locked: false })).status, 200);
  const bisher = fahrten().length;
  await aktion(rahmen, 'vorruecken').click();
  await meldungIst(rahmen, 'Rückt vor bis B.', 'vorgerückt', 'info');
  await warten(async () => fahrten().slice(bisher).some(f => f.slice(24, 26) !== '80' && f.slice(24, 26) !== '00'), { zeit: 10000, was: 'L3 fährt' });
  const routen = (await apiJson(prog, '/api/follower/routes')).daten;
  assert.deepEqual(routen.routes.map(r => [r.train, r.from, r.end]), [['T', 'A', 'B']]);

  // Without track power a chain is refused with the program's reason.
  station.befehl('strom 0');
  await rahmen.locator('#planstopps').fill('B, , C');
  await rahmen.locator('#planrund').check();
  const antwort = seite.waitForResponse(r => new URL(r.url()).pathname === '/api/dispatch/plan');
  await aktion(rahmen, 'plan').click();
  const abgelehnt = await (await antwort).json();
  assert.equal(abgelehnt.gesperrt, true);
  await meldungIst(rahmen, abgelehnt.message, 'Plan gesperrt', 'fehler');

  // Blanks only cancel: the train leaves automatic mode.
  await rahmen.locator('#planstopps').fill(' , ');
  await aktion(rahmen, 'plan').click();
  await meldungIst(rahmen, 'Plan abgebrochen.', 'abgebrochen');
  await warten(async () => (await modus()) === 'manuell', { was: 'Modus manuell' });
  assert.deepEqual(plaene, [{ trainId: 'T', stops: ['A'], loop: false }, { trainId: 'T', stops: ['B', 'C'], loop: true },
                            { trainId: 'T', stops: [], loop: false }]);
});
