// System → Gleisbild and System → Diagnose against the real program and the fake Z21 station
// with the line X – A – B – C – Y and train T: the plan settings typed on the page reach the
// plan and the driving, the hint of the automation page leads to the speed presets, and the
// diagnostics views show a dry-run drive while it runs, the station's frames and the protocol.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiJson, fernBrowser, melderBereit, mitLauf } from './betrieb-seite.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { anklicken, obj } from './gleisbild.mjs';
import { ohneStation } from './station.mjs';
import { FERN_NAME, label } from './umgebung.mjs';
import { STRECKE } from './anlage-ordner.mjs';

const lauf = mitLauf();

const einstellungen = async () => (await apiJson(lauf.prog, '/api/trackplan')).daten.trackPlan.model.settings || {};

async function oeffnen(pfad, verbunden = 'verbunden') {
  const seite = await lauf.browser.kontext.newPage();
  await seite.goto(lauf.prog.url + pfad);
  await warten(async () => (await label(seite)) === verbunden, { zeit: 8000, was: verbunden });
  return seite;
}

// A value typed into a field of the page and committed with Enter.
async function eintragen(seite, name, wert) {
  const e = seite.locator(`[data-systemseite="gleisbild"] [data-einstellung="${name}"]`);
  await e.fill(String(wert));
  await e.press('Enter');
}

async function meldungIst(seite, text, was) {
  let zuletzt = '';
  await warten(async () => (zuletzt = await seite.locator('[data-systemseite="gleisbild"] [data-feld="meldung"]').textContent()) === text,
               { was }).catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
}

// The page is no wider than the window: wide tables scroll inside their frames.
async function schmal(seite, name) {
  await seite.setViewportSize({ width: 390, height: 800 });
  const breit = await seite.evaluate(() => document.documentElement.scrollWidth);
  await seite.screenshot({ path: await artefaktPfad(`${name}-390.png`), fullPage: true });
  const zuBreit = breit <= 390 ? [] : await seite.evaluate(() => [...document.querySelectorAll('body *')]
    .filter(e => {
      if (!(e.getBoundingClientRect().right > 391) || !e.getClientRects().length) return false;
      for (let p = e.parentElement; p; p = p.parentElement)
        if (getComputedStyle(p).overflowX !== 'visible') return false;
      return true;
    })
    .slice(0, 8).map(e => `${e.tagName}.${e.className}#${e.id}:${Math.round(e.getBoundingClientRect().width)}/${getComputedStyle(e).minWidth}`));
  assert.ok(breit <= 390, `${name}: Seite ${breit} px breit: ${zuBreit}`);
  await seite.setViewportSize({ width: 1280, height: 800 });
}

