// Operate mode of the track page against the real program (with the route dispatcher) and the
// fake Z21 station with the project's layout behind it: A (60 cm) → B (40 cm) → C (30 cm) with
// R-Bus contacts 1.1–1.3, train T (20 cm) led by L3 (DCC 3, 128 steps, 5 cm/s per step), and a
// turnout W1 (address 1) beside the line. The station's copy of the project has T's vehicle in
// A; the program's copy keeps T in the depot, so the operator places it from the page.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Programm } from './programm.mjs';
import { artefaktPfad, browserStarten, klickBei, warten } from './browser.mjs';
import { Station, ohneStation } from './station.mjs';
import { FERN_NAME, label } from './umgebung.mjs';
import { anfrage } from './seiten.mjs';

const PLAN = {
  insts: [
    { id: 1, type: 'straight', px: 0, py: 0, length: 360 },
    { id: 2, type: 'straight', px: 360, py: 0, length: 240 },
    { id: 3, type: 'straight', px: 600, py: 0, length: 180 },
    { id: 4, type: 'turnout_right', px: 300, py: 200, name: 'W1', swAddr: 1, state: 'stamm' },
  ],
  separators: [{ id: 's1', pieceId: 1, t: 1 }, { id: 's2', pieceId: 2, t: 1 }],
  blocks: [
    { id: 'A', anchor: { pieceId: 1, t: 0.5 }, sensors: [{ addr: '1.1' }] },
    { id: 'B', anchor: { pieceId: 2, t: 0.5 }, sensors: [{ addr: '1.2' }] },
    { id: 'C', anchor: { pieceId: 3, t: 0.5 }, sensors: [{ addr: '1.3' }] },
  ],
  signals: [], modules: [], cables: [], tunnels: [], buildings: [],
  // A short safety reserve: T (20 cm) stopped in C (30 cm) then stands wholly inside it, and its
  // route is given back at the arrival.
  settings: { gauge: 'H0', safety: { distCm: 5 } },
};

// A main signal S1 at A's end 1, beside the track and without a decoder.
const S1 = { id: 'S1', name: 'S1', sys: 'hv_as', dock: { pieceId: 1, t: 0.9, side: 1 }, px: 324, py: 24 };

// A level crossing "Nord" across the middle of B, without barrier outputs and without run-on.
const BUE = { id: 'b1', kind: 'bue', name: 'Nord', px: 480, py: 0, rot: 90, span: 80, nachlaufS: 0 };

// aus: a second feedback station "z3" (named "Z3"), switched off, which C's sensor names (or
// the sensors of the blocks listed).
// signal: the plan carries S1. bue: the plan carries the crossing.
// lang: T's length in cm.
function projekt(host, { platz = false, name = 'T', aus = false, signal = false, bue = false, lang = 20 } = {}) {
  const kurve = { cmPerS: {}, samples: {} };
  for (let s = 1; s <= 126; s++) { kurve.cmPerS[s] = 5 * s; kurve.samples[s] = 2; }
  const zug = { id: 'T', name, lenCm: lang, locos: [{ id: 'L3' }], wagons: [] };
  if (platz) zug.placement = { blockId: 'A', posCm: 30, forwardEnd: 1 };
  return {
    anlage: {
      schemaVersion: 15,
      project: { name: 'Strecke' },
      interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host, enabled: true,
                     capabilities: ['drive', 'switch', 'feedback'], standardFor: ['drive', 'switch', 'feedback'] },
                   ...(aus ? [{ id: 'z3', name: 'Z3', deviceId: 122, host: '127.0.0.1:9', enabled: false, capabilities: ['feedback'] }] : [])],
      locos: [{ id: 'L3', name: 'Lok 3', address: 3, protocol: 'dcc', speedSteps: 128, interfaceId: 'z', lengthCm: lang }],
      trains: [zug],
      trackPlan: { revision: 1, schemaVersion: 2, model: {
        ...PLAN,
        ...(aus ? { blocks: PLAN.blocks.map(b => ((aus === true ? ['C'] : aus).includes(b.id) ? { ...b, fbInterfaceId: 'z3' } : b)) } : {}),
        ...(signal ? { signals: [S1] } : {}),
        ...(bue ? { buildings: [BUE] } : {}),
      } },
      eingelernt: { L3: kurve },
    },
    gelernt: { schemaVersion: 5, lokKurven: { L3: kurve } },
  };
}

async function ordnerSchreiben(ordner, p) {
  await mkdir(ordner, { recursive: true });
  await writeFile(path.join(ordner, 'anlage.json'), JSON.stringify(p.anlage, null, 2) + '\n');
  await writeFile(path.join(ordner, 'gelernt.json'), JSON.stringify(p.gelernt, null, 2) + '\n');
}

let station = null, prog = null, browser = null, fern = null, tmp = null;
afterEach(async () => {
  await browser?.schliessen();
  await fern?.schliessen();
  await prog?.stop();
  await station?.stop();
  if (tmp) await rm(tmp, { recursive: true, force: true });
  station = prog = browser = fern = tmp = null;
});

