// The locomotive counters end to end: the built program drives a train on the fake Z21's
// simulated layout (not the dry run), the maintenance list shows the distance and running time
// grow, a pass reports them to the fake portal, whose totals come back in the fetched status,
// and a restart of the program reads the counters back from the project.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { ordnerSchreiben } from './anlage-ordner.mjs';
import { apiJson, zugProjekt } from './betrieb-seite.mjs';
import { warten } from './browser.mjs';
import { fakePortalStarten, ohneFake } from './fakeportal.mjs';
import { Programm } from './programm.mjs';
import { Station, ohneStation } from './station.mjs';

const lauf = {};
after(async () => {
  await lauf.prog?.stop();
  await lauf.station?.stop();
  lauf.portal?.stop();
  if (lauf.tmp) await rm(lauf.tmp, { recursive: true, force: true });
});

// T with L3, linked to database entry 20, in block A of the straight line.
function projekt(host) {
  const p = zugProjekt(host);
  p.anlage.locos[0].lokId = 20;
  p.anlage.locos[0].wartung_sekunden = 144000;
  return p;
}

const zeile = async () => (await apiJson(lauf.prog, '/api/lokwartung')).daten?.loks?.L3;

test('driven distance and time are counted, reported and kept over a restart',
     { skip: ohneFake || ohneStation, timeout: 180000 }, async () => {
  lauf.portal = await fakePortalStarten({ loks: [{ id: 20, name: 'Lok 3', address: 3 }], wartung: { 20: { faellig: false } } },
                                        ['--abgleich', '0']);
  lauf.tmp = await mkdtemp(path.join(tmpdir(), 'talvor-wartung-'));
  lauf.station = new Station();
  const stationsOrdner = path.join(lauf.tmp, 'station');
  await ordnerSchreiben(stationsOrdner, projekt(''));
  await lauf.station.start(['--anlage', stationsOrdner]);
  const ordner = path.join(lauf.tmp, 'Strecke');
  await ordnerSchreiben(ordner, projekt(lauf.station.host));
  lauf.prog = new Programm({
    env: { DRAVO_DISPATCHER: '0', ...lauf.portal.umgebung },
    vorbereiten: async konfig => {
      await mkdir(path.join(konfig, 'Dravo-TALVOR'), { recursive: true });
      await writeFile(path.join(konfig, 'Dravo-TALVOR', 'workspace.json'),
                      JSON.stringify({ version: 1, dir: '', lastPath: ordner }));
    },
  });
  await lauf.prog.start();
  const vorher = await zeile();
  assert.equal(vorher.meter, 0);
  assert.equal(vorher.lokId, 20);

  assert.equal((await apiJson(lauf.prog, '/api/hardware/online', 'POST')).status, 200);
  const fahren = speed => apiJson(lauf.prog, '/api/loco/speed', 'POST',
    { interfaceId: 'z', address: 3, protocol: 'dcc', speedSteps: 128, speed, direction: 'forward' });
  assert.equal((await fahren(20)).status, 200);
  // A failure shows the counters and the program's log: whether the train was heard moving.
  await warten(async () => {
    const z = await zeile();
    return z.meter > 0.5 && z.sekunden >= 3;
  }, { was: 'gezählt' }).catch(async e => {
    throw new Error(`${e.message}\n${JSON.stringify(await zeile())}\n${lauf.prog.letzteZeilen(80)}`);
  });
  assert.equal((await fahren(0)).status, 200);
  const gefahren = await zeile();
  assert.ok(gefahren.offenMeter > 0 && gefahren.offenSekunden >= 3, JSON.stringify(gefahren));

  // Signed in, a pass for the locomotive reports the whole units (the list rounds to 0.1 s, so
  // at least 2 s of the 3 shown) and fetches the status.
  assert.equal((await apiJson(lauf.prog, '/api/portal/anmelden', 'POST', {})).status, 200);
  await warten(async () => (await apiJson(lauf.prog, '/api/portal')).daten?.angemeldet === true, { was: 'angemeldet' });
  const nachPass = (await apiJson(lauf.prog, '/api/lokwartung?id=L3&frisch=1')).daten.loks.L3;
  assert.ok(nachPass.stand, JSON.stringify(nachPass));
  assert.ok(nachPass.stand.zaehler.laufzeit_s >= 2, JSON.stringify([gefahren, nachPass]));
  // Below one second stays open (shown rounded to 0.1 s).
  assert.ok(nachPass.offenSekunden <= 1, JSON.stringify(nachPass));

  // The counters reach the project on the way out and come back from it.
  await lauf.prog.anhalten();
  await lauf.prog.wiederStarten();
  const danach = await zeile();
  assert.ok(danach.sekunden >= nachPass.sekunden - 0.1, JSON.stringify(danach));
  assert.ok(danach.meter > 0);
});
