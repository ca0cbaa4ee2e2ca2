// The trains' alarms: forced stops (the watchdog's "kein Fortschritt … Zwangshalt" among them,
// and the stop of a train on a track without power) and failed halts, which the server writes to
// the logbook at severity 3 under the train's name,
// and the red waiting causes of the follower feed's "auto" frames. Each alarm stays until the
// operator acknowledges it; acknowledged ones are remembered in this browser. The top bar shows
// the newest with the count of the others; the track page and the trains panel show a train's
// alarm at the train (they get the list from here).
//
// Server texts go in as text nodes only. A sentence with a pattern is translated through it.

import { el } from './dialog.js';
import { serverText, sprache, t, woerterbuchErgaenzen } from './sprache.js';
import { zeichenText } from './zeichen.js';

woerterbuchErgaenzen({
  'Quittieren': 'Acknowledge',
  'Alarm quittieren — er verschwindet dann hier und am Zug.': 'Acknowledge the alarm — it then disappears here and at the train.',
  '{zug}: {text}': '{zug}: {text}',
  '(+{n} weitere)': '(+{n} more)',
});

const STROM = '/api/stream';
const SCHLUESSEL = 'dravo.alarmeQuittiert';
// Logbook kinds of the alarms: forced stops ("halt"), the drive order's alarms ("fahr") and the
// stops for a fault on the track ("stoerung").
const ARTEN = new Set(['halt', 'fahr', 'stoerung']);
// Older logbook entries are history, not alarms, when the page starts.
const FRISCH_MS = 30 * 60 * 1000;
const HOECHSTENS = 50;

const textVon = v => (typeof v === 'string' ? v : '');
const objekt = v => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});

// A sentence of the server: through its pattern when the dictionary knows it, else its text.
export function alarmSatz(s) {
  if (!s) return '';
  if (typeof s === 'string') return serverText(s);
  const text = textVon(s.text);
  const muster = textVon(s.muster);
  if (sprache() === 'en' && muster && serverText(muster) !== muster) return t(muster, objekt(s.werte));
  return serverText(text);
}

function quittierteLesen() {
  try {
    const l = JSON.parse(localStorage.getItem(SCHLUESSEL) || '[]');
    return new Set(Array.isArray(l) ? l.filter(x => typeof x === 'string') : []);
  } catch {
    return new Set();
  }
}

function quittierteSchreiben(menge) {
  try {
    localStorage.setItem(SCHLUESSEL, JSON.stringify([...menge].slice(-HOECHSTENS * 4)));
  } catch {
    // Without storage the acknowledgement lasts for this page only.
  }
}