// The station on the layout with T in A, then the program on its own copy with T in the depot.
async function starten(optionen = {}) {
  tmp = await mkdtemp(path.join(tmpdir(), 'talvor-betrieb-'));
  const stationsOrdner = path.join(tmp, 'station');
  await ordnerSchreiben(stationsOrdner, projekt('', { platz: true }));
  station = new Station();
  await station.start(['--anlage', stationsOrdner]);
  const ordner = path.join(tmp, 'Strecke');
  await ordnerSchreiben(ordner, projekt(station.host, optionen));
  prog = new Programm({
    env: { DRAVO_DISPATCHER: '1' },
    vorbereiten: async konfig => {
      await mkdir(path.join(konfig, 'Dravo-TALVOR'), { recursive: true });
      await writeFile(path.join(konfig, 'Dravo-TALVOR', 'workspace.json'),
                      JSON.stringify({ version: 1, dir: '', lastPath: ordner }));
    },
  });
  await prog.start();
  browser = await browserStarten();
}

async function api(pfad, methode = 'GET') {
  const r = await fetch(prog.url + pfad, { method: methode });
  return { status: r.status, text: await r.text() };
}

// The shell's track view in operate mode; gives the page and its frame once the plan is drawn.
async function betriebOeffnen(b, { fern: netz = false } = {}) {
  const basis = netz ? `http://${FERN_NAME}:${prog.proxyPort}` : prog.url;
  const seite = await b.kontext.newPage();
  await seite.goto(basis + '/?tab=track');
  return { seite, rahmen: await betriebBereit(seite) };
}

async function betriebBereit(seite, verbunden = 'verbunden') {
  let zuletzt = '';
  await warten(async () => (zuletzt = await label(seite)) === verbunden, { zeit: 8000, was: verbunden })
    .catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
  const rahmen = seite.frameLocator('#gleisrahmen');
  await rahmen.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  if ((await rahmen.locator('body').getAttribute('data-modus')) !== 'operate') {
    await seite.locator('.umschalter [data-modus="operate"]').click();
    await rahmen.locator('body[data-modus="operate"][data-bereit="true"]').waitFor({ timeout: 20000 });
  }
  return rahmen;
}

// A click on a spot of a piece: its share along the piece's drawn length.
async function klickAuf(seite, rahmen, sammlung, id, bei = 0.5) {
  const teil = rahmen.locator(`[data-obj="${sammlung}:${id}"] .linie`).first();
  await klickBei(teil, bei);
}

const meldung = rahmen => rahmen.locator('#betriebsmeldung');
async function meldungIst(rahmen, text, was) {
  let zuletzt = '';
  await warten(async () => (zuletzt = await meldung(rahmen).textContent()) === text, { zeit: 8000, was })
    .catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
}
const zugAttr = (rahmen, attr) => rahmen.locator('.zug[data-zug="T"]').getAttribute(attr, { timeout: 2000 }).catch(() => null);
const fahrten = () => station.zeilen.filter(z => z.startsWith('rx 0A 00 40 00 E4 13 00 03 ')).map(z => z.slice(3));

