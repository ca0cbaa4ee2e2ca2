// Language of the page and the dictionary lookup. Every text is written in German in the
// markup and the scripts; in English it is looked up by its German form, and a missing entry
// shows the German text. "{name}" placeholders are filled after the lookup.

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
  return null;
}

export function t(deutsch, werte) {
  let text = nachschlagen(deutsch);
  if (text === null) {
    if (deutsch) fehlend.add(deutsch);
    text = deutsch;
  }
  if (werte) {
    text = text.replace(/\{(\w+)\}/g, (ganz, name) =>
      Object.prototype.hasOwnProperty.call(werte, name) ? String(werte[name]) : ganz);
  }
  return text;
}

// A text as the server sends it (role names, status lines, messages): its entry where the
// dictionary has one, else the text as sent; not a gap of the dictionary.
export function serverText(text) {
  const s = typeof text === 'string' ? text : '';
  const uebersetzt = nachschlagen(s);
  return uebersetzt === null ? s : uebersetzt;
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
