// The language rule and the dictionary lookup, run in the browser so the module is the page's.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stub } from './stub.mjs';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { REPO, browserStarten } from './browser.mjs';

let stub;
let browser;
let seite;

before(async () => {
  stub = new Stub();
  await stub.start();
  browser = await browserStarten();
  seite = await browser.kontext.newPage();
  await seite.goto(stub.url + '/fenster.js');
});

after(async () => {
  await browser.schliessen();
  await stub.stop();
});

test('language rule', async () => {
  const faelle = [
    // server script, stored, browser list -> language
    [{ rechner: true, gilt: 'en' }, 'de', ['de-DE'], 'en'],
    [{ rechner: true, gilt: 'fr' }, 'de', ['en'], 'de'],
    [{ rechner: false }, 'en', ['de-DE'], 'en'],
    [{ rechner: false }, null, ['fr-FR', 'en-GB', 'de'], 'en'],
    [{ rechner: false }, null, ['fr', 'de-AT'], 'de'],
    [{ rechner: false }, null, ['fr', 'it'], 'en'],
    [undefined, null, [], 'de'],
    [undefined, 'xx', ['DE-ch'], 'de'],
  ];
  const ergebnisse = await seite.evaluate(async faelle => {
    const { spracheBestimmen } = await import('/sprache.js');
    return faelle.map(([s, g, l]) => spracheBestimmen(s, g, l));
  }, faelle);
  assert.deepEqual(ergebnisse, faelle.map(f => f[3]));
});

test('lookup by German text, missing entries stay German, placeholders filled', async () => {
  const r = await seite.evaluate(async () => {
    localStorage.setItem('dravo-lang', 'en');
    const m = await import('/sprache.js');
    m.spracheStarten();
    return [m.t('verbunden'), m.t('Gibt es nicht'), m.t('Beenden nicht möglich: {fehler}', { fehler: 'x' })];
  });
  assert.deepEqual(r, ['connected', 'Gibt es nicht', 'Cannot quit: x']);
});

test('server sentences in English: by their pattern, values and nested sentences filled in; finished texts by the pattern they match', async () => {
  const r = await seite.evaluate(async () => {
    const m = await import('/sprache.js');
    const grund = { text: 'A hat keine Melder-Auskunft — Z21 ist nicht online', muster: '{block} hat keine Melder-Auskunft — {zentrale} ist nicht online',
                    werte: { block: 'A', zentrale: 'Z21' } };
    const satz = { text: grund.text + ' — Dravo-Talvor fährt hier nicht selbst, von Hand hinausfahren',
                   muster: '{grund} — Dravo-Talvor fährt hier nicht selbst, von Hand hinausfahren', teile: { grund } };
    const ohneEintrag = { text: 'Ganz neu: X', muster: 'Ganz neu: {x}', werte: { x: 'X' } };
    localStorage.setItem('dravo-lang', 'de');
    m.spracheStarten();
    const deutsch = [m.satzText(satz), m.serverText('B ist belegt oder gebucht')];
    localStorage.setItem('dravo-lang', 'en');
    m.spracheStarten();
    return [...deutsch, m.satzText(satz), m.satzText(ohneEintrag), m.satzText(''),
            // Finished texts: a nested reason, a list of refusals, a block's name before the words.
            m.serverText(satz.text), m.serverText('Nordstadt ist belegt oder gebucht · B: seine Melder geben keine Auskunft'),
            // A name stays as it is even where it is a German word.
            m.serverText('Weiche Bahnhof meldet belegt'), m.serverText('Das kennt keiner'),
            // The program's stand-in name for a turnout without one is its word.
            m.serverText('Weiche 12 hat keine Adresse — nicht gestellt.'), m.programmName('Lok 3'),
            m.programmName('Weiche Nord'), m.programmName('Virtuelle Zentrale (Simulation)'),
            // A decimal comma the server wrote reads as a point.
            m.serverText('FS 14 fährt schon 123,4 km/h — über der Grenze, Stufen darüber werden nicht angefordert')];
  });
  assert.deepEqual(r, [
    'A hat keine Melder-Auskunft — Z21 ist nicht online — Dravo-Talvor fährt hier nicht selbst, von Hand hinausfahren',
    'B ist belegt oder gebucht',
    'A has no sensor information — Z21 is not online — Dravo-Talvor does not drive here by itself, drive out by hand',
    'Ganz neu: X', '',
    'A has no sensor information — Z21 is not online — Dravo-Talvor does not drive here by itself, drive out by hand',
    'Nordstadt is occupied or booked · B: its sensors give no information',
    'Turnout Bahnhof reports occupied', 'Das kennt keiner',
    'Turnout 12 has no address — not switched.', 'Locomotive 3', 'Weiche Nord', 'Virtual command station (simulation)',
    'step 14 already runs at 123.4 km/h — above the limit, steps above it are not requested']);
});

