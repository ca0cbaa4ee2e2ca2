// The maintenance part of a locomotive's form: distance and running time (open and in total),
// the due state with its reason, the maintenance entries of the vehicle database with their
// removal, and a new entry with date and note. Refreshed when the server announces a changed
// maintenance list ("ui" event "lokWartung").

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { serverText, sprache, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Gefahren (offen / gesamt)': 'Driven (open / total)', 'Betriebszeit (offen / gesamt)': 'Running time (open / total)',
  'Wartung fällig — {teile}.': 'Maintenance due — {teile}.', 'Zeit {a} von {b} Tagen': 'time {a} of {b} days',
  'Strecke {a} von {b}': 'distance {a} of {b}', 'Betriebszeit {a} von {b}': 'running time {a} of {b}',
  'Keine Wartung fällig.': 'No maintenance due.',
  'Noch kein Stand aus der Lokdatenbank.': 'No status from the vehicle database yet.',
  'Die Lok ist nicht mit der Lokdatenbank verbunden — die Wartung wird dort geführt.':
    'The locomotive is not linked to the vehicle database — maintenance is kept there.',
  'Einträge': 'Entries', 'Keine Einträge.': 'No entries.', 'Datum': 'Date', 'Notiz': 'Note',
  'Wartung eintragen': 'Record maintenance', 'Eintrag entfernen': 'Remove entry',
  'Stand holen': 'Fetch status', 'Wartung eingetragen.': 'Maintenance recorded.', 'Eintrag entfernt.': 'Entry removed.',
  'Die Anfrage ist nicht lesbar.': 'The request cannot be read.',
  'Das Datum ist nicht lesbar oder liegt in der Zukunft.': 'The date cannot be read or lies in the future.',
  'Diese Lok gibt es in der Anlage nicht.': 'This locomotive does not exist in the layout.',
  'Für die Wartung muss die Anlage am Portal angemeldet sein (System → Kaspen-Konto).':
    'Maintenance needs the layout signed in at the portal (System → Kaspen account).',
  'Die Anmeldung am Portal gilt nicht mehr — bitte neu anmelden (System → Kaspen-Konto).':
    'The portal sign-in is no longer valid — please sign in again (System → Kaspen account).',
  'Für diese Lok fehlt in der Lokdatenbank das Schreibrecht.':
    'You lack the right to write this locomotive in the vehicle database.',
  'Die Lok oder der Eintrag ist in der Lokdatenbank nicht (mehr) zu finden.':
    'The locomotive or the entry cannot be found (any more) in the vehicle database.',
  'Wartung fällig.': 'Maintenance due.',
  'Wartungsstand': 'Maintenance status',
  'Hole den Stand aus der Lokdatenbank …': 'Fetching the status from the vehicle database …',
  'Stand geholt.': 'Status fetched.',
  'Die Lokdatenbank hat keinen Stand geliefert — ist das Kaspen-Portal erreichbar?':
    'The vehicle database delivered no status — can the Kaspen portal be reached?',
});

// Metres as the server writes maintenance distances ("999 m", "1,3 km"), in the page's language.
function km(meter) {
  const m = Math.round(Number(meter) || 0);
  if (m < 1000) return `${m} m`;
  const wert = Math.round(m / 100) / 10;
  return `${zahlText(wert)} km`;
}

function stunden(sekunden) {
  const s = Number(sekunden) || 0;
  if (s < 3600) return `${Math.round(s / 60)} min`;
  return `${zahlText(Math.round(s / 360) / 10)} h`;
}

function zahlText(n) {
  const s = String(n);
  return sprache() === 'en' ? s : s.replace('.', ',');
}

function datumText(zeitpunkt) {
  const d = new Date(zeitpunkt);
  if (Number.isNaN(d.getTime())) return String(zeitpunkt || '');
  return d.toLocaleDateString(sprache() === 'en' ? 'en-GB' : 'de-DE',
                              { day: '2-digit', month: '2-digit', year: 'numeric' });
}

