// Language of the page and the dictionary lookup. Every text is written in German in the
// markup and the scripts; in English it is looked up by its German form, and a missing entry
// shows the German text. "{name}" placeholders are filled after the lookup.

import { HINWEISE, KATALOG, SAETZE, WORTE } from './saetze.js';
import { begriffEnglisch } from './begriffworte.js';

const SPEICHER_SCHLUESSEL = 'dravo-lang';

const WOERTERBUCH = {
  'Gleisbild': 'Track',
  'Fahrzeuge': 'Vehicles',
  'Automatik': 'Automation',
  'System': 'System',
  'verbindet …': 'connecting …',
  'verbunden': 'connected',
  'instabil': 'unstable',
  'offline': 'offline',
  'synchronisiert …': 'synchronising …',
  'Verbindung wird aufgebaut': 'Connecting',
  'Der Sirdal wird gesucht …': 'Looking for the Sirdal …',
  'Verbindung gestört': 'Connection disturbed',
  'Speichern und Hardware-Aktionen sind gesperrt, bis die Verbindung wieder steht.':
    'Saving and hardware actions are locked until the connection is back.',
  'Keine Verbindung zum Sirdal': 'No connection to the Sirdal',
  'Der Sirdal antwortet nicht. Die Seite versucht es weiter.':
    'The Sirdal does not answer. The page keeps trying.',
  'Verbindung wiederhergestellt': 'Connection restored',
  'Projekt und Hardware-Zustand werden neu geladen …': 'Reloading project and hardware state …',
  'Getrennt': 'Disconnected',
  'Dieser Browser wurde im Programmfenster des Sirdal getrennt.':
    'This browser was disconnected in the Sirdal\'s program window.',
  'Beenden': 'Quit',
  'Dravo-Talvor beenden': 'Quit Dravo-Talvor',
  'Dravo-Talvor wirklich beenden? Der Fahrstrom wird dabei nicht abgeschaltet.':
    'Really quit Dravo-Talvor? Track power is not switched off.',
  'Dravo-Talvor wurde beendet.': 'Dravo-Talvor has ended.',
  'Der Fahrstrom ist nicht abgeschaltet worden. Dieses Fenster kann jetzt geschlossen werden.':
    'Track power has not been switched off. This window can be closed now.',
  'Beenden nicht möglich: {fehler}': 'Cannot quit: {fehler}',
  'Kein Projekt': 'No project',
  'Projekt': 'Project',
  'Rolle': 'Role',
  'Sprache': 'Language',
  'Systembereiche': 'System areas',
  'Meine Anlage': 'My layout',
  'Sprache dieses Browsers': 'Language of this browser',
  'Sprache dieses Rechners': 'Language of this computer',
  'Dieser Browser läuft auf dem Anlagenrechner und folgt dessen Sprache.':
    'This browser runs on the layout computer and follows its language.',
  'Die Wahl gilt nur für diesen Browser.': 'The choice applies to this browser only.',
  'Deutsch': 'German',
  'Englisch': 'English',
  'Die Sprache konnte nicht gespeichert werden.': 'The language could not be saved.',
  'Dieses Fenster gibt es in dieser Version noch nicht.':
    'This window is not available in this version.',
};

// The server's texts, after the pages' own entries: a page's word for a text comes first.
const SERVER = { ...HINWEISE, ...KATALOG, ...WORTE, ...SAETZE };

let aktuell = 'de';
// German texts looked up in English that have no entry: a gap of the dictionary.
const fehlend = new Set();

// The pages in modules of their own bring their entries along.
export function woerterbuchErgaenzen(eintraege) {
  for (const [deutsch, englisch] of Object.entries(eintraege)) {
    if (!Object.prototype.hasOwnProperty.call(WOERTERBUCH, deutsch)) WOERTERBUCH[deutsch] = englisch;
  }
}