test('operate mode: place, refusals, book and release, drive to C and stop, switch W1, two windows and an observer',
     { skip: ohneStation, timeout: 180000 }, async () => {
  await starten();
  const { seite, rahmen } = await betriebOeffnen(browser);
  const posts = [];
  assert.equal(await rahmen.locator('#zugwahl').inputValue(), 'T');
  assert.equal(await rahmen.locator('.zug[data-zug="T"]').count(), 0, 'T is in the depot');

  // Place T into A facing end 1: the head 30 cm from A's end 0 — the middle of its one section.
  await rahmen.locator('[data-modus="platz"]').click();
  await klickAuf(seite, rahmen, 'insts', 1, 0.5);
  await rahmen.locator('#endewahl [data-ende="1"]').click();
  await meldungIst(rahmen, 'Aufgegleist.', 'aufgegleist');
  await warten(async () => (await zugAttr(rahmen, 'data-block')) === 'A', { was: 'T in A gezeichnet' });

  // Book with the hardware still offline.
  await rahmen.locator('[data-modus="buchen"]').click();
  await klickAuf(seite, rahmen, 'insts', 3);
  await meldungIst(rahmen, 'Hardware ist offline. Bitte ein Interface online schalten.', 'offline');

  const an = await api('/api/hardware/online', 'POST');
  assert.equal(an.status, 200, an.text);
  await rahmen.locator('#melder [data-block="A"][data-melder="1.1"]').waitFor({ state: 'attached', timeout: 20000 });
  assert.equal(await rahmen.locator('#melder .melder-an').count(), 1);
  // T's head lies where the engine placed it, in cm from A's end 0 along A's run (60 cm over
  // 360 px), and the body reaches 20 cm from it towards end 0.
  const platz = JSON.parse((await api('/api/state')).text).project.trains[0].placement;
  assert.equal(platz.forwardEnd, 1);
  await warten(async () => (await zugAttr(rahmen, 'data-cm')) === String(platz.posCm), { zeit: 10000, was: 'T am Platz der Engine' });
  assert.equal(await zugAttr(rahmen, 'data-heck-cm'), String(platz.posCm - 20));
  assert.equal(await zugAttr(rahmen, 'data-kopf-x'), (platz.posCm * 6).toFixed(1));
  assert.equal(await zugAttr(rahmen, 'data-kopf-y'), '0.0');

  // Go before booking.
  await rahmen.locator('[data-betrieb="los"]').click();
  await meldungIst(rahmen, 'keine gebuchte Fahrstraße für diesen Zug — erst buchen (POST /api/follower/book)', 'los ohne Buchung');

  // Book T → C, release it, release again.
  await klickAuf(seite, rahmen, 'insts', 3);
  await meldungIst(rahmen, 'Gebucht: B → C', 'gebucht');
  // The route is drawn over B and C, both booked: B lies on single track between A and C, so its
  // window takes C behind it along.
  await warten(async () => (await rahmen.locator('#routen .route').count()) === 2, { was: 'Route über B und C gezeichnet' });
  assert.deepEqual(await rahmen.locator('#routen .route').evaluateAll(e => e.map(x => x.dataset.block + ' ' + x.getAttribute('class'))),
                   ['B route gebucht', 'C route gebucht']);
  const routen = JSON.parse((await api('/api/follower/routes')).text);
  assert.deepEqual(routen.routes.map(r => [r.train, r.from, r.end, r.plan]), [['T', 'A', 'C', ['B', 'C']]]);
  // T lies wholly in A: the body display lists only blocks behind a head's block.
  assert.deepEqual(routen.koerper.bloecke, {});
  await rahmen.locator('[data-betrieb="freigeben"]').click();
  await meldungIst(rahmen, 'Freigegeben.', 'freigegeben');
  await warten(async () => (await rahmen.locator('#routen .route').count()) === 0, { was: 'keine Route gezeichnet' });
  await rahmen.locator('[data-betrieb="freigeben"]').click();
  await meldungIst(rahmen, 'Nichts zum Freigeben.', 'nichts freizugeben');

  // A second window of this browser and an observer on the network, before the run.
  const zweit = await betriebOeffnen(browser);
  await warten(async () => (await zweit.rahmen.locator('.zug[data-zug="T"]').getAttribute('data-block')) === 'A', { was: 'T im zweiten Fenster' });
  assert.equal(prog.offeneStroeme, 1, 'one stream for both windows of a browser');
  fern = await browserStarten({
    extraArgs: [`--host-resolver-rules=MAP ${FERN_NAME} 127.0.0.1`, '--disable-features=HttpsUpgrades'],
  });
  const beob = await betriebOeffnen(fern, { fern: true });
  beob.seite.on('request', r => { if (r.method() === 'POST' && !r.url().includes('/api/sirdal/')) posts.push(r.url()); });
  assert.ok(await beob.rahmen.locator('#aktionen').isHidden());
  await warten(async () => (await beob.rahmen.locator('.zug[data-zug="T"]').getAttribute('data-block')) === 'A', { was: 'Beobachter sieht T in A' });

  // Book again and go: T's head leaves A, crosses B and reaches C, its body on two blocks while
  // it crosses a joint.
  await klickAuf(seite, rahmen, 'insts', 3);
  await meldungIst(rahmen, 'Gebucht: B → C', 'wieder gebucht');
  const vorher = fahrten().length;
  await rahmen.locator('[data-betrieb="los"]').click();
  await meldungIst(rahmen, 'Fährt.', 'fährt');
  await warten(async () => fahrten().length > vorher, { zeit: 10000, was: 'erster Fahrbefehl' });
  assert.equal(fahrten()[vorher], '0A 00 40 00 E4 13 00 03 82 76');

  // Moving T to a spot of its block while it drives is refused.
  await warten(async () => (await zugAttr(rahmen, 'data-faehrt')) === 'true', { zeit: 10000, was: 'T fährt' });
  await rahmen.locator('[data-modus="platz"]').click();
  const block = await zugAttr(rahmen, 'data-block');
  await klickAuf(seite, rahmen, 'insts', { A: 1, B: 2, C: 3 }[block], 0.1);
  await meldungIst(rahmen, 'Der Zug fährt — versetzt wird nur im Stand.', 'zug-faehrt');
  await rahmen.locator('[data-modus="buchen"]').click();

  const koerper = new Set();
  const koepfe = new Set();
  await warten(async () => {
    koerper.add(await rahmen.locator('#zuege').getAttribute('data-koerper'));
    koepfe.add((await zugAttr(rahmen, 'data-block')) + '/' + (await zugAttr(rahmen, 'data-heck-block')));
    const f = fahrten();
    return f.length > vorher + 2 && f[f.length - 1] === '0A 00 40 00 E4 13 00 03 80 74' &&
      (await zugAttr(rahmen, 'data-block')) === 'C';
  }, { zeit: 60000, was: 'T hält in C' });
  const stufen = fahrten().slice(vorher).map(d => parseInt(d.slice(24, 26), 16) & 0x7f).filter(b => b > 1);
  assert.ok(stufen.length >= 2 && stufen[1] > stufen[0], 'die Fahrstufen steigen: ' + stufen);
  assert.ok(koerper.has('A,B') && koerper.has('B,C'), 'Körper über den Stößen: ' + [...koerper]);
  assert.ok(koepfe.has('B/A') && koepfe.has('C/B'), 'der Kopf vorn, das Heck folgt: ' + [...koepfe]);
  await warten(async () => (await rahmen.locator('#routen .route').count()) === 0, { zeit: 10000, was: 'Route nach der Ankunft weg' });

  // Stop on the standing T forces step 0 once more.
  const halte = fahrten().length;
  await rahmen.locator('[data-betrieb="halt"]').click();
  await meldungIst(rahmen, 'Angehalten. {"forcedZero":"T"}', 'Halt im Stand');
  await warten(async () => fahrten().length > halte, { was: 'Halt an der Station' });
  assert.deepEqual(fahrten().slice(halte), ['0A 00 40 00 E4 13 00 03 80 74']);

  // W1: a click switches it at the station; it is drawn in its new position and stored.
  await klickAuf(seite, rahmen, 'insts', 4, 0.3);
  await warten(async () => station.empfangen('09 00 40 00 53 00 00 89 DA') === 1, { was: 'W1 an der Station' });
  const w1 = rahmen.locator('[data-obj="insts:4"]');
  await warten(async () => (await w1.locator('.linie:not(.blass)').count()) === 1 &&
    (await w1.locator('.linie.blass').count()) === 1 &&
    JSON.parse((await api('/api/turnout/positions')).text).positions['4'] === 1, { was: 'W1 in Lage 1' });
  const abzweig = async r => r.locator('[data-obj="insts:4"] .linie:not(.blass)').evaluate(e => e.getAttribute('d'));
  const gerade = await rahmen.locator('[data-obj="insts:4"] .linie.blass').evaluate(e => e.getAttribute('d'));
  assert.notEqual(await abzweig(rahmen), gerade);

  // Both windows of one browser and the observer agree; the observer sent nothing.
  for (const r of [zweit.rahmen, beob.rahmen]) {
    await warten(async () => (await r.locator('.zug[data-zug="T"]').getAttribute('data-block')) === 'C', { was: 'T in C im anderen Fenster' });
    await warten(async () => (await abzweig(r)) === (await abzweig(rahmen)), { was: 'W1 im anderen Fenster' });
  }
  assert.equal(await beob.rahmen.locator('[data-betrieb]').count() > 0 && await beob.rahmen.locator('#aktionen').isHidden(), true);
  assert.deepEqual(posts, []);
});

