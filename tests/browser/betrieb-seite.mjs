// The operate page in the shell's track view, for the tests that run the program with the fake
// station: the project with train T on the line X – A – B – C – Y, one run of program and
// station per test, the page opened, its message line awaited and the program's answers read.

import { afterEach } from 'node:test';
import { rm } from 'node:fs/promises';
import { STRECKE, mitStationStarten } from './anlage-ordner.mjs';
import { browserStarten, klickBei, warten } from './browser.mjs';
import { FERN_NAME, label } from './umgebung.mjs';

// Train T (20 cm, L3 on DCC 3 with 5 cm/s per step) standing in A facing end 1, `posCm` into
// it, unless `platz` is false; `name` is T's name; `wendezug`: T has a cab at both ends. `mehr`
// adds keys to the project.
export function zugProjekt(host, { platz = true, posCm = 40, name = 'T', wendezug = false, mehr = {} } = {}) {
  const kurve = { cmPerS: {}, samples: {} };
  for (let s = 1; s <= 126; s++) { kurve.cmPerS[s] = 5 * s; kurve.samples[s] = 2; }
  const zug = { id: 'T', name, lenCm: 20, locos: [{ id: 'L3' }], wagons: [], wendezug };
  if (platz) zug.placement = { blockId: 'A', posCm, forwardEnd: 1 };
  return {
    anlage: {
      schemaVersion: 15,
      project: { name: 'Strecke' },
      interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host, enabled: true,
                     capabilities: ['drive', 'switch', 'feedback'], standardFor: ['drive', 'switch', 'feedback'] }],
      locos: [{ id: 'L3', name: 'Lok 3', address: 3, protocol: 'dcc', speedSteps: 128, interfaceId: 'z', lengthCm: 20 }],
      trains: [zug],
      trackPlan: { revision: 1, schemaVersion: 2, model: STRECKE },
      eingelernt: { L3: kurve },
      ...mehr,
    },
    gelernt: { schemaVersion: 5, lokKurven: { L3: kurve } },
  };
}

// A browser that counts as one on the network: chromium resolves FERN_NAME to 127.0.0.1, the
// traffic stays on loopback.
export const fernBrowser = () => browserStarten({
  extraArgs: [`--host-resolver-rules=MAP ${FERN_NAME} 127.0.0.1`, '--disable-features=HttpsUpgrades'],
});

// Every test of the calling file runs program, station and browser in `lauf`, started by
// lauf.starten(optionen for the program's project, optionen for the station's) and ended after
// the test. projekt(host, optionen) gives the folder's contents, zugProjekt unless given.
export function mitLauf(projekt = zugProjekt) {
  const lauf = {
    async starten(programm = {}, station = programm) {
      Object.assign(lauf, await mitStationStarten('talvor-betrieb-', host => projekt(host, programm), projekt('', station)));
      lauf.browser = await browserStarten();
    },
  };
  afterEach(async () => {
    await lauf.browser?.schliessen();
    await lauf.prog?.stop();
    await lauf.station?.stop();
    if (lauf.tmp) await rm(lauf.tmp, { recursive: true, force: true });
    lauf.browser = lauf.prog = lauf.station = lauf.tmp = null;
  });
  return lauf;
}

// A new window of browser `b` on the program's track view, switched to operate mode; gives
// the page and the track page's frame once the plan is drawn. fern: `b` is a browser on the
// network (from fernBrowser()); verbunden: as for betriebBereit.
export async function betriebOeffnen(b, prog, { fern = false, verbunden } = {}) {
  const seite = await b.kontext.newPage();
  await seite.goto((fern ? `http://${FERN_NAME}:${prog.proxyPort}` : prog.url) + '/?tab=track');
  return { seite, rahmen: await betriebBereit(seite, { verbunden }) };
}

// The page `seite` on the track view (just opened or reloaded) once it is connected and the plan
// drawn, switched to operate mode (or `modus`); gives the track page's frame. verbunden: the
// connection label's texts that count as connected, by the page's language.
export async function betriebBereit(seite, { verbunden = ['verbunden'], modus = 'operate' } = {}) {
  await warten(async () => verbunden.includes(await label(seite)), { zeit: 8000, was: verbunden.join('/') });
  const rahmen = seite.frameLocator('#gleisrahmen');
  await rahmen.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  if ((await rahmen.locator('body').getAttribute('data-modus')) !== modus) {
    await seite.locator(`.umschalter [data-modus="${modus}"]`).click();
    await rahmen.locator(`body[data-modus="${modus}"][data-bereit="true"]`).waitFor({ timeout: 20000 });
  }
  return rahmen;
}

// A click on the line of track piece `id`, at the share `bei` of its length (booking, placing).
export const klickAuf = (rahmen, id, bei = 0.5) => klickBei(rahmen.locator(`[data-obj="insts:${id}"] .linie`).first(), bei);

// Waits until the page's message line reads `text` (and, where given, is of kind `art`).
export async function meldungIst(rahmen, text, was, art) {
  const m = rahmen.locator('#betriebsmeldung');
  let zuletzt = '';
  await warten(async () => (zuletzt = await m.textContent()) === text && (!art || (await m.getAttribute('data-art')) === art),
               { zeit: 10000, was }).catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
}

export async function apiJson(prog, pfad, methode = 'GET', json) {
  const init = { method: methode };
  if (json !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(json);
  }
  const r = await fetch(prog.url + pfad, init);
  const text = await r.text();
  let daten = null;
  try {
    daten = JSON.parse(text);
  } catch {
    // A plain-text answer.
  }
  return { status: r.status, text, daten };
}

// Waits until every feedback station of the follower is past its start-up grace (its blocks
// count as without sensor information until then, and a route over them is refused).
export async function melderBereit(prog) {
  await warten(async () => {
    const d = await apiJson(prog, '/api/follower/debug');
    const z = Object.values(d.daten?.auskunft?.zentralen || {});
    return z.length > 0 && z.every(x => x === 'AKTIV');
  }, { zeit: 20000, was: 'Melder der Zentralen aktiv' });
}