// The computer's choice when this page runs on the layout computer, then this browser's own,
// then the browser's language list.
export function spracheBestimmen(serverSprache, gespeichert, browserSprachen) {
  if (serverSprache && serverSprache.rechner === true &&
      (serverSprache.gilt === 'de' || serverSprache.gilt === 'en'))
    return serverSprache.gilt;
  if (gespeichert === 'de' || gespeichert === 'en') return gespeichert;
  const liste = Array.isArray(browserSprachen) ? browserSprachen : [];
  for (const eintrag of liste) {
    const klein = String(eintrag).toLowerCase();
    if (klein.startsWith('de')) return 'de';
    if (klein.startsWith('en')) return 'en';
  }
  return liste.length > 0 ? 'en' : 'de';
}

function gespeicherteSprache() {
  try {
    return localStorage.getItem(SPEICHER_SCHLUESSEL);
  } catch {
    return null;
  }
}

export function spracheStarten() {
  aktuell = spracheBestimmen(window.DRAVO_SPRACHE, gespeicherteSprache(),
                             navigator.languages || (navigator.language ? [navigator.language] : []));
  document.documentElement.lang = aktuell;
  return aktuell;
}

export function sprache() {
  return aktuell;
}

export function amAnlagenrechner() {
  return !!(window.DRAVO_SPRACHE && window.DRAVO_SPRACHE.rechner === true);
}

// Only this browser's choice; the layout computer's choice is posted to the server.
export function browserSpracheMerken(wert) {
  try {
    localStorage.setItem(SPEICHER_SCHLUESSEL, wert);
  } catch {
    // Private modes may refuse storage; the choice then lasts for this page only.
  }
}

function nachschlagen(deutsch) {
  if (aktuell !== 'en') return deutsch;
  if (Object.prototype.hasOwnProperty.call(WOERTERBUCH, deutsch)) return WOERTERBUCH[deutsch];
  if (Object.prototype.hasOwnProperty.call(SERVER, deutsch)) return SERVER[deutsch];
  return null;
}

const fuellen = (text, werte) => text.replace(/\{(\w+)\}/g, (ganz, name) =>
  Object.prototype.hasOwnProperty.call(werte, name) ? String(werte[name]) : ganz);

export function t(deutsch, werte) {
  let text = nachschlagen(deutsch);
  if (text === null) {
    if (deutsch) fehlend.add(deutsch);
    text = deutsch;
  }
  return werte ? fuellen(text, werte) : text;
}

// Values that are sentences or words of the server's own, translated with the sentence around
// them; the other values are names and numbers and stay as they are.
const SATZWERTE = new Set(['grund', 'weiter', 'fehler', 'kette', 'erwartet', 'bekommen', 'gefunden', 'detail', 'vorher', 'nachher',
  'zuglast', 'rcart', 'ausfahrten']);

// Values that are a signal's aspects in words.
const BEGRIFFSWERTE = new Set(['begriff', 'stellung']);

// The server's patterns as expressions over a finished text, the most specific first. A
// pattern with hardly any words of its own ("{a} und {b}") would match nearly anything.
let musterListe = null;
function muster() {
  if (musterListe) return musterListe;
  const roh = s => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  // With US units the server writes its speeds in mph where its sentences say km/h.
  const mitMph = Object.entries(SAETZE).flatMap(([deutsch, englisch]) => (deutsch.includes('km/h')
    ? [[deutsch, englisch], [deutsch.replaceAll('km/h', 'mph'), englisch.replaceAll('km/h', 'mph')]] : [[deutsch, englisch]]));
  musterListe = mitMph.map(([deutsch, englisch]) => {
    const namen = [];
    const teile = deutsch.split(/\{(\w+)\}/);
    let ausdruck = '';
    teile.forEach((teil, i) => {
      if (i % 2 === 0) { ausdruck += roh(teil); return; }
      const frueher = namen.indexOf(teil);
      if (frueher >= 0) { ausdruck += '\\' + (frueher + 1); return; }
      namen.push(teil);
      ausdruck += '(.+?)';
    });
    const woerter = teile.filter((_, i) => i % 2 === 0).join('').replace(/[\s,.:;()—→-]/g, '').length;
    // Words of its own before sentences ("wartet: {grund}", "REISSLEINE: {grund}") make a pattern
    // specific however few they are, and it goes before the patterns that would take those
    // words for a name ("{block} ist belegt").
    const kopf = namen.length > 0 && teile[0].replace(/[\s,.:;()—→-]/g, '').length >= 5 &&
      namen.every(n => SATZWERTE.has(n));
    return { re: new RegExp('^' + ausdruck + '$', 's'), namen, englisch, woerter, rang: (kopf ? 1e6 : 0) + woerter, kopf };
  }).filter(m => m.woerter >= 8 || m.kopf).sort((a, b) => b.rang - a.rang);
  return musterListe;
}