test('Gleisbild: block length, px per cm and creep speed saved with the plan; a dry-run drive shows on Diagnose while it runs',
     { skip: ohneStation, timeout: 240000 }, async () => {
  await lauf.starten();
  const seite = await oeffnen('/?tab=automation');

  // The automation page's hint leads to the speed presets; no creep speed is set yet.
  await seite.locator('[data-auto-tab="logik"]').click();
  await seite.locator('[data-logik-tab="einstellungen"]').click();
  const tempi = () => seite.locator('#auto-tempi li').allTextContents();
  assert.ok(!(await tempi()).some(x => x.startsWith('Kriechen')), JSON.stringify(await tempi()));
  await seite.locator('#auto-gleisbild').click();
  const gleisbild = seite.locator('[data-systemseite="gleisbild"]');
  const creep = gleisbild.locator('#gleisbild-tempo [data-einstellung="creep"]');
  await creep.waitFor({ state: 'visible' });
  assert.deepEqual(await gleisbild.locator('section > h3').allTextContents(),
                   ['Maßstab & Größe', 'Anzeige', 'Tempostufen', 'Halten', 'Weichen', 'RailCom', 'Schutz', 'Automatikbetrieb', 'Programmstart']);
  await warten(async () => (await gleisbild.locator('[data-einstellung="gauge"]').inputValue()) === 'H0', { was: 'Plan geladen' });
  // Units and defaults at gauge H0.
  assert.equal(await gleisbild.locator('[data-standard="blockLen"]').textContent(), 'Standard: 200 cm');
  assert.equal(await gleisbild.locator('[data-standard="creep"]').textContent(), 'Standard: 19 km/h (6 cm/s)');
  assert.equal(await gleisbild.locator('[data-standard="haltBandM"]').textContent(), 'Standard: 1,3 m (1,5 cm)');
  assert.equal(await gleisbild.locator('label:has([data-einstellung="creep"]) > span').textContent(), 'Kriechtempo (km/h)');
  assert.equal(await creep.getAttribute('max'), '125');
  assert.equal(await gleisbild.locator('#gleisbild-betrieb').getAttribute('href'), '/?tab=system&system=betrieb');

  // Above the highest speed of automatic operation: refused as text, the plan unchanged.
  await eintragen(seite, 'creep', 500);
  await meldungIst(seite, '„Kriechtempo“ nicht übernommen: erlaubt sind 1 bis 125 km/h.', 'zu schnell abgelehnt');
  assert.equal((await einstellungen()).speed, undefined);

  await eintragen(seite, 'blockLen', 250);
  await warten(async () => (await einstellungen()).blockLen === 250, { was: 'blockLen im Plan' });
  await eintragen(seite, 'pxPerCm', '6');
  await warten(async () => (await einstellungen()).pxPerCm === 6, { was: 'pxPerCm im Plan' });
  // 70 km/h at 1:87 is 22.35 cm/s, within the range the drive below brakes through in B.
  await eintragen(seite, 'creep', 70);
  await warten(async () => (await einstellungen()).speed?.creep === 70, { was: 'creep im Plan' });
  await meldungIst(seite, 'Gespeichert.', 'gespeichert');
  const s = await einstellungen();
  assert.equal(s.gauge, 'H0');
  assert.deepEqual(s.safety, { distCm: 5 }, 'other settings kept');
  // An emptied field takes the default again.
  await eintragen(seite, 'pxPerCm', '');
  await warten(async () => (await einstellungen()).pxPerCm === undefined, { was: 'pxPerCm entfernt' });

  // The program took the new speed without a restart.
  await seite.locator('#nav button[data-tab="automation"]').click();
  await seite.locator('[data-auto-tab="logik"]').click();
  // The page loads the presets when the tab is shown.
  await warten(async () => {
    await seite.locator('[data-logik-tab="einstellungen"]').click();
    return (await tempi()).includes('Kriechen (70 km/h)');
  }, { zeit: 15000, was: 'Kriechen (70 km/h)' })
    .catch(async e => { throw new Error(`${e.message}: ${await tempi()}`); });
  await seite.screenshot({ path: await artefaktPfad('system-gleisbild.png'), fullPage: true });

  // Diagnose, reached by clicks.
  await seite.locator('#nav button[data-tab="system"]').click();
  await seite.locator('[data-geh-system="diagnose"]').click();
  const diagnose = seite.locator('#diagnose');

  // The station's frames in the flight recorder, with nothing recording.
  assert.equal((await apiJson(lauf.prog, '/api/hardware/online', 'POST')).status, 200);
  await melderBereit(lauf.prog);
  assert.equal((await apiJson(lauf.prog, '/api/diagnostics/protocol')).daten.recording, false);
  const flug = diagnose.locator('[data-feld="flug"] tr');
  await warten(async () => (await diagnose.locator('[data-feld="flug"] tr[data-dir="rx"]').count()) > 0 &&
                           (await diagnose.locator('[data-feld="flug"] tr[data-dir="tx"]').count()) > 0,
               { zeit: 15000, was: 'Rahmen im Flugschreiber' });
  const rahmen = await flug.first().locator('td').allTextContents();
  assert.equal(rahmen[1], lauf.station.host, JSON.stringify(rahmen));
  assert.equal(rahmen[3], 'z21', JSON.stringify(rahmen));
  assert.ok(rahmen[5], `the protocol's name of the command: ${JSON.stringify(rahmen)}`);
  // Per device: the station's interface.
  await diagnose.locator('[data-feld="flug-wahl"]').selectOption('z');
  await warten(async () => (await flug.count()) > 0, { was: 'Rahmen der Z21' });

  // A drive of T in the dry run, A → C: its step changes appear while it runs.
  await diagnose.locator('[data-feld="fahrt-wahl"]').selectOption('T');
  const rein = await apiJson(lauf.prog, '/api/sim/enter', 'POST');
  assert.equal(rein.status, 200, rein.text);
  await warten(async () => (await apiJson(lauf.prog, '/api/sim/state')).daten?.trains?.T === 'A', { zeit: 15000, was: 'T virtuell in A' });
  const buchung = await apiJson(lauf.prog, '/api/follower/book?train=T&to=C', 'POST');
  assert.equal(buchung.status, 200, buchung.text);
  // Right after the switch the dry run's station may not have answered yet: asked again then.
  let los;
  await warten(async () => (los = await apiJson(lauf.prog, '/api/follower/go?train=T', 'POST')).daten?.ok === true,
               { zeit: 20000, was: 'T fährt ab' }).catch(e => { throw new Error(`${e.message}: ${los.text}`); });
  const zeilen = diagnose.locator('[data-feld="fahrt"] tr');
  let erste = 0;
  await warten(async () => (erste = await zeilen.count()) > 0, { zeit: 20000, was: 'erste Zeile des Fahrtenschreibers' })
    .catch(async e => { throw new Error(`${e.message}: ${los.text} ${(await apiJson(lauf.prog, '/api/follower/fahrtenschreiber')).text.slice(0, 500)}`); });
  // Still running: more lines come without a reload, the newest on top.
  await warten(async () => (await zeilen.count()) > erste, { zeit: 20000, was: 'weitere Zeilen' });
  const halt = diagnose.locator('[data-feld="fahrt"] tr[data-stufe="0"]');
  await halt.first().waitFor({ timeout: 60000 });
  assert.match(await halt.first().textContent(), /Straßen-Ende erreicht/);
  const nummern = await zeilen.evaluateAll(e => e.map(x => Number(x.dataset.nr)));
  assert.deepEqual(nummern, [...nummern].sort((x, y) => y - x), 'newest first');
  assert.equal(new Set(nummern).size, nummern.length, 'each line once');
  assert.ok(nummern.length > 10, `${nummern.length} lines`);
  // The reasons in words: the ramp, the top speed's cause and the braking curve.
  const texte = await zeilen.allTextContents();
  assert.ok(texte.some(x => x.includes('Anfahr-Rampe')), texte.join('\n'));
  assert.ok(texte.some(x => x.includes('Auftragstempo')), texte.join('\n'));
  assert.ok(texte.some(x => x.includes('Bremskurve aufs Ziel')), texte.join('\n'));
  // Braking in B never goes below the creep speed set above (22.35 cm/s), and holds at it.
  const inB = await diagnose.locator('[data-feld="fahrt"] tr[data-block="B"]').evaluateAll(
    e => e.map(x => ({ erlaubt: Number(x.dataset.erlaubt), text: x.querySelector('[data-feld="erlaubt"]').textContent })));
  const gebremst = inB.filter(z => z.text.includes('Bremskurve'));
  assert.ok(gebremst.length > 0, JSON.stringify(inB));
  assert.ok(gebremst.every(z => z.erlaubt >= 22.3), JSON.stringify(gebremst));
  assert.ok(gebremst.some(z => Math.abs(z.erlaubt - 22.35) < 0.1), JSON.stringify(gebremst));

  // The curve log: the drive's samples, and T's learned curve.
  await diagnose.locator('[data-feld="kurven-zug"]').selectOption('T');
  await warten(async () => (await diagnose.locator('[data-feld="kurvenproben"] tr').count()) > 0,
               { zeit: 15000, was: 'Proben im Kurvenlog' });
  await warten(async () => (await diagnose.locator('[data-feld="kennlinie"] tr').count()) > 100, { was: 'Kennlinie von T' });
  assert.match(await diagnose.locator('[data-feld="bilanz"]').textContent(), /^Proben: \d+ · verworfen: \d+/);

  // The server protocol has the lines of the new plan revisions this test caused.
  await diagnose.locator('[data-feld="protokoll-filter"]').fill('Plan-Revision');
  const protokoll = diagnose.locator('[data-feld="protokoll"] li');
  await warten(async () => (await protokoll.count()) > 0 &&
                           (await protokoll.allTextContents()).every(x => x.includes('Plan-Revision')),
               { was: 'Zeilen mit Plan-Revision' })
    .catch(async e => { throw new Error(`${e.message}: ${await protokoll.allTextContents()}`); });
  await diagnose.locator('[data-aktion="protokoll-kopieren"]').click();
  await diagnose.getByText(/^\d+ Zeilen kopiert\.$/).waitFor();
  assert.equal(await diagnose.locator('[data-feld="fakten"] dt', { hasText: /^dispatcherOn$/ }).count(), 1);
  assert.match(await diagnose.locator('#diag-stellzeit [data-feld="umlauf"]').textContent(), /^Globale Umlaufzeit: 0 s$/);
  await seite.screenshot({ path: await artefaktPfad('system-diagnose.png'), fullPage: true });
  await schmal(seite, 'system-diagnose');
});