test('the decoder\'s complaints and the causes put in place of library words read in English', async () => {
  const r = await seite.evaluate(async () => {
    localStorage.setItem('dravo-lang', 'en');
    const m = await import('/sprache.js');
    m.spracheStarten();
    return [
      m.serverText('Feld „on“: erwartet ja/nein (true/false), bekommen: Text „ja“'),
      m.serverText('Feld „cv“: erwartet eine ganze Zahl, bekommen: Liste'),
      m.serverText('Inhalt: erwartet eine Zahl, bekommen: Objekt'),
      m.serverText('Feld „fassung“: Zahl 1e20 liegt außerhalb des Bereichs -9223372036854775808 bis 9223372036854775807'),
      m.serverText('JSON ungültig in Zeile 1, Spalte 2: erwartet einen Feldnamen in Anführungszeichen, gefunden: „}“'),
      m.serverText('JSON ungültig in Zeile 1, Spalte 7: der Inhalt endet zu früh, erwartet „}“'),
      m.serverText('Das Kaspen-Portal ist gerade nicht erreichbar: Zeitüberschreitung: keine Antwort in der erlaubten Zeit'),
      m.serverText('Datei nicht lesbar: dort liegt ein Ordner, keine Datei („/tmp“)'),
      m.serverText('Das Kaspen-Portal lehnt ab: der Eintrag ist gerade gesperrt oder besteht schon.'),
      // The mfx function symbols with their marks.
      (await import('/mfxkonfig.js')).symbolText('Spitzenbeleuchtung · Impuls · vorne'),
      // Texts built from parts: a kind word with its number, a timetable rule of its sentences.
      m.serverText('Gerade #3 liegt deckungsgleich auf Kurve #5'),
      // What an accessory command sent, as turnouts, lights and uncouplers report it.
      m.serverText('DCC Adresse 48 grün'), m.serverText('Adresse 7 rot'), m.serverText('MM Adresse 3 rot, 250 ms'),
      m.serverText('Adresse 12 Aspekt 5 (erweitert)'),
      // The logbook's recurring entries.
      m.serverText('verbunden.'), m.serverText('Fahrstrom AUS — von der Zentrale gemeldet.'),
      m.serverText('UNERWARTET OFFLINE — kein Grund gemeldet. Der Sirdal schaltet nicht von selbst wieder ein: ein selbsttätig onlinegeschaltetes Gerät könnte Loks losfahren lassen.'),
      m.satzText({ text: 'Um 02:53, jeden Tag.', muster: '{wann}, {tage}.',
                   teile: { wann: { text: 'Um 02:53', muster: 'Um {zeit}', werte: { zeit: '02:53' } },
                            tage: { text: 'jeden Tag', muster: 'jeden Tag' } } }),
      m.serverText('von Hand, bewusst über den Stand von Laptop (03.01. 10:00)'),
      m.satzText({ text: 'montags bis freitags', muster: '{erster} bis {letzter}',
                   teile: { erster: { text: 'montags', muster: 'montags' }, letzter: { text: 'freitags', muster: 'freitags' } } }),
    ];
  });
  assert.deepEqual(r, [
    'Field “on”: expected yes/no (true/false), got: text “ja”',
    'Field “cv”: expected a whole number, got: a list',
    'Content: expected a number, got: an object',
    'Field “fassung”: the number 1e20 lies outside the range -9223372036854775808 to 9223372036854775807',
    'Invalid JSON at line 1, column 2: expected a field name in quotes, found: „}“',
    'Invalid JSON at line 1, column 7: the content ends too early, expected „}“',
    'The Kaspen portal cannot be reached at the moment: time-out: no answer in the time allowed',
    'File not readable: there is a folder, not a file (“/tmp”)',
    'The Kaspen portal refuses: the entry is locked at the moment or exists already.',
    'Headlights · momentary · front',
    'Straight #3 lies exactly on top of Curve #5',
    'DCC address 48 green', 'Address 7 red', 'MM address 3 red, 250 ms', 'Address 12 aspect 5 (extended)',
    'connected.', 'Track power OFF — reported by the command station.',
    'UNEXPECTEDLY OFFLINE — no reason given. The Sirdal does not switch it back on by itself: a device brought online on its own could set locomotives moving.',
    'At 02:53, every day.',
    'by hand, deliberately over the state of Laptop (03.01. 10:00)',
    'Mondays to Fridays',
  ]);
});