// Whether the element stands wholly in view: inside the window and every scrolling box around it.
const imBlick = loc => loc.evaluate(e => {
  const r = e.getBoundingClientRect();
  if (r.height === 0 || r.top < 0 || r.bottom > window.innerHeight) return false;
  for (let p = e.parentElement; p; p = p.parentElement) {
    const q = p.getBoundingClientRect();
    if (p.scrollHeight > p.clientHeight && (r.top < q.top || r.bottom > q.bottom)) return false;
  }
  return true;
});

test('placing a train longer than its block warns with both lengths where the eye is, wide and narrow',
     { skip: ohneStation, timeout: 90000 }, async () => {
  await starten({ lang: 200 });
  const { seite, rahmen } = await betriebOeffnen(browser);
  for (const breite of [1280, 390]) {
    await seite.setViewportSize({ width: breite, height: breite > 400 ? 720 : 844 });
    // Placed anew from the depot: the train drawn over its block would take the click.
    if (await zugAttr(rahmen, 'data-block')) {
      await rahmen.locator('[data-betrieb="depot"]').click();
      await meldungIst(rahmen, 'Im Depot.', 'ins Depot');
    }
    await rahmen.locator('[data-modus="platz"]').click();
    // The panel scrolled to its end, far from the top where the answer stands.
    await rahmen.locator('#aktionen').evaluate(e => {
      for (let p = e; p; p = p.parentElement) if (p.scrollHeight > p.clientHeight) p.scrollTop = p.scrollHeight;
    });
    await klickAuf(seite, rahmen, 'insts', 1, 0.5);
    await rahmen.locator('#endewahl [data-ende="1"]').click();
    let zuletzt = '';
    await warten(async () => /^Aufgegleist\. T \(200 cm\) ist länger als A \(\d+ cm\) und ragt über das Blockende hinaus\.$/
      .test(zuletzt = await meldung(rahmen).textContent()), { zeit: 8000, was: `Warnung beim Aufgleisen (${breite})` })
      .catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
    assert.equal(await meldung(rahmen).getAttribute('data-art'), 'warnung');
    assert.ok(await imBlick(meldung(rahmen)), `die Warnung steht im Blick (${breite} px)`);
    await seite.screenshot({ path: await artefaktPfad(`betrieb-warnung-${breite}.png`) });
    await warten(async () => (await zugAttr(rahmen, 'data-block')) === 'A', { was: 'T in A gezeichnet' });
  }
});