test('Gleisbild and Diagnose in English: labels, defaults, a refusal, the views',
     { skip: ohneStation, timeout: 120000 }, async () => {
  await lauf.starten();
  assert.equal((await apiJson(lauf.prog, '/api/ui/sprache', 'POST', { sprache: 'en' })).status, 200);
  const seite = await oeffnen('/?tab=system', 'connected');
  await seite.locator('[data-geh-system="gleisbild"]').click();
  const gleisbild = seite.locator('[data-systemseite="gleisbild"]');
  await warten(async () => (await gleisbild.locator('[data-einstellung="gauge"]').inputValue()) === 'H0', { was: 'plan loaded' });
  assert.deepEqual(await gleisbild.locator('section > h3').allTextContents(),
                   ['Scale and size', 'Display', 'Speed presets', 'Stopping', 'Turnouts', 'RailCom', 'Protection', 'Automatic operation', 'Programme start']);
  assert.equal(await gleisbild.locator('label:has([data-einstellung="creep"]) > span').textContent(), 'Creep speed (km/h)');
  assert.equal(await gleisbild.locator('[data-standard="creep"]').textContent(), 'Default: 19 km/h (6 cm/s)');
  assert.equal(await gleisbild.locator('[data-feld="autoMaxKmh"]').textContent(), 'Highest speed of automatic operation: 125 km/h');
  await eintragen(seite, 'blockLen', 0);
  await meldungIst(seite, '"Standard block length" not taken: allowed are 1 to 10000 cm.', 'refused in English');
  await eintragen(seite, 'distCm', 12);
  await warten(async () => (await einstellungen()).safety?.distCm === 12, { was: 'distCm in the plan' });
  await meldungIst(seite, 'Saved.', 'saved in English');
  // Changed meanwhile elsewhere from the same revision: the server's refusal as text.
  const { trackPlan } = (await apiJson(lauf.prog, '/api/trackplan')).daten;
  trackPlan.model.settings.blockLen = 300;
  const fremd = await apiJson(lauf.prog, '/api/trackplan', 'PUT', { trackPlan, baseRevision: trackPlan.revision });
  assert.equal(fremd.status, 200, fremd.text);
  await eintragen(seite, 'blockLen', 260);
  await meldungIst(seite, 'Setting not saved: The track plan was changed at the same time in another browser.', 'conflict');
  await warten(async () => (await gleisbild.locator('[data-einstellung="blockLen"]').inputValue()) === '300',
               { was: 'the plan read anew' });
  assert.equal((await einstellungen()).blockLen, 300);
  await schmal(seite, 'system-gleisbild');

  await seite.goto(lauf.prog.url + '/?tab=system&system=diagnose');
  const diagnose = seite.locator('#diagnose');
  await diagnose.locator('#diag-fahrtenschreiber').waitFor();
  assert.deepEqual(await diagnose.locator('.diag-teil > h3').allTextContents(),
                   ['Server protocol', 'Flight recorder', 'Trip recorder', 'Curve log', 'Turnout switching times', 'Developer probes']);
  const zuege = () => diagnose.locator('[data-feld="fahrt-wahl"] option').allTextContents();
  await warten(async () => JSON.stringify(await zuege()) === '["all trains","T"]', { was: 'trains offered' })
    .catch(async e => { throw new Error(`${e.message}: ${await zuege()}`); });
  await diagnose.locator('[data-aktion="sonde"]').click();
  await warten(async () => (await diagnose.locator('[data-feld="sonde-ausgabe"]').textContent()).includes('{'), { was: 'probe answer' });
  await schmal(seite, 'system-diagnose-en');
});