// A part without a name of its own is called by its kind and number ("Gerade #3"): the kind
// word has its entry; a name the user gave stays as it is.
function artNummer(wert) {
  const m = /^(\S+) #(\d+)$/.exec(wert);
  if (!m || aktuell !== 'en') return programmName(wert);
  const wort = nachschlagen(m[1]);
  return wort === null ? wert : `${wort} #${m[2]}`;
}

// The changes of a vehicle comparison ("Länge 20 cm → 21 cm, Bauart Diesellok → E-Lok"): a field
// is the longest run of leading words with an entry, its values follow. A piece after ", " that
// starts with no field belongs to the field's value before it (a description with a comma).
function feldVon(stueck) {
  const woerter = stueck.split(' ');
  for (let n = Math.min(3, woerter.length - 1); n > 0; n--) {
    const feld = woerter.slice(0, n).join(' ');
    if (nachschlagen(feld) !== null) return feld;
  }
  return null;
}
// The server writes a decimal comma ("1,5 cm", "12,3 km"); an English sentence has a point.
const zahlPunkt = w => w.replace(/^(-?\d+),(\d+)(?= |$)/, '$1.$2');
const einheitWort = w => nachschlagen(w) ?? zahlPunkt(w).replace(/^(\d+) Tage$/, '$1 days');
function postenText(liste) {
  const posten = [];
  for (const stueck of liste.split(', ')) {
    const davor = posten.length ? posten[posten.length - 1] : null;
    if (davor !== null && feldVon(stueck) === null && feldVon(davor) !== null) posten[posten.length - 1] += ', ' + stueck;
    else posten.push(stueck);
  }
  return posten.map(p => {
    const feld = feldVon(p);
    if (feld === null) return serverText(p);
    return nachschlagen(feld) + ' ' + p.slice(feld.length + 1).split(' → ').map(einheitWort).join(' → ');
  }).join(', ');
}

// A "kette" is a row of such sentences with "; " between them, each translated on its own: as one
// text, a short pattern would take the later ones into a value of the first.
function wertText(name, wert) {
  if (name === 'kette') return wert.split('; ').map(serverText).join('; ');
  // Refused exits ("Nord: belegt; Süd: gesperrt für V 100 (Regel am Block)"): each reason on its
  // own, after its block's name, which a pattern could otherwise take in as a value.
  if (name === 'ausfahrten') {
    return wert.split('; ').map(stueck => {
      const doppel = stueck.indexOf(': ');
      return doppel < 0 ? serverText(stueck) : stueck.slice(0, doppel + 2) + serverText(stueck.slice(doppel + 2));
    }).join('; ');
  }
  if (name === 'posten') return postenText(wert);
  // A signal's aspect has words of its own: the dictionary's "Fahrt" is the logbook's kind.
  if (BEGRIFFSWERTE.has(name)) return begriffEnglisch(wert);
  // A sensor at a named command station ("1.4 am Keller"), a row of quoted names, a locomotive
  // named with its shared number: the glue words are the server's, the names the user's.
  if (name === 'melder') return wert.replace(/^(\S+) am (.+)$/, '$1 at $2');
  if (name === 'namen') return wert.split('“, „').join('”, “');
  if (name === 'lok') return artNummer(wert.replace(/ \(Doppelnummer\)\)$/, ` (${nachschlagen('Doppelnummer')}))`));
  return SATZWERTE.has(name) ? serverText(wert) : artNummer(zahlPunkt(wert));
}