test('names and refusals with markup appear as text', { skip: ohneStation, timeout: 90000 }, async () => {
  await starten({ name: '<b>x</b>' });
  const { seite, rahmen } = await betriebOeffnen(browser);
  assert.equal(await rahmen.locator('#zugwahl option').first().textContent(), '<b>x</b> (Depot)');
  await rahmen.locator('[data-modus="buchen"]').click();
  // A refusal of the program whose text carries markup: the unknown target's sentence names it.
  await seite.route('**/api/follower/book?*', r => r.fulfill({ status: 409, contentType: 'text/plain', body: '<i>nein</i>' }));
  await klickAuf(seite, rahmen, 'insts', 3);
  await meldungIst(rahmen, '<i>nein</i>', 'Absage als Text');
  assert.equal(await rahmen.locator('#betriebsmeldung i').count(), 0);
  await rahmen.locator('[data-modus="platz"]').click();
  await klickAuf(seite, rahmen, 'insts', 1);
  await rahmen.locator('#endewahl [data-ende="1"]').click();
  await warten(async () => (await rahmen.locator('.zug[data-zug="T"] .zugname').count()) === 1, { was: 'T gezeichnet' });
  assert.equal(await rahmen.locator('.zug[data-zug="T"] .zugname').textContent(), '<b>x</b>');
  assert.equal(await rahmen.locator('.zug b').count(), 0);
});

test('a standing train shows its exits, a target its preview before the booking, a refused turnout its message',
     { skip: ohneStation, timeout: 120000 }, async () => {
  await starten({ platz: true });
  const an = await api('/api/hardware/online', 'POST');
  assert.equal(an.status, 200, an.text);
  const { seite, rahmen } = await betriebOeffnen(browser);
  // T stands in A facing end 1: its one exit leads into B.
  const ausfahrten = () => rahmen.locator('#ausfahrten li').evaluateAll(e => e.map(x => [x.dataset.block, x.dataset.ok, x.textContent]));
  await warten(async () => JSON.stringify(await ausfahrten()) === JSON.stringify([['B', 'true', 'B: frei']]), { zeit: 20000, was: 'Ausfahrt nach B' });

  // The preview of C is asked and drawn before the booking goes out.
  const folge = [];
  seite.on('request', r => {
    const u = new URL(r.url());
    if (u.pathname === '/api/follower/route' || u.pathname === '/api/follower/book') folge.push(u.pathname);
  });
  await rahmen.locator('[data-modus="buchen"]').click();
  await klickAuf(seite, rahmen, 'insts', 3);
  await meldungIst(rahmen, 'Gebucht: B → C', 'gebucht');
  assert.deepEqual(folge, ['/api/follower/route', '/api/follower/book']);
  assert.equal(await rahmen.locator('#vorschau p').first().textContent(), 'Vorschau nach C: B → C');
  assert.equal(await rahmen.locator('#vorschauweg').getAttribute('data-bloecke'), 'B,C');
  assert.equal(await rahmen.locator('#vorschauweg path.vorschau').count(), 2);

  // A turnout the program refuses: its sentence, as text.
  await seite.route('**/api/turnout/switch', r => r.fulfill({ status: 409, contentType: 'application/json',
    body: JSON.stringify({ code: 'turnout_locked', message: '<b>W1</b> ist durch die Fahrstraße von T gesperrt.', ok: false }) }));
  await klickAuf(seite, rahmen, 'insts', 4, 0.3);
  await meldungIst(rahmen, '<b>W1</b> ist durch die Fahrstraße von T gesperrt.', 'Weiche gesperrt');
  assert.equal(await rahmen.locator('#betriebsmeldung b').count(), 0);
});