test('a browser on the network with the right to observe: the settings read-only, the diagnostics as its guard allows',
     { skip: ohneStation, timeout: 120000 }, async () => {
  await lauf.starten();
  assert.equal((await apiJson(lauf.prog, '/api/hardware/online', 'POST')).status, 200);
  const GEHEIM = 'Stellwerk-207-geheim';
  const pw = await apiJson(lauf.prog, '/api/access/password', 'POST', { password: GEHEIM });
  assert.equal(pw.status, 200, pw.text);
  const fern = await fernBrowser();
  try {
    const seite = await fern.kontext.newPage();
    await seite.goto(`http://${FERN_NAME}:${lauf.prog.proxyPort}/?tab=system&system=gleisbild`);
    await warten(async () => (await label(seite)) === 'verbunden', { zeit: 8000, was: 'verbunden' });
    const gleisbild = seite.locator('[data-systemseite="gleisbild"]');
    await warten(async () => (await gleisbild.locator('[data-einstellung="gauge"]').inputValue()) === 'H0', { was: 'Plan geladen' });
    for (const name of ['gauge', 'blockLen', 'creep', 'distCm', 'streckeZiel'])
      assert.ok(await gleisbild.locator(`[data-einstellung="${name}"]`).isDisabled(), name);

    await seite.goto(`http://${FERN_NAME}:${lauf.prog.proxyPort}/?tab=system&system=diagnose`);
    const diagnose = seite.locator('#diagnose');
    // Observing is enough to read the station's frames; the protocol (client addresses, project
    // paths) is the administrator's, as the diagnostics package is: its refusal shows as text.
    const verweigert = diagnose.locator('#diag-protokoll .meldung');
    await warten(async () => (await diagnose.locator('[data-feld="flug"] tr').count()) > 0 &&
                             await verweigert.isVisible() && (await verweigert.textContent()) !== '',
                 { zeit: 15000, was: 'Rahmen und die Absage des Protokolls' });
    assert.equal(await diagnose.locator('[data-feld="protokoll"] li').count(), 0);
    // No secret on the page, the raw answers of the probes included.
    for (const pfad of await diagnose.locator('[data-feld="sonde"] option').evaluateAll(o => o.map(x => x.value))) {
      await diagnose.locator('[data-feld="sonde"]').selectOption(pfad);
      await diagnose.locator('[data-aktion="sonde"]').click();
      await warten(async () => (await diagnose.locator('[data-feld="sonde-ausgabe"]').textContent()) !== '', { was: pfad });
      assert.ok(!(await seite.locator('body').textContent()).includes(GEHEIM), pfad);
    }
    await diagnose.locator('details summary').click();
    assert.ok(!(await seite.locator('body').textContent()).includes(GEHEIM), 'Fakten');
  } finally {
    await fern.schliessen();
  }
});

