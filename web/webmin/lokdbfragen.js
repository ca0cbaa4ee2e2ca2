// The chip of the top bar with the open questions of the vehicle-database sync, and their
// list: each question with the answers its kind allows. The count comes from the status route
// at start and from the "ui" event "lokdbFragen" after every pass and decision. A refused
// answer shows the server's text in the dialog and the question stays.

import { anfragen } from './api.js';
import { dialog, el } from './dialog.js';
import { projektSpeichern } from './speichern.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Offene Fragen des Datenbank-Abgleichs': 'Open questions of the database sync',
  'Fragen zur Lokdatenbank': 'Questions about the vehicle database',
  '{n} Fragen': '{n} questions', '1 Frage': '1 question',
  'Keine offenen Fragen.': 'No open questions.',
  '{label}: hier {hier}, Datenbank {db}': '{label}: here {hier}, database {db}',
  'Aus der Datenbank': 'From the database', 'Von hier senden': 'Send from here',
  'Alle Felder aus der Datenbank': 'All fields from the database', 'Alle Felder von hier senden': 'Send all fields from here',
  'Nicht übernommen: {grund}': 'Not taken: {grund}', 'Verstanden': 'Understood',
  'In der Datenbank gelöscht.': 'Deleted in the database.',
  'Hier auch löschen': 'Delete here too', 'Hier behalten': 'Keep here',
  'Nicht mit der Datenbank verbunden.': 'Not linked to the database.',
  'Zuordnen: „{name}“ (#{id})': 'Link: “{name}” (#{id})', 'In der Datenbank anlegen': 'Create in the database',
  'Nur hier': 'Here only',
  // The refusals the decision route words itself.
  'Das Fahrzeug gibt es nicht mehr, oder es ist inzwischen verbunden.':
    'The vehicle no longer exists, or it has been linked meanwhile.',
  'Das Fahrzeug gibt es nicht mehr, oder es ist anders zugeordnet.':
    'The vehicle no longer exists, or it is linked differently.',
  'Drüben ist der Name Pflicht — bitte erst einen Namen eintragen.':
    'The database needs a name — please enter a name first.',
  'Für einen Wagen braucht die Datenbank die Bauart — bitte erst am Wagen eintragen.':
    'For a wagon the database needs the body type — please enter it at the wagon first.',
  'Für dieses Fahrzeug gibt es keinen Vorschlag.': 'There is no suggestion for this vehicle.',
  'Die Lokdatenbank ist gerade nicht erreichbar — die Frage bleibt offen.':
    'The vehicle database cannot be reached right now — the question stays open.',
  'unbekannte Entscheidung': 'unknown decision', 'es ist keine Anlage geöffnet': 'no layout is open',
  'Der Abgleich läuft nicht.': 'The sync is not running.', 'Entscheidung nicht lesbar': 'Decision not readable',
  'Für den Abgleich muss die Anlage am Portal angemeldet sein (System → Kaspen-Konto).':
    'For the comparison the layout must be signed in at the portal (System → Kaspen account).',
});

const STAND = '/api/lokdb/abgleich-stand';

function anzahlText(n) {
  return n === 1 ? t('1 Frage') : t('{n} Fragen', { n });
}

// The answer buttons of one question: [text, wahl, class].
function antworten(k) {
  switch (k.art) {
    case 'feld':
      return [[t('Aus der Datenbank'), 'datenbank'], [t('Von hier senden'), 'projekt']];
    case 'abgelehnt':
      return [[t('Verstanden'), 'ok']];
    case 'geloescht':
      return [[t('Hier behalten'), 'behalten'], [t('Hier auch löschen'), 'erledigt']];
    case 'ohneId': {
      const aus = [];
      if (k.lokId > 0) aus.push([t('Zuordnen: „{name}“ (#{id})', { name: k.druebenText || '', id: k.lokId }), 'zuordnen']);
      aus.push([t('In der Datenbank anlegen'), 'anlegen'], [t('Nur hier'), 'nurhier']);
      return aus;
    }
    default:
      return [];
  }
}

function beschreibung(k) {
  switch (k.art) {
    case 'feld':
      return t('{label}: hier {hier}, Datenbank {db}', { label: serverText(k.label || k.feld || ''),
                                                          hier: k.lokalText || k.lokal || '—',
                                                          db: k.druebenText || k.drueben || '—' });
    case 'abgelehnt':
      return [serverText(k.label || k.feld || ''), t('Nicht übernommen: {grund}', { grund: serverText(k.grund || '') })]
        .filter(Boolean).join(' · ');
    case 'geloescht':
      return t('In der Datenbank gelöscht.');
    case 'ohneId':
      return t('Nicht mit der Datenbank verbunden.');
    default:
      return serverText(k.text || '');
  }
}