test('a block of a switched-off feedback station is marked with its sentence, on later pages too; the inspector names the station',
     { skip: ohneStation, timeout: 120000 }, async () => {
  await starten({ aus: true });
  const { seite, rahmen } = await betriebOeffnen(browser);
  const satz = 'C hat keine Melder-Auskunft — Z3 ist ausgeschaltet';
  const luecken = async r => r.locator('#auskunft .luecke').evaluateAll(e => e.map(x => [x.dataset.block || x.dataset.weiche, x.textContent]));
  const liste = async r => r.locator('#luecken li').evaluateAll(e => e.map(x => [x.dataset.block, x.textContent]));
  // Offline nothing is shown; online the switched-off station's block at once, while A and B of
  // the starting station are not.
  await rahmen.locator('[data-obj="blocks:C"]').waitFor({ state: 'attached' });
  assert.deepEqual(await luecken(rahmen), []);
  assert.ok(await rahmen.locator('#luecken').isHidden());
  const an = await api('/api/hardware/online', 'POST');
  assert.equal(an.status, 200, an.text);
  await warten(async () => (await luecken(rahmen)).length > 0, { zeit: 20000, was: 'C markiert' });
  assert.deepEqual(await luecken(rahmen), [['C', satz]]);
  assert.deepEqual(await liste(rahmen), [['C', satz]]);
  await rahmen.locator('#melder [data-block="A"][data-melder="1.1"]').waitFor({ state: 'attached', timeout: 20000 });
  assert.deepEqual(await luecken(rahmen), [['C', satz]], 'A and B deliver');

  // A window of this browser opened now gets the display through the shell's kept greeting.
  const zweit = await betriebOeffnen(browser);
  await warten(async () => (await luecken(zweit.rahmen)).length > 0, { zeit: 10000, was: 'C im zweiten Fenster' });
  assert.deepEqual(await luecken(zweit.rahmen), [['C', satz]]);
  await zweit.seite.close();

  // Edit mode: the inspector names the station of a chosen block, the project's only one for A
  // and the one C names; back in operate mode the page, loaded anew, marks C again.
  await seite.locator('.umschalter [data-modus="edit"]').click();
  const edit = seite.frameLocator('#gleisrahmen');
  await edit.locator('body[data-modus="edit"][data-bereit="true"]').waitFor({ timeout: 20000 });
  const zentrale = async block => {
    await edit.locator(`[data-obj="blocks:${block}"] rect`).click({ force: true });
    const feld = edit.locator('#inspektor [data-feld="zentrale"]');
    await warten(async () => (await feld.count()) === 1 && (await edit.locator('#inspektor h3').textContent()) === block,
                 { zeit: 10000, was: 'Zentrale von ' + block });
    return [await feld.textContent(), await feld.getAttribute('data-quelle'),
            await edit.locator('#inspektor [data-feld="zentrale-quelle"]').textContent()];
  };
  // C first: the inspector, once shown, covers the plan's right end.
  assert.deepEqual(await zentrale('C'), ['Z3', 'gespeichert', 'eingetragen']);
  assert.deepEqual(await zentrale('A'), ['Z21', 'einzige', 'die einzige Rückmelde-Zentrale des Projekts']);
  await seite.locator('.umschalter [data-modus="operate"]').click();
  const wieder = seite.frameLocator('#gleisrahmen');
  await wieder.locator('body[data-modus="operate"][data-bereit="true"]').waitFor({ timeout: 20000 });
  await warten(async () => (await luecken(wieder)).length > 0, { zeit: 10000, was: 'C nach dem Wechsel' });
  assert.deepEqual(await luecken(wieder), [['C', satz]]);
});

test('the sentences of two neighbouring blocks without sensor information lie apart on the plan',
     { skip: ohneStation, timeout: 90000 }, async () => {
  await starten({ aus: ['B', 'C'] });
  const { rahmen } = await betriebOeffnen(browser);
  await rahmen.locator('[data-obj="blocks:C"]').waitFor({ state: 'attached' });
  const an = await api('/api/hardware/online', 'POST');
  assert.equal(an.status, 200, an.text);
  const saetze = rahmen.locator('#auskunft .luecke .lueckensatz');
  await warten(async () => (await saetze.count()) === 2, { zeit: 20000, was: 'B und C markiert' });
  const [b, c] = await saetze.evaluateAll(l => l.map(e => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; }));
  const ueber = b[0] < c[2] && c[0] < b[2] && b[1] < c[3] && c[1] < b[3];
  assert.equal(ueber, false, `Sätze übereinander: ${JSON.stringify([b, c])}`);
});