// `bus`: the page's stream bus (may be absent); `darf()`: whether this browser may write.
export function wartungAbschnitt(eintrag, { bus, darf }) {
  if (!eintrag || !eintrag.id) return null;
  const strecke = el('span', { class: 'wa-strecke' });
  const zeit = el('span', { class: 'wa-zeit' });
  const faellig = el('p', { class: 'wa-faellig' });
  const eintraege = el('ul', { class: 'wa-eintraege' });
  const meldung = el('p', { class: 'wa-meldung', role: 'alert' });
  const hinweis = el('p', { class: 'wa-hinweis' });
  const datum = el('input', { type: 'date', class: 'wa-datum', 'aria-label': t('Datum') });
  const notiz = el('input', { type: 'text', class: 'wa-notiz', maxlength: '200', 'aria-label': t('Notiz') });
  const eintragen = el('button', { type: 'button', class: 'wa-eintragen', on: { click: () => schreiben() } },
                       t('Wartung eintragen'));
  const holen = el('button', { type: 'button', class: 'wa-holen', on: { click: () => laden(true) } }, t('Stand holen'));
  const neu = el('div', { class: 'wa-neu' }, el('label', {}, t('Datum'), ' ', datum),
                 el('label', {}, t('Notiz'), ' ', notiz), eintragen);
  const abschnitt = el('fieldset', { class: 'wartung-stand' }, el('legend', {}, t('Wartungsstand')),
    el('p', {}, t('Gefahren (offen / gesamt)'), ': ', strecke),
    el('p', {}, t('Betriebszeit (offen / gesamt)'), ': ', zeit),
    faellig, el('h4', {}, t('Einträge')), eintraege, neu, el('div', {}, holen), meldung, hinweis);

  function zeichnen(zeile) {
    const z = zeile || {};
    strecke.textContent = `${km(z.offenMeter)} / ${km(z.meter)}`;
    zeit.textContent = `${stunden(z.offenSekunden)} / ${stunden(z.sekunden)}`;
    const verbunden = Number(z.lokId) > 0;
    neu.hidden = !verbunden;
    holen.hidden = !verbunden;
    eintragen.disabled = !darf();
    const st = z.stand;
    if (!verbunden) {
      faellig.textContent = t('Die Lok ist nicht mit der Lokdatenbank verbunden — die Wartung wird dort geführt.');
    } else if (!st) {
      faellig.textContent = t('Noch kein Stand aus der Lokdatenbank.');
    } else {
      faellig.textContent = st.faellig ? grundText(st) : t('Keine Wartung fällig.');
    }
    faellig.classList.toggle('wa-ist-faellig', !!(st && st.faellig));
    const liste = (st && Array.isArray(st.entries)) ? st.entries : [];
    eintraege.replaceChildren(...(liste.length ? liste.map(e => el('li', { dataset: { eintrag: String(e.id) } },
      el('span', { class: 'wa-wann' }, datumText(e.zeitpunkt)), ' ', el('span', { class: 'wa-was' }, e.notiz || ''), ' ',
      el('button', { type: 'button', class: 'wa-entfernen', disabled: !darf(), on: { click: () => entfernen(e.id) } },
         t('Eintrag entfernen')))) : [el('li', { class: 'wa-leer' }, t('Keine Einträge.'))]));
  }

  // The server's reason text, built here again in the page's language from the measures.
  function grundText(st) {
    const m = st.masse || {};
    const teile = [];
    if (m.tage && m.tage.faellig)
      teile.push(t('Zeit {a} von {b} Tagen', { a: m.tage.verbraucht, b: m.tage.intervall }));
    if (m.meter && m.meter.faellig)
      teile.push(t('Strecke {a} von {b}', { a: km(m.meter.verbraucht), b: km(m.meter.intervall) }));
    if (m.sekunden && m.sekunden.faellig)
      teile.push(t('Betriebszeit {a} von {b}', { a: stunden(m.sekunden.verbraucht), b: stunden(m.sekunden.intervall) }));
    return teile.length ? t('Wartung fällig — {teile}.', { teile: teile.join(', ') }) : t('Wartung fällig.');
  }

  let offen = true;
  // "Stand holen" says what came of it: the server answers the list whatever the portal did.
  async function laden(frisch) {
    if (frisch) {
      holen.disabled = true;
      meldung.textContent = '';
      hinweis.textContent = t('Hole den Stand aus der Lokdatenbank …');
    }
    const r = await anfragen('/api/lokwartung' + (frisch ? `?id=${encodeURIComponent(eintrag.id)}&frisch=1` : ''));
    if (frisch) holen.disabled = false;
    if (!offen) return;
    if (!r.ok) {
      meldung.textContent = serverText(r.meldung);
      if (frisch) hinweis.textContent = '';
      return;
    }
    meldung.textContent = '';
    const zeile = r.daten && r.daten.loks ? r.daten.loks[eintrag.id] : null;
    zeichnen(zeile);
    if (!frisch) return;
    if (r.daten && r.daten.angemeldet === false) {
      hinweis.textContent = '';
      meldung.textContent = t('Für die Wartung muss die Anlage am Portal angemeldet sein (System → Kaspen-Konto).');
    } else {
      hinweis.textContent = zeile && zeile.stand ? t('Stand geholt.')
        : t('Die Lokdatenbank hat keinen Stand geliefert — ist das Kaspen-Portal erreichbar?');
    }
  }

  function ergebnis(r, fertig) {
    if (!offen) return;
    if (!r.ok) {
      meldung.textContent = serverText(r.meldung);
      hinweis.textContent = '';
      return;
    }
    meldung.textContent = '';
    hinweis.textContent = r.daten && r.daten.hinweis ? serverText(r.daten.hinweis) : t(fertig);
    zeichnen(r.daten && r.daten.loks ? r.daten.loks[eintrag.id] : null);
  }

  async function schreiben() {
    eintragen.disabled = true;
    const r = await anfragen('/api/lokwartung/eintragen', { methode: 'POST',
      json: { id: eintrag.id, zeitpunkt: datum.value, notiz: notiz.value } });
    eintragen.disabled = !darf();
    if (r.ok) { datum.value = ''; notiz.value = ''; }
    ergebnis(r, 'Wartung eingetragen.');
  }

  async function entfernen(nummer) {
    const r = await anfragen('/api/lokwartung/entfernen', { methode: 'POST', json: { id: eintrag.id, eintrag: nummer } });
    ergebnis(r, 'Eintrag entfernt.');
  }

  const abmelden = bus ? bus.abonniere('/api/stream', 'ui', (daten, { replay } = {}) => {
    if (!replay && daten && daten.ui && daten.ui.kind === 'lokWartung') laden(false);
  }) : null;
  zeichnen(null);
  laden(false);
  return { element: abschnitt, schliessen: () => { offen = false; abmelden?.(); } };
}