// u: staat(), bus(), staatNeuLaden(frisch)
export function lokdbFragenChip(u) {
  const knopf = document.querySelector('#lokdb-fragen');
  let anzahl = 0;
  let offen = null;  // the open dialog's redraw

  function zeichnen() {
    knopf.hidden = !(anzahl > 0);
    knopf.textContent = anzahlText(anzahl);
    knopf.dataset.anzahl = String(anzahl);
  }

  async function standHolen() {
    const a = await anfragen(STAND);
    if (!a.ok || !a.daten) return null;
    anzahl = Array.isArray(a.daten.konflikte) ? a.daten.konflikte.length : 0;
    zeichnen();
    return a.daten;
  }

  // The browser removes the vehicle itself before it tells the server the question is done.
  // Gives null when it went (or there was nothing to delete), else the refusal; '' when the
  // user declined.
  async function fahrzeugLoeschen(k) {
    if (!k.wagen) {
      const a = await anfragen('/api/loco/delete', { methode: 'POST', json: { ids: [k.fzId] } });
      return a.ok ? null : a.meldung;
    }
    const s = u.staat();
    const p = s && s.project ? structuredClone(s.project) : null;
    if (!p || !Array.isArray(p.wagons) || !p.wagons.some(w => w.id === k.fzId)) return null;
    p.wagons = p.wagons.filter(w => w.id !== k.fzId);
    const a = await projektSpeichern(p);
    if (!a) return '';
    return a.ok ? null : a.meldung;
  }

  function liste(d, stand) {
    const fragen = Array.isArray(stand.konflikte) ? stand.konflikte : [];
    if (!fragen.length) return [el('p', { class: 'lf-leer' }, t('Keine offenen Fragen.'))];
    // One group per vehicle, in the order of its first question.
    const gruppen = new Map();
    for (const k of fragen) {
      const schluessel = (k.wagen ? 'w:' : 'l:') + k.fzId;
      if (!gruppen.has(schluessel)) gruppen.set(schluessel, []);
      gruppen.get(schluessel).push(k);
    }
    const entscheiden = async (k, wahl, feld = k.feld || '', knoepfe = []) => {
      d.meldung('');
      for (const b of knoepfe) b.disabled = true;
      try {
        if (k.art === 'geloescht' && wahl === 'erledigt') {
          const fehler = await fahrzeugLoeschen(k);
          if (fehler !== null) return d.meldung(serverText(fehler));
        }
        const a = await anfragen('/api/lokdb/konflikt', { methode: 'POST',
                                                          json: { fzId: k.fzId, art: k.art, feld, wahl } });
        if (!a.ok) return d.meldung(serverText(a.meldung));
        if (a.daten && Array.isArray(a.daten.konflikte)) {
          anzahl = a.daten.konflikte.length;
          zeichnen();
          offen(a.daten);
        }
        // The decision may have changed the vehicle: the page takes the project as it is now.
        u.staatNeuLaden(true);
      } finally {
        for (const b of knoepfe) b.disabled = false;
      }
    };
    const aus = [];
    for (const fragenDesFz of gruppen.values()) {
      const erste = fragenDesFz[0];
      const kopf = el('div', { class: 'lf-fz-kopf' }, el('strong', {}, erste.name || erste.fzId));
      const felder = fragenDesFz.filter(k => k.art === 'feld');
      const zeilen = fragenDesFz.map(k => {
        const knoepfe = [];
        for (const [text, wahl] of antworten(k)) {
          const b = el('button', { type: 'button', dataset: { wahl } }, text);
          b.addEventListener('click', () => entscheiden(k, wahl, k.feld || '', knoepfe));
          knoepfe.push(b);
        }
        const grund = k.art === 'ohneId' && k.lokId > 0 && k.grund
          ? el('span', { class: 'lf-grund' }, serverText(k.grund)) : null;
        return el('li', { class: 'lf-frage', dataset: { art: k.art, fz: k.fzId, feld: k.feld || '' } },
                  el('span', { class: 'lf-text' }, beschreibung(k)), grund,
                  el('span', { class: 'lf-knoepfe' }, knoepfe));
      });
      const alle = [];
      if (felder.length > 1) {
        for (const [text, wahl] of [[t('Alle Felder aus der Datenbank'), 'datenbank'], [t('Alle Felder von hier senden'), 'projekt']]) {
          const b = el('button', { type: 'button', class: 'lf-alle', dataset: { wahl } }, text);
          b.addEventListener('click', () => entscheiden(felder[0], wahl, '*', alle));
          alle.push(b);
        }
      }
      aus.push(el('section', { class: 'lf-fz', dataset: { fz: erste.fzId } }, kopf,
                  alle.length ? el('div', { class: 'lf-knoepfe' }, alle) : null, el('ul', {}, zeilen)));
    }
    return aus;
  }

  async function oeffnen() {
    const inhalt = el('div', { class: 'lf-liste' });
    const d = dialog({ titel: t('Fragen zur Lokdatenbank'), name: 'lokdbFragen', inhalt: [inhalt],
                       knoepfe: [{ text: t('Schließen'), wert: true, haupt: true }] });
    offen = stand => inhalt.replaceChildren(...liste(d, stand));
    d.ergebnis.then(() => { offen = null; });
    const stand = await standHolen();
    if (stand && offen) offen(stand);
  }

  knopf.addEventListener('click', oeffnen);
  u.bus().abonniere('/api/stream', 'ui', daten => {
    const ui = daten && daten.ui;
    if (!ui || ui.kind !== 'lokdbFragen' || typeof ui.anzahl !== 'number') return;
    anzahl = ui.anzahl;
    zeichnen();
    // An open list follows what others decided or a pass asked.
    if (offen) standHolen().then(stand => { if (stand && offen) offen(stand); });
  });
  zeichnen();
  standHolen();
  return { zeichnen };
}