test('a trip recorder of 4000 lines shows its newest 200 and grows by a page on request',
     { skip: ohneStation, timeout: 120000 }, async () => {
  await lauf.starten();
  const seite = await oeffnen('/?tab=system&system=diagnose');
  // The program's recorder filled up, as after a long day: its answer stands in for the route.
  const eintraege = Array.from({ length: 4000 }, (_, i) => ({
    nr: i + 1, zeit: '12:00:00.0', zug: 'T', name: 'T', block: 'A', posCm: 1, modellCmS: 1,
    stufeAlt: i % 126, stufeNeu: (i + 1) % 126, maxCmS: 25, maxGrund: 'Auftragstempo', erlaubtCmS: 25 }));
  let nachGefragt = [];
  await seite.route('**/api/follower/fahrtenschreiber?*', route => {
    const nach = Number(new URL(route.request().url()).searchParams.get('nach'));
    nachGefragt.push(nach);
    route.fulfill({ contentType: 'application/json', body: JSON.stringify({ eintraege: eintraege.filter(e => e.nr > nach), platz: 4000 }) });
  });
  await seite.reload();
  const teil = seite.locator('#diag-fahrtenschreiber');
  const zeilen = teil.locator('[data-feld="fahrt"] tr');
  await warten(async () => (await zeilen.count()) === 200, { was: '200 Zeilen' });
  assert.equal(await teil.getByText('Neueste 200 von 4000').count(), 1);
  assert.equal(await zeilen.first().getAttribute('data-nr'), '4000');
  await teil.locator('button', { hasText: 'Ältere zeigen' }).click();
  assert.equal(await zeilen.count(), 400);
  assert.equal(await zeilen.nth(200).getAttribute('data-nr'), '3800');
  assert.equal(await zeilen.last().getAttribute('data-nr'), '3601');
  // Later reads ask only for what is new.
  nachGefragt = [];
  await warten(async () => nachGefragt.includes(4000), { was: 'nach=4000' });
  assert.equal(await zeilen.count(), 400);
});