function nachMuster(s) {
  for (const m of muster()) {
    const treffer = m.re.exec(s);
    if (!treffer) continue;
    const werte = {};
    m.namen.forEach((name, i) => { werte[name] = wertText(name, treffer[i + 1]); });
    return fuellen(m.englisch, werte);
  }
  return null;
}

// A text as the server sends it (role names, status lines, messages): its entry where the
// dictionary has one, else in English the pattern it was made from, else the text as sent;
// not a gap of the dictionary.
export function serverText(text) {
  const s = typeof text === 'string' ? text : '';
  const uebersetzt = nachschlagen(s);
  if (uebersetzt !== null) return uebersetzt;
  if (aktuell !== 'en' || !s) return s;
  const gemustert = nachMuster(s);
  if (gemustert) return gemustert;
  // Several reasons in a row, and a block's name before the words for its refusal.
  if (s.includes(' · ')) return s.split(' · ').map(serverText).join(' · ');
  const doppel = s.indexOf(': ');
  if (doppel > 0) {
    const worte = nachschlagen(s.slice(doppel + 2));
    if (worte !== null) return s.slice(0, doppel + 2) + worte;
  }
  return s;
}

// The names the program gives what it makes itself (the dry run's virtual devices and their
// sensor modules, "Weiche 12" for a turnout without a name of its own) are its words and read
// in the page's language; a name the user gave stays.
const PROGRAMMNAMEN = new Set(['Virtuelle Zentrale (Simulation)', 'Virtueller Rückmelder (Simulation)']);

export function programmName(name) {
  const n = typeof name === 'string' ? name : '';
  if (PROGRAMMNAMEN.has(n)) return t(n);
  const sim = /^Sim-Melder (\S+)$/.exec(n);
  if (sim) return t('Sim-Melder {nr}', { nr: sim[1] });
  const ersatz = /^(Weiche|Lok) (\d+)$/.exec(n);
  return ersatz ? `${t(ersatz[1])} ${ersatz[2]}` : n;
}

// A sentence of the server with its pattern, values and nested sentences ({text, muster,
// werte, teile}): in English the pattern's entry with the values and the nested sentences
// filled in, else its German text. A bare text goes as serverText.
export function satzText(satz) {
  if (!satz) return '';
  if (typeof satz === 'string') return serverText(satz);
  if (typeof satz !== 'object') return '';
  const text = typeof satz.text === 'string' ? satz.text : '';
  if (aktuell !== 'en') return text;
  const englisch = typeof satz.muster === 'string' && satz.muster ? nachschlagen(satz.muster) : null;
  if (englisch === null) return serverText(text);
  const werte = {};
  const eigene = satz.werte && typeof satz.werte === 'object' ? satz.werte : {};
  for (const [name, wert] of Object.entries(eigene)) werte[name] = SATZWERTE.has(name) ? serverText(String(wert)) : String(wert);
  const teile = satz.teile && typeof satz.teile === 'object' ? satz.teile : {};
  for (const [name, teil] of Object.entries(teile)) werte[name] = satzText(teil);
  return fuellen(englisch, werte);
}

// The texts looked up without an entry since the page started.
export function fehlendeEintraege() {
  return [...fehlend];
}

// Translates every element marked with data-t (its German text is the key), data-t-title (its
// tooltip) and data-t-aria (its accessible name).
export function seiteUebersetzen(wurzel) {
  for (const el of wurzel.querySelectorAll('[data-t]')) {
    if (!el.dataset.tDe) el.dataset.tDe = el.textContent.trim();
    el.textContent = t(el.dataset.tDe);
  }
  for (const el of wurzel.querySelectorAll('[data-t-title]')) {
    el.title = t(el.dataset.tTitle);
  }
  for (const el of wurzel.querySelectorAll('[data-t-aria]')) {
    el.setAttribute('aria-label', t(el.dataset.tAria));
  }
}