// bus: the shared stream's bus; beiAenderung(liste) is called with the open alarms, newest
// last, each { id, zug (train id or ""), name (train name), text, sev }.
export function alarmeStarten(bus, beiAenderung) {
  const quittiert = quittierteLesen();
  const offen = new Map();  // id -> alarm
  let neueste = '';
  let laeuft = false, nochmal = false;
  let erstes = true;

  const melden = () => beiAenderung([...offen.values()]);
  const dazu = a => {
    if (quittiert.has(a.id) || offen.has(a.id)) return false;
    offen.set(a.id, a);
    while (offen.size > HOECHSTENS) offen.delete(offen.keys().next().value);
    return true;
  };

  async function logbuchLaden() {
    if (laeuft) {
      nochmal = true;
      return;
    }
    laeuft = true;
    try {
      do {
        nochmal = false;
        const r = await fetch('/api/logbuch' + (neueste ? '?ab=' + encodeURIComponent(neueste) : ''), { cache: 'no-store' });
        if (!r.ok) return;
        const antwort = await r.json();
        const liste = Array.isArray(antwort.logbuch) ? antwort.logbuch : [];
        let geaendert = false;
        for (const e of liste) {
          const id = textVon(e && e.id);
          if (id) neueste = id;
          if (!id || !(e.sev >= 3) || !ARTEN.has(textVon(e.kind))) continue;
          if (erstes && !(typeof e.ts === 'number' && Date.now() - e.ts < FRISCH_MS)) continue;
          geaendert = dazu({ id, zug: '', name: textVon(e.name), text: serverText(textVon(e.msg)), sev: 3 }) || geaendert;
        }
        erstes = false;
        if (geaendert) melden();
      } while (nochmal);
    } catch {
      // The next announcement asks again.
    } finally {
      laeuft = false;
    }
  }

  // A red waiting cause of an "auto" frame: one alarm per train and cause text.
  function auto(f) {
    const zug = textVon(f.train);
    if (!zug) return;
    // A cause the server dropped or replaced leaves the bar.
    const jetzt = 'wait:' + zug + ':' + textVon(f.wait);
    let weg = false;
    for (const id of [...offen.keys()])
      if (id.startsWith('wait:' + zug + ':') && id !== jetzt) weg = offen.delete(id) || weg;
    if (weg) melden();
    if (f.waitStufe !== 'rot' || !textVon(f.wait)) return;
    const text = f.waitSatz ? alarmSatz(f.waitSatz) : serverText(textVon(f.wait));
    if (dazu({ id: 'wait:' + zug + ':' + textVon(f.wait), zug, name: '', text: text || textVon(f.wait), sev: 3 })) melden();
  }

  // Acknowledged in another window of this browser: gone here too.
  addEventListener('storage', e => {
    if (e.key !== SCHLUESSEL) return;
    for (const id of quittierteLesen()) {
      quittiert.add(id);
      offen.delete(id);
    }
    melden();
  });
  bus.abonniere(STROM, 'logbuch', () => logbuchLaden());
  bus.abonniere(STROM, 'follower', (daten, { replay }) => {
    const f = daten && daten.follower;
    if (!replay && f && f.kind === 'auto') auto(f);
  });
  logbuchLaden();

  return {
    liste: () => [...offen.values()],
    quittieren(id) {
      if (!offen.delete(id)) return;
      quittiert.add(id);
      quittierteSchreiben(quittiert);
      melden();
    },
  };
}

// The alarms of one train among `liste`: by its id, or by its name for logbook entries.
export function alarmeVon(liste, id, name) {
  return (Array.isArray(liste) ? liste : []).filter(a => (a.zug && a.zug === id) || (!a.zug && a.name && a.name === name));
}

// The top bar's alarm line: the newest alarm with its train, the count of the others and a
// button that acknowledges it, first in the top bar's message area. zugName(id): the train's
// name in the project, so that an alarm of the automation names it as the user does.
export function alarmLeiste(kopf, alarme, zugName) {
  const text = el('span', { id: 'alarm-text', class: 'alarm-text' });
  const knopf = el('button', { type: 'button', id: 'alarm-quittieren', class: 'chip alarm-quittieren',
                               title: t('Alarm quittieren — er verschwindet dann hier und am Zug.') }, t('Quittieren'));
  const wurzel = el('div', { id: 'alarm-meldung', class: 'alarm-meldung', role: 'alert', hidden: true }, text, knopf);
  let oben = null;
  knopf.addEventListener('click', () => oben && alarme().quittieren(oben.id));
  kopf.prepend(wurzel);
  return {
    zeichnen(liste) {
      oben = liste.length ? liste[liste.length - 1] : null;
      wurzel.hidden = !oben;
      wurzel.dataset.anzahl = String(liste.length);
      if (!oben) return text.replaceChildren();
      const zug = oben.name || (oben.zug && zugName ? zugName(oben.zug) : '') || oben.zug;
      let satz = zug ? t('{zug}: {text}', { zug, text: oben.text }) : oben.text;
      if (liste.length > 1) satz += ' ' + t('(+{n} weitere)', { n: liste.length - 1 });
      text.replaceChildren(zeichenText('🛑 ' + satz));
      wurzel.title = satz;
    },
  };
}

// The shell's part: the top bar's line in `kopf`, and the list handed to `weiter` (the track
// view passes it on to its page) whenever it changes.
export function alarmeEinbinden(bus, kopf, weiter, zugName) {
  let alarme = null;
  const leiste = alarmLeiste(kopf, () => alarme, zugName);
  alarme = alarmeStarten(bus, liste => {
    leiste.zeichnen(liste);
    if (weiter) weiter(liste);
  });
  return alarme;
}