// The texts the test below reads, per language.
const SPRACHEN = {
  de: { verbunden: 'verbunden', karte: 'Anzeige', kabel: 'Kabelführung', block: 'Standard: 100 %',
        signalAbgelehnt: '„Größe der Signale“ nicht übernommen: erlaubt sind 50 bis 300 %.',
        kriechen: 'Kriechtempo (mph)', kriechStandard: 'Standard: 12 mph (6 cm/s)', autoMax: 'Höchstes Tempo der Automatik: 77,6 mph',
        kriechAbgelehnt: '„Kriechtempo“ nicht übernommen: erlaubt sind 1 bis 77,6 mph.', gespeichert: 'Gespeichert.',
        tempoFeld: 'Geschwindigkeit (mph)', tempoAbgelehnt: 'Erlaubt sind 1 bis 77,6 mph.',
        blockTempo: 'Höchstgeschwindigkeit im Block (mph)', signalTempo: 'Langsam mph',
        link: 'Gleisbild mit Entwickler-Sonden öffnen', sonden: 'Entwickler-Sonden',
        abschnitte: ['Plan-Objekt', 'Fahrkarte', 'Zug-Motor'] },
  en: { verbunden: 'connected', karte: 'Display', kabel: 'Cable routing', block: 'Default: 100 %',
        signalAbgelehnt: '"Size of the signals" not taken: allowed are 50 to 300 %.',
        kriechen: 'Creep speed (mph)', kriechStandard: 'Default: 12 mph (6 cm/s)', autoMax: 'Highest speed of automatic operation: 77.6 mph',
        kriechAbgelehnt: '"Creep speed" not taken: allowed are 1 to 77.6 mph.', gespeichert: 'Saved.',
        tempoFeld: 'Speed (mph)', tempoAbgelehnt: 'Allowed are 1 to 77.6 mph.',
        blockTempo: 'Speed limit in the block (mph)', signalTempo: 'Slow mph',
        link: 'Open the track with developer probes', sonden: 'Developer probes',
        abschnitte: ['Plan object', 'Driving map', 'Train engine'] },
};