test('operate mode: S1 in its aspect, a block locked and unlocked from its menu in two windows and after a reload, its stop room',
     { skip: ohneStation, timeout: 150000 }, async () => {
  await starten({ signal: true });
  const { seite, rahmen } = await betriebOeffnen(browser);
  const s1 = r => r.locator('.signal[data-signal="S1"]');
  const s1Ist = async (r, haupt, grund) => {
    let zuletzt = '';
    await warten(async () => {
      const g = s1(r);
      zuletzt = [await g.getAttribute('data-haupt'), await g.getAttribute('data-grund')].join(' | ');
      return zuletzt === [haupt, grund].join(' | ');
    }, { zeit: 15000, was: 'S1 ' + haupt }).catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
    return s1(r).locator('.lampe').evaluateAll(e => e.map(x => x.getAttribute('class')));
  };

  await rahmen.locator('[data-modus="platz"]').click();
  await klickAuf(seite, rahmen, 'insts', 1, 0.5);
  await rahmen.locator('#endewahl [data-ende="1"]').click();
  await meldungIst(rahmen, 'Aufgegleist.', 'aufgegleist');
  const an = await api('/api/hardware/online', 'POST');
  assert.equal(an.status, 200, an.text);

  // S1 stands at halt until a route leaves A through it, then shows its clear aspect, and halt
  // again once the route is given back.
  assert.deepEqual(await s1Ist(rahmen, 'halt', 'keine Fahrstraße gebucht'), ['lampe rot']);
  assert.equal(await s1(rahmen).locator('title').textContent(), 'Halt — keine Fahrstraße gebucht');
  await rahmen.locator('[data-modus="buchen"]').click();
  await klickAuf(seite, rahmen, 'insts', 3);
  await meldungIst(rahmen, 'Gebucht: B → C', 'gebucht');
  assert.deepEqual(await s1Ist(rahmen, 'fahrt', ''), ['lampe gruen']);
  const routen = JSON.parse((await api('/api/follower/routes')).text);
  assert.equal(routen.signale.S1.haupt, 'fahrt', 'the routes feed carries the signals');
  await rahmen.locator('[data-betrieb="freigeben"]').click();
  await meldungIst(rahmen, 'Freigegeben.', 'freigegeben');
  assert.deepEqual(await s1Ist(rahmen, 'halt', 'keine Fahrstraße gebucht'), ['lampe rot']);

  // A second window, open while C is locked from the first one's block menu, follows the lock.
  const zweit = await betriebOeffnen(browser);
  await s1Ist(zweit.rahmen, 'halt', 'keine Fahrstraße gebucht');
  const gesperrt = r => r.locator('#sperren').getAttribute('data-gesperrt').catch(() => null);
  await rahmen.locator('[data-modus="block"]').click();
  await klickAuf(seite, rahmen, 'insts', 3);
  const menue = rahmen.locator('#blockmenue');
  await menue.locator('h4', { hasText: 'Block C' }).waitFor({ timeout: 15000 });
  assert.equal(await menue.locator('.sperrzustand').textContent(), 'Frei');
  await menue.locator('[data-sperre="true"]').click();
  await meldungIst(rahmen, 'Block C gesperrt.', 'gesperrt');
  assert.equal(await menue.locator('.sperrzustand').getAttribute('data-gesperrt'), 'true');
  assert.equal(await gesperrt(rahmen), 'C');
  assert.equal(await rahmen.locator('#sperren .gesperrt[data-block="C"]').count(), 1);
  await warten(async () => (await gesperrt(zweit.rahmen)) === 'C', { was: 'Sperre im zweiten Fenster' });

  // The stop room of C per entry end, as the program gives it.
  await menue.locator('[data-platz="C"]').click();
  await menue.locator('.platz li').first().waitFor({ timeout: 15000 });
  const platz = JSON.parse((await api('/api/follower/platz')).text).blocks.C;
  assert.deepEqual(await menue.locator('.platz li').evaluateAll(e => e.map(x => [x.dataset.ende, x.textContent])),
    [0, 1].map(e => [String(e), `Einfahrt an Ende ${e}: ${platz.gesamt[e].toFixed(1)} cm bis zum Haltepunkt, ` +
                               `davon ${platz.dahinter[e].toFixed(1)} cm in den Blöcken dahinter`]));

  // With only the second window left, a reload takes the lock from the program's greeting.
  await seite.close();
  await zweit.seite.reload();
  const neu = await betriebBereit(zweit.seite);
  await warten(async () => (await gesperrt(neu)) === 'C', { zeit: 10000, was: 'Sperre nach dem Neuladen' });
  await s1Ist(neu, 'halt', 'keine Fahrstraße gebucht');

  // Unlocked from the reloaded window's menu; the program stores the unlock.
  await neu.locator('[data-modus="block"]').click();
  await klickAuf(zweit.seite, neu, 'insts', 3);
  await neu.locator('#blockmenue [data-sperre="false"]').click();
  await meldungIst(neu, 'Block C entsperrt.', 'entsperrt');
  assert.equal(await gesperrt(neu), '');
  assert.equal(await neu.locator('#blockmenue .sperrzustand').textContent(), 'Frei');
});

test('operate mode: the level crossing over B closes when a route is booked over it and opens when it is released',
     { skip: ohneStation, timeout: 120000 }, async () => {
  await starten({ bue: true });
  const { seite, rahmen } = await betriebOeffnen(browser);
  const bue = rahmen.locator('#bue .bue[data-bue="b1"]');
  const bueIst = async zu => {
    let zuletzt = '';
    await warten(async () => {
      zuletzt = (await Promise.all(['zu', 'links', 'rechts'].map(a => bue.getAttribute('data-' + a, { timeout: 2000 }).catch(() => null)))).join(' ');
      return zuletzt === (zu ? 'true zu zu' : 'false auf auf');
    }, { zeit: 15000, was: 'Bahnübergang ' + (zu ? 'zu' : 'auf') }).catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
    return bue.locator('.bue-arm').evaluateAll(e => e.map(x => x.getAttribute('class')));
  };

  await rahmen.locator('[data-modus="platz"]').click();
  await klickAuf(seite, rahmen, 'insts', 1, 0.5);
  await rahmen.locator('#endewahl [data-ende="1"]').click();
  await meldungIst(rahmen, 'Aufgegleist.', 'aufgegleist');
  const an = await api('/api/hardware/online', 'POST');
  assert.equal(an.status, 200, an.text);
  assert.deepEqual(await bueIst(false), ['bue-arm links auf', 'bue-arm rechts auf']);

  // Booked from A to C over B: both barriers down; the routes feed carries the crossing.
  await rahmen.locator('[data-modus="buchen"]').click();
  await klickAuf(seite, rahmen, 'insts', 3);
  await meldungIst(rahmen, 'Gebucht: B → C', 'gebucht');
  assert.deepEqual(await bueIst(true), ['bue-arm links zu', 'bue-arm rechts zu']);
  const routen = JSON.parse((await api('/api/follower/routes')).text);
  assert.deepEqual(routen.bue, { b1: { zu: true, links: true, rechts: true } });

  await rahmen.locator('[data-betrieb="freigeben"]').click();
  await meldungIst(rahmen, 'Freigegeben.', 'freigegeben');
  assert.deepEqual(await bueIst(false), ['bue-arm links auf', 'bue-arm rechts auf']);
});