test('the watchdog\'s and the other forced stops\' alarm texts read in English, with the causes added after them', async () => {
  const r = await seite.evaluate(async () => {
    localStorage.setItem('dravo-lang', 'en');
    const m = await import('/sprache.js');
    m.spracheStarten();
    // As src/server/fahren/entscheid.cpp, zwangshalt.cpp, follower/tick.cpp and auskunft.cpp build them.
    return [
      'Wachhund: Güterzug macht keinen Fortschritt — Zwangshalt in Nord (Restweg eingefroren bei 12.5 cm)',
      'Wachhund: Güterzug macht keinen Fortschritt — Zwangshalt in Nord (Restweg eingefroren bei 12.5 cm; Melder 1.2/1.3 von Süd seit 31 s erwartet)',
      'Wachhund: Güterzug macht keinen Fortschritt — Zwangshalt in Nord (Restweg eingefroren bei 0.0 cm) — FAHRSTROM IST AUS: der Zug konnte gar nicht anfahren, bitte einschalten und neu starten',
      'Wachhund: Güterzug macht keinen Fortschritt — Zwangshalt in Nord (Restweg eingefroren bei 3.0 cm; Melder 7 von Süd seit 12 s erwartet) — eigener Block-Melder DUNKEL: Verdacht stromlos liegengeblieben (Weichen-Herzstück?), bitte anschieben/aufgleisen',
      'Wachhund: Güterzug macht keinen Fortschritt — Zwangshalt in Nord (Restweg eingefroren bei 3.0 cm) — eigener Block-Melder dunkel, aber vor dem Zug meldet Weiche W4 belegt: steht er mit der Spitze darauf?',
      'Wachhund: Güterzug macht keinen Fortschritt — Zwangshalt in Nord (Restweg eingefroren bei 3.0 cm) — RailCom liest die Lok auf 2.5, den der Gleisplan keinem Abschnitt zuordnet: sie ist nicht stromlos, der Sirdal sieht sie dort nur nicht. Abschnitt eintragen oder Melder auflegen',
      'Wachhund: Güterzug macht in Nord auch nach 3 Versuchen keinen Fortschritt — endgültig angehalten, die Straße bleibt gebucht. Bitte nachsehen (hängt er fest, ist er entgleist?); Automatik aus und wieder an oder neu aufstellen gibt ihn frei',
      'Echo für Fahrstufe 40 blieb aus (gesehen: 0) — Zwangshalt für Güterzug (Straße bleibt gebucht)',
      'Güterzug: Halt gesendet, aber KEIN Melder-Beleg im Zielblock — Straße bleibt gebucht, bitte nachsehen (Schienen-Dreck? Zug hängt?)',
      'Kurzschluss: Zug angehalten — fährt weiter, sobald der Abschnitt wieder Strom hat.',
      'Rückmelde-Zentrale fehlt: Zug angehalten — fährt weiter, sobald sie wieder meldet.',
    ].map(m.serverText);
  });
  assert.deepEqual(r, [
    'Watchdog: Güterzug makes no progress — forced stop in Nord (remaining distance frozen at 12.5 cm)',
    'Watchdog: Güterzug makes no progress — forced stop in Nord (remaining distance frozen at 12.5 cm; sensor 1.2/1.3 of Süd expected for 31 s)',
    'Watchdog: Güterzug makes no progress — forced stop in Nord (remaining distance frozen at 0.0 cm) — TRACK POWER IS OFF: the train could not start at all, please switch it on and start again',
    'Watchdog: Güterzug makes no progress — forced stop in Nord (remaining distance frozen at 3.0 cm; sensor 7 of Süd expected for 12 s) — own block sensor DARK: suspected stalled without power (turnout frog?), please push it or put it back on the rails',
    'Watchdog: Güterzug makes no progress — forced stop in Nord (remaining distance frozen at 3.0 cm) — own block sensor dark, but turnout W4 ahead of the train reports occupied: does its head stand on it?',
    'Watchdog: Güterzug makes no progress — forced stop in Nord (remaining distance frozen at 3.0 cm) — RailCom reads the locomotive on 2.5, which the track plan assigns to no section: it is not without power, the Sirdal just does not see it there. Enter the section or assign the sensor',
    'Watchdog: Güterzug makes no progress in Nord even after 3 attempts — stopped for good, the route stays booked. Please check (is it stuck, has it derailed?); switching automatic off and on again or placing it anew releases it',
    'No echo for speed step 40 (seen: 0) — forced stop for Güterzug (the route stays booked)',
    'Güterzug: stop sent, but NO sensor report in the target block — the route stays booked, please check (dirty rails? train stuck?)',
    'Short circuit: train stopped — it drives on as soon as the section has power again.',
    'Feedback station missing: train stopped — it drives on as soon as the station reports again.',
  ]);
});