for (const [sprache, w] of Object.entries(SPRACHEN)) {
  test(`${sprache}: cable routing and sizes drawn on the plan, speeds typed in mph kept in km/h, the developer probes`,
       { skip: ohneStation, timeout: 240000 }, async () => {
    await lauf.starten();
    if (sprache === 'en') assert.equal((await apiJson(lauf.prog, '/api/ui/sprache', 'POST', { sprache: 'en' })).status, 200);
    // A signal in A and a cable between two pieces, drawn at the defaults.
    const { trackPlan } = (await apiJson(lauf.prog, '/api/trackplan')).daten;
    trackPlan.model = { ...STRECKE, ...trackPlan.model,
      signals: [{ id: 'sg1', name: 'S1', art: 'haupt', sys: 'hv_as', state: 'halt', dock: { pieceId: 2, line: 0, t: 0.8, side: 1 } }],
      cables: [{ id: 'c1', kind: 'sw3', from: { t: 'inst', id: 1 }, to: { t: 'inst', id: 4 } }] };
    assert.equal((await apiJson(lauf.prog, '/api/trackplan', 'PUT', { trackPlan, baseRevision: trackPlan.revision })).status, 200);
    const plaene = [{ id: 'p1', name: 'Tempo', aktiv: true, kabel: [],
                      bausteine: [{ id: 'f1', art: 'fahrstufe', x: 20, y: 20, objekt: 'zug:T', werte: { tempo: 'kmh', kmh: '40' } }] }];
    assert.equal((await apiJson(lauf.prog, '/api/ablauf', 'POST', { plaene })).status, 200);

    const seite = await oeffnen('/?tab=track', w.verbunden);
    const rahmen = seite.frameLocator('#gleisrahmen');
    await rahmen.locator('body[data-bereit="true"][data-modus="edit"]').waitFor({ timeout: 20000 });
    const linie = obj(rahmen, 'cables', 'c1').locator('.kabel-linie');
    assert.match(await linie.getAttribute('d'), /Q/);
    assert.equal(await obj(rahmen, 'blocks', 'A').getAttribute('transform'), null);
    assert.equal(await obj(rahmen, 'signals', 'sg1').getAttribute('transform'), null);

    await seite.locator('#nav button[data-tab="system"]').click();
    await seite.locator('[data-geh-system="gleisbild"]').click();
    const gleisbild = seite.locator('[data-systemseite="gleisbild"]');
    await warten(async () => (await gleisbild.locator('[data-einstellung="gauge"]').inputValue()) === 'H0', { was: 'Plan geladen' });
    const anzeige = gleisbild.locator('#gleisbild-darstellung');
    assert.equal(await anzeige.locator('h3').textContent(), w.karte);
    assert.equal(await anzeige.locator('label:has([data-einstellung="kabelFuehrung"]) > span').textContent(), w.kabel);
    assert.equal(await anzeige.locator('[data-standard="blockGroesse"]').textContent(), w.block);
    await anzeige.locator('[data-einstellung="kabelFuehrung"]').selectOption('winkel');
    await warten(async () => (await einstellungen()).kabelFuehrung === 'winkel', { was: 'kabelFuehrung im Plan' });
    await eintragen(seite, 'blockGroesse', 150);
    await warten(async () => (await einstellungen()).blockGroesse === 150, { was: 'blockGroesse im Plan' });
    await eintragen(seite, 'signalGroesse', 20);
    await meldungIst(seite, w.signalAbgelehnt, 'zu klein abgelehnt');
    await eintragen(seite, 'signalGroesse', 200);
    await warten(async () => (await einstellungen()).signalGroesse === 200, { was: 'signalGroesse im Plan' });

    // The plan open since before draws the change when shown again, without a reload.
    await seite.locator('#nav button[data-tab="track"]').click();
    await warten(async () => /scale\(1\.5\)/.test(await obj(rahmen, 'blocks', 'A').getAttribute('transform') || ''), { was: 'Blockkasten 150 %' });
    assert.match(await obj(rahmen, 'signals', 'sg1').getAttribute('transform'), /scale\(2\)/);
    const d = await linie.getAttribute('d');
    assert.match(d, /^M[-\d. ]+V[-\d.]+H[-\d.]+V[-\d.]+$/, d);
    await seite.screenshot({ path: await artefaktPfad(`system-anzeige-${sprache}.png`) });

    // Speeds in mph on a layout measured in inches; the plan keeps km/h.
    await seite.locator('#nav button[data-tab="system"]').click();
    await seite.locator('[data-geh-system="gleisbild"]').click();
    await gleisbild.locator('[data-einstellung="laengeEinheit"]').selectOption('in');
    const kriechLabel = gleisbild.locator('label:has([data-einstellung="creep"]) > span');
    await warten(async () => (await kriechLabel.textContent()) === w.kriechen, { was: w.kriechen });
    assert.equal(await gleisbild.locator('[data-standard="creep"]').textContent(), w.kriechStandard);
    assert.equal(await gleisbild.locator('[data-feld="autoMaxKmh"]').textContent(), w.autoMax);
    assert.equal(await gleisbild.locator('[data-einstellung="creep"]').getAttribute('max'), '77.6');
    await eintragen(seite, 'creep', 80);
    await meldungIst(seite, w.kriechAbgelehnt, 'über dem Höchsttempo');
    await eintragen(seite, 'creep', 30);
    await warten(async () => (await einstellungen()).speed?.creep === 48.28, { was: 'creep in km/h' });
    await meldungIst(seite, w.gespeichert, 'gespeichert');
    assert.equal(await gleisbild.locator('[data-einstellung="creep"]').inputValue(), '30');
    await schmal(seite, `system-gleisbild-mph-${sprache}`);

    // A block's speed limit on the track page too.
    await seite.locator('#nav button[data-tab="track"]').click();
    await anklicken(rahmen, 'blocks', 'A');
    const vmax = rahmen.locator('#inspektor [data-feld="vmax"]');
    await warten(async () => (await rahmen.locator('#inspektor label:has([data-feld="vmax"]) > span').textContent()) === w.blockTempo,
                 { was: w.blockTempo });
    await vmax.fill('50');
    await vmax.press('Enter');
    await rahmen.locator('[data-werkzeug="speichern"]').click();
    await warten(async () => (await apiJson(lauf.prog, '/api/trackplan')).daten.trackPlan.model.blocks.find(b => b.id === 'A').vmax === 80.47,
                 { was: 'vmax in km/h' });
    // And a signal's slow speed set by hand in operate mode.
    await seite.locator('.umschalter [data-modus="operate"]').click();
    await rahmen.locator('body[data-modus="operate"][data-bereit="true"]').waitFor({ timeout: 20000 });
    await anklicken(rahmen, 'signals', 'sg1');
    const menue = rahmen.locator('#signalmenue');
    assert.equal(await menue.locator('label:has(#signalkmh) > span').textContent(), w.signalTempo);
    await menue.locator('#signalkmh').fill('25');
    await menue.locator('[data-begriff="langsam"]').click();
    let live;
    await warten(async () => (live = await apiJson(lauf.prog, '/api/live')).daten?.signale?.sg1?.kmh === 40.23,
                 { was: 'Signal langsam mit 40,23 km/h' }).catch(e => { throw new Error(`${e.message}: ${JSON.stringify(live.daten?.signale)}`); });
    await seite.locator('.umschalter [data-modus="edit"]').click();

    // The automation block's own speed in mph too.
    await seite.locator('#nav button[data-tab="automation"]').click();
    await seite.locator('[data-auto-tab="logik"]').click();
    await seite.locator('[data-logik-tab="ablaeufe"]').click();
    await seite.locator('#auto-plaene [data-plan="p1"] button').click();
    await seite.locator('#auto-flaeche [data-baustein="f1"]').click();
    const tempo = seite.locator('#auto-inspektor input[data-feld="kmh"]');
    await warten(async () => (await tempo.inputValue()) === '24.9', { was: '40 km/h als 24,9 mph' });
    assert.equal(await seite.locator('#auto-inspektor [data-schluessel="kmh"] .auto-feldname').textContent(), w.tempoFeld);
    assert.equal(await tempo.getAttribute('max'), '77.6');
    await tempo.fill('90');
    await tempo.press('Enter');
    await seite.locator('#auto-inspektor [data-feld="kmh-meldung"]', { hasText: w.tempoAbgelehnt }).waitFor();
    await tempo.fill('30');
    await tempo.press('Enter');
    await seite.locator('#auto-speichern').click();
    await warten(async () => (await apiJson(lauf.prog, '/api/ablauf')).daten.plaene[0].bausteine[0].werte.kmh === '48.28',
                 { was: 'kmh in km/h gespeichert' });

    // Diagnose: a probe of the driving map, and the track page with its probes, by clicks.
    await seite.locator('#nav button[data-tab="system"]').click();
    await seite.locator('[data-geh-system="diagnose"]').click();
    const diagnose = seite.locator('#diagnose');
    await diagnose.locator('[data-feld="sonde"]').selectOption('/api/follower/topology');
    await diagnose.locator('[data-aktion="sonde"]').click();
    await warten(async () => (await diagnose.locator('[data-feld="sonde-ausgabe"]').textContent()).includes('"blocks"'), { was: 'Fahrkarte' });
    await diagnose.locator('[data-aktion="gleis-sonden"]', { hasText: w.link }).click();
    const sonden = rahmen.locator('#sonden');
    await rahmen.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
    assert.equal(await sonden.locator('summary').textContent(), w.sonden);
    await anklicken(rahmen, 'blocks', 'A');
    await warten(async () => (await sonden.locator('[data-sonde="motor"]').count()) === 1, { was: 'Sonden von A' });
    assert.deepEqual(await sonden.locator('section > h4').allTextContents(), w.abschnitte);
    assert.match(await sonden.locator('[data-sonde="plan"] pre').textContent(), /"id": "A"/);
    assert.match(await sonden.locator('[data-sonde="karte"] pre').textContent(), /"id": "A"[\s\S]*"cmLen"/);
    // T stands in A.
    assert.match(await sonden.locator('[data-sonde="motor"] pre').textContent(), /"train": "T"/);
    await seite.screenshot({ path: await artefaktPfad(`gleis-sonden-${sprache}.png`) });
    await schmal(seite, `gleis-sonden-${sprache}`);
  });
}
