// An interface card's connection records: the newest first (number, end, sentence), and one
// record opened in a dialog with its raw frames and the device's own view of its health. All
// texts from the server are set as text.

import { anfragen } from './api.js';
import { dialog, el } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Verbindungsakten': 'Connection records',
  'Keine Verbindungsakten.': 'No connection records.',
  'Akte {nummer}': 'Record {nummer}',
  'Ansehen': 'View',
  'Rohdaten': 'Raw frames',
  'Keine Rohdaten.': 'No raw frames.',
  'Geräteseite': 'Device side',
  'vorher': 'before',
  'nachher': 'after',
  'Differenz': 'Difference',
  'Quelle': 'Source',
  'Beginn': 'Start',
  'Ende': 'End',
  'Dauer': 'Duration',
  'Schließen': 'Close',
});

const ROH_SPALTEN = ['at', 'dir', 'protokoll', 'typeName', 'cmdName', 'len', 'hex', 'detail'];

function werteTabelle(titel, werte, feld) {
  const zeilen = Object.entries(werte || {}).map(([k, v]) =>
    el('tr', {}, el('td', {}, k), el('td', {}, typeof v === 'string' ? v : JSON.stringify(v))));
  if (!zeilen.length) return null;
  return el('div', { dataset: { feld } }, el('h4', {}, titel), el('table', { class: 'werte' }, el('tbody', {}, zeilen)));
}

function geraeteSeiteTeil(g) {
  if (!g) return null;
  const zeilen = [];
  const zeile = (titel, wert, feld) => {
    if (wert) zeilen.push(el('p', { dataset: { feld } }, `${titel}: `, el('span', {}, wert)));
  };
  zeile(t('Quelle'), g.quelle, 'quelle');
  zeile(t('vorher'), g.vorherUm, 'vorherUm');
  zeile(t('nachher'), g.nachherUm, 'nachherUm');
  zeile('Close', [g.letzterCloseUm, g.letzterCloseGrund].filter(Boolean).join(' '), 'close');
  zeile(t('Fehler'), [g.letzterFehlerUm, g.letzterFehlerGrund].filter(Boolean).join(' '), 'geraetFehler');
  if (g.fehler) zeilen.push(el('p', { class: 'meldung', dataset: { feld: 'fehler' } }, serverText(g.fehler)));
  return el('div', { class: 'geraeteseite', dataset: { feld: 'geraeteseite' } },
    el('h3', {}, t('Geräteseite')), zeilen,
    werteTabelle(t('Differenz'), g.differenz, 'differenz'),
    werteTabelle(t('vorher'), g.vorher, 'vorher'),
    werteTabelle(t('nachher'), g.nachher, 'nachher'));
}

async function akteZeigen(id, nummer) {
  const a = await anfragen(`/api/diagnostics/verbindungen?interface=${encodeURIComponent(id)}&akte=${nummer}`);
  const akte = a.ok && a.daten ? a.daten.akte || {} : null;
  const inhalt = [];
  if (!akte) {
    inhalt.push(el('p', { class: 'meldung' }, a.meldung));
  } else {
    inhalt.push(el('p', { dataset: { feld: 'text' } }, serverText(akte.text)));
    if (akte.grund) inhalt.push(el('p', { class: 'leise', dataset: { feld: 'grund' } }, akte.grund));
    inhalt.push(el('p', { class: 'leise' },
      [akte.beginn ? `${t('Beginn')} ${akte.beginn}` : '', `${t('Ende')} ${akte.ende || ''}`,
       `${t('Dauer')} ${akte.dauerSek || 0} s`].filter(Boolean).join(' · ')));
    const roh = Array.isArray(akte.rohdaten) ? akte.rohdaten : [];
    inhalt.push(el('h3', {}, t('Rohdaten')));
    inhalt.push(roh.length
      ? el('div', { class: 'mitschnitt-rahmen' }, el('table', { class: 'mitschnitt', dataset: { feld: 'rohdaten' } },
          el('tbody', {}, roh.map(f => el('tr', {}, ROH_SPALTEN.map(s => el('td', {}, f[s] === undefined ? '' : String(f[s]))))))))
      : el('p', { class: 'leise' }, t('Keine Rohdaten.')));
    inhalt.push(geraeteSeiteTeil(akte.geraeteseite));
  }
  dialog({ titel: t('Akte {nummer}', { nummer }), name: 'akte', inhalt,
           knoepfe: [{ text: t('Schließen'), wert: null, haupt: true }] });
}

// The records part of one card; it fills itself from the server.
export function aktenTeil(id) {
  const liste = el('ol', { class: 'akten', dataset: { feld: 'akten' } });
  const leer = el('p', { class: 'leise', hidden: true }, t('Keine Verbindungsakten.'));
  const teil = el('div', { class: 'akten-teil' }, el('h4', {}, t('Verbindungsakten')), liste, leer);
  anfragen(`/api/diagnostics/verbindungen?interface=${encodeURIComponent(id)}`).then(a => {
    const akten = a.ok && a.daten && Array.isArray(a.daten.akten) ? a.daten.akten : [];
    liste.replaceChildren(...akten.map(akte => {
      const knopf = el('button', { type: 'button', dataset: { aktion: 'akte' } }, t('Ansehen'));
      knopf.addEventListener('click', () => akteZeigen(id, akte.nummer));
      return el('li', { dataset: { nummer: String(akte.nummer), weg: akte.weg || '' } },
        el('span', { class: 'akte-nummer' }, `#${akte.nummer}`), ' ',
        el('span', { class: 'akte-ende' }, akte.ende || ''), ' ',
        el('span', { class: 'akte-text' }, serverText(akte.text)), ' ', knopf);
    }));
    leer.hidden = akten.length > 0;
  });
  return teil;
}