// The patterns the server builds its sentences from: string literals with a "{name}",
// concatenated pieces joined; a piece that begins with a space is the rest of a pattern whose
// beginning is put before it at run time.
function serverMuster() {
  const aus = new Set();
  const wurzel = path.join(REPO, 'src');
  const dateien = readdirSync(wurzel, { recursive: true }).filter(d => /\.(cpp|h)$/.test(d));
  for (const d of dateien) {
    const s = readFileSync(path.join(wurzel, d), 'utf8').replace(/\/\/[^\n"]*\n/g, '\n');
    for (const m of s.matchAll(/"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*/g)) {
      const text = [...m[0].matchAll(/"((?:[^"\\\n]|\\.)*)"/g)].map(t => t[1]).join('');
      // D-Bus type signatures ("a{sv}") look like patterns but are not shown to anyone.
      const signatur = /^[bynqiuxthdsogvamr*?&@(){}]+$/.test(text);
      if (/\{[a-z][a-zA-Z0-9]*\}/.test(text) && !signatur && !text.startsWith(' ') && !text.includes('\\')) aus.add(text);
    }
  }
  return [...aus];
}

// The web tree is no Node package, so Node would take its files for CommonJS: the dictionary is
// loaded as the browser loads it, from its text (it imports nothing).
const saetze = () => import('data:text/javascript,' +
  encodeURIComponent(readFileSync(path.join(REPO, 'web', 'webmin', 'saetze.js'), 'utf8')));

test('every message pattern of the server has its English entry, with the same placeholders', async () => {
  const { SAETZE } = await saetze();
  const muster = serverMuster();
  assert.ok(muster.length > 100, 'patterns found: ' + muster.length);
  assert.deepEqual(muster.filter(m => !Object.prototype.hasOwnProperty.call(SAETZE, m)), [], 'patterns without an entry');
  const namen = s => [...s.matchAll(/\{(\w+)\}/g)].map(x => x[1]).sort().join(',');
  assert.deepEqual(Object.entries(SAETZE).filter(([de, en]) => namen(de) !== namen(en)).map(([de]) => de), [], 'placeholders differ');
});

// The dictionary is one for all pages and the first page to register a text decides its
// English form, so two pages with different words for one text would show whichever loaded first.
test('a German text has one English form across the pages', () => {
  const wurzel = path.join(REPO, 'web', 'webmin');
  const erste = new Map();
  const streit = [];
  for (const d of readdirSync(wurzel, { recursive: true }).filter(d => d.endsWith('.js'))) {
    const s = readFileSync(path.join(wurzel, d), 'utf8');
    const bloecke = [...s.matchAll(/woerterbuchErgaenzen\(\{([\s\S]*?)\}\);/g), ...s.matchAll(/const WOERTERBUCH = \{([\s\S]*?)\n\};/g),
                    // The signal aspects' words, which the dictionary takes in from their own module.
                    ...s.matchAll(/export const BEGRIFF_ENGLISCH = \{([\s\S]*?)\n\};/g)];
    for (const b of bloecke) for (const p of b[1].matchAll(/'((?:[^'\\]|\\.)*)'\s*:\s*'((?:[^'\\]|\\.)*)'/g)) {
      const vorher = erste.get(p[1]);
      if (vorher === undefined) erste.set(p[1], [p[2], d]);
      else if (vorher[0] !== p[2]) streit.push(`${p[1]}: ${vorher[1]} "${vorher[0]}", ${d} "${p[2]}"`);
    }
  }
  assert.ok(erste.size > 500, 'texts found: ' + erste.size);
  assert.deepEqual(streit, []);
});

test('every text of the automation catalogue has its English entry', async () => {
  const { KATALOG, HINWEISE } = await saetze();
  const quelle = readFileSync(path.join(REPO, 'src', 'ablauf', 'katalog.cpp'), 'utf8').replace(/"\s*\n\s*"/g, '');
  const texte = new Set();
  for (const m of quelle.matchAll(/\.(name|was|kurz|objektName|detailName|objektLeerName|auswahlLeerName|hinweis) = "([^"]*)"/g))
    texte.add(m[2]);
  // Choices, inputs and outputs: "key=name|key=name".
  for (const m of quelle.matchAll(/\.(auswahl|einNamen|ausNamen) = "([^"]*)"/g))
    for (const paar of m[2].split('|')) texte.add(paar.slice(paar.indexOf('=') + 1));
  texte.delete('');
  assert.ok(texte.size > 150, 'texts found: ' + texte.size);
  const alle = { ...KATALOG, ...HINWEISE };
  assert.deepEqual([...texte].filter(x => !Object.prototype.hasOwnProperty.call(alle, x)), []);
});