test('operate mode: S1 set to halt by hand from its menu, shown in the page and the program, and given back',
     { skip: ohneStation, timeout: 120000 }, async () => {
  await starten({ signal: true });
  const { seite, rahmen } = await betriebOeffnen(browser);
  const s1 = rahmen.locator('.signal[data-signal="S1"]');
  const s1Ist = async (haupt, grund) => {
    let zuletzt = '';
    await warten(async () => {
      zuletzt = [await s1.getAttribute('data-haupt'), await s1.getAttribute('data-grund')].join(' | ');
      return zuletzt === [haupt, grund].join(' | ');
    }, { zeit: 15000, was: 'S1 ' + haupt }).catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
  };
  const programm = async () => JSON.parse((await api('/api/live')).text).signale.S1;

  // T placed in A and booked to C: S1 clears for the route.
  await rahmen.locator('[data-modus="platz"]').click();
  await klickAuf(seite, rahmen, 'insts', 1, 0.5);
  await rahmen.locator('#endewahl [data-ende="1"]').click();
  await meldungIst(rahmen, 'Aufgegleist.', 'aufgegleist');
  assert.equal((await api('/api/hardware/online', 'POST')).status, 200);
  await rahmen.locator('[data-modus="buchen"]').click();
  await klickAuf(seite, rahmen, 'insts', 3);
  await meldungIst(rahmen, 'Gebucht: B → C', 'gebucht');
  await s1Ist('fahrt', '');

  // Its menu sets halt by hand: the page and the program show it, without a route's reason.
  await s1.locator('.lampe').first().click({ force: true });
  const menue = rahmen.locator('#signalmenue');
  await menue.locator('h4', { hasText: 'Signal S1' }).waitFor({ timeout: 15000 });
  // The menu speaks of the aspects in words, not by their keys.
  assert.equal(await menue.locator('.signalstand').textContent(), 'Fahrt frei');
  const knoepfe = () => menue.locator('.knoepfe button').allTextContents();
  assert.deepEqual(await knoepfe(), ['Halt', 'Fahrt frei', 'Langsamfahrt', 'Rangierfahrt', 'Automatik']);
  await menue.locator('[data-begriff="halt"]').click();
  await meldungIst(rahmen, 'Signal S1: Halt von Hand.', 'von Hand');
  await s1Ist('halt', '');
  await warten(async () => (await menue.locator('.signalstand').getAttribute('data-lage')) === 'halt',
               { was: 'Stand im Menü' });
  // The signal's tooltip on the plan names its aspect in words as well.
  assert.equal(await s1.locator(':scope > title').textContent(), 'Halt');
  const hand = await programm();
  assert.equal(hand.haupt, 'halt');
  assert.equal(hand.grund, undefined);

  // Given back: the route clears S1 again.
  await menue.locator('[data-begriff="auto"]').click();
  await meldungIst(rahmen, 'Signal S1: wieder Automatik.', 'Automatik');
  await s1Ist('fahrt', '');
  assert.equal((await programm()).haupt, 'fahrt');

  // And in English, as the layout computer's language.
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  const englisch = await betriebBereit(seite, 'connected');
  await englisch.locator('.signal[data-signal="S1"] .lampe').first().click({ force: true });
  const menu = englisch.locator('#signalmenue');
  await menu.locator('h4', { hasText: 'Signal S1' }).waitFor({ timeout: 15000 });
  assert.equal(await menu.locator('.signalstand').textContent(), 'Proceed');
  assert.deepEqual(await menu.locator('.knoepfe button').allTextContents(),
                   ['Stop', 'Proceed', 'Slow speed', 'Shunting', 'Automation']);
  await menu.locator('[data-begriff="rangier"]').click();
  await meldungIst(englisch, 'Signal S1: Shunting by hand.', 'by hand');
  await warten(async () => (await englisch.locator('.signal[data-signal="S1"] > title').textContent()) === 'Shunting',
               { was: 'tooltip in English' });
});
