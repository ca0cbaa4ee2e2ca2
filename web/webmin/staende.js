// The project page's card "Stände" (for a browser that may administer): the snapshots of the
// open project folder, newest first, with saving one now (with an optional name), renaming,
// deleting, comparing and going back. The server decides every step; a refusal
// ("anlage_online", "kein_ordner", "nicht_loeschbar", …) is shown with the server's own text.
// After going back the shell loads the project again.

import { anfragen } from './api.js';
import { bestaetigen, dialog, el, feld, mitteilen } from './dialog.js';
import { t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Stände': 'Snapshots',
  'Jetzt sichern': 'Save now',
  'Jetzt sichern …': 'Save now …',
  'Stand sichern': 'Save snapshot',
  'Name (frei lassen für „Stand vom …“)': 'Name (leave empty for “Stand vom …”)',
  'Sichern': 'Save',
  'Zurück': 'Go back',
  'Vergleichen': 'Compare',
  'Anlass': 'Reason',
  'Zeitpunkt': 'Time',
  'Stand vom {zeit}': 'Snapshot of {zeit}',
  'Noch keine Stände.': 'No snapshots yet.',
  'Stand umbenennen': 'Rename snapshot',
  'Stand löschen': 'Delete snapshot',
  '„{name}“ löschen?': 'Delete “{name}”?',
  'Zurück auf einen Stand': 'Go back to a snapshot',
  'Zurück auf „{name}“? Der jetzige Stand wird vorher gesichert.':
    'Go back to “{name}”? The current state is saved first.',
  'Stand vergleichen': 'Compare snapshot',
  'Zurück bringt wieder': 'Going back brings back',
  'Zurück entfernt': 'Going back removes',
  'Zurück ändert': 'Going back changes',
  'Gegenüber dem Stand davor': 'Compared with the snapshot before',
  'neu': 'new',
  'weg': 'gone',
  'geändert': 'changed',
  'Loks': 'Locomotives',
  'Wagen': 'Wagons',
  'Züge': 'Trains',
  'Blöcke': 'Blocks',
  'Signale': 'Signals',
  'Zentralen': 'Command stations',
  'Gleisbild': 'Track',
  'Gelerntes': 'Learned data',
  'Einstellungen': 'Settings',
  'Schließen': 'Close',
  'Nichts.': 'Nothing.',
});

const KLASSEN = [['loks', 'Loks'], ['wagen', 'Wagen'], ['zuege', 'Züge'], ['bloecke', 'Blöcke'],
                 ['signale', 'Signale'], ['zentralen', 'Zentralen']];

function zwei(n) {
  return String(n).padStart(2, '0');
}

// "DD.MM. hh:mm", as the server names an unnamed snapshot.
function kurzZeit(rfc3339) {
  const d = new Date(rfc3339);
  if (Number.isNaN(d.getTime())) return rfc3339 || '';
  return `${zwei(d.getDate())}.${zwei(d.getMonth() + 1)}. ${zwei(d.getHours())}:${zwei(d.getMinutes())}`;
}

function langZeit(rfc3339) {
  const d = new Date(rfc3339);
  return Number.isNaN(d.getTime()) ? (rfc3339 || '–') : d.toLocaleString('de-DE');
}

function groesse(bytes) {
  if (!(bytes > 0)) return '–';
  if (bytes < 1000) return `${bytes} B`;
  if (bytes < 1e6) return `${(bytes / 1000).toFixed(1).replace('.', ',')} kB`;
  return `${(bytes / 1e6).toFixed(1).replace('.', ',')} MB`;
}

export function standName(s) {
  return s.name || t('Stand vom {zeit}', { zeit: kurzZeit(s.zeit) });
}

// The counts of one comparison; `wie` names the three columns.
function vergleichListe(v, wie) {
  if (!v) return el('p', { class: 'leise' }, t('Nichts.'));
  const zeilen = [];
  for (const [key, titel] of KLASSEN) {
    const k = v[key] || {};
    const teile = [];
    if (k.neu) teile.push(`${wie[0]}: ${k.neu}`);
    if (k.weg) teile.push(`${wie[1]}: ${k.weg}`);
    if (k.geaendert) teile.push(`${wie[2]}: ${k.geaendert}`);
    if (teile.length) zeilen.push(el('li', { dataset: { klasse: key } }, `${t(titel)} — ${teile.join(', ')}`));
  }
  for (const [key, titel] of [['gleisbild', 'Gleisbild'], ['gelernt', 'Gelerntes'], ['einstellungen', 'Einstellungen']])
    if (v[key]) zeilen.push(el('li', { dataset: { klasse: key } }, `${t(titel)} — ${wie[2]}`));
  return zeilen.length ? el('ul', { class: 'vergleich' }, zeilen) : el('p', { class: 'leise' }, t('Nichts.'));
}

export function staendeKarte(u) {
  const liste = el('tbody');
  const leer = el('p', { class: 'leise', hidden: true }, t('Noch keine Stände.'));
  const meldung = el('p', { class: 'meldung staende-meldung', role: 'status', hidden: true });
  const sichern = el('button', { type: 'button', dataset: { aktion: 'stand-sichern' } }, t('Jetzt sichern …'));
  sichern.addEventListener('click', () => jetztSichern());
  const karte = el('div', { class: 'karte breit staende', dataset: { karte: 'staende' } },
    el('h2', {}, t('Stände')),
    el('div', { class: 'knopfreihe' }, sichern),
    meldung,
    el('table', { class: 'anlagen staende-liste' },
       el('thead', {}, el('tr', {}, el('th', {}, t('Name')), el('th', {}, t('Zeitpunkt')), el('th', {}, t('Anlass')),
                                el('th', {}, t('Größe')), el('th', {}))),
       liste),
    leer);
  let nummer = 0;

  function melden(text) {
    meldung.textContent = text || '';
    meldung.hidden = !text;
  }

  async function laden() {
    const n = ++nummer;
    const a = await anfragen('/api/staende');
    if (n !== nummer) return;
    if (!a.ok) {
      melden(a.meldung);
      liste.replaceChildren();
      return;
    }
    const staende = Array.isArray(a.daten && a.daten.staende) ? a.daten.staende : [];
    liste.replaceChildren(...staende.map(zeile));
    leer.hidden = staende.length > 0;
  }

  function knopf(text, name, aktion) {
    const b = el('button', { type: 'button', dataset: { aktion: name } }, text);
    b.addEventListener('click', aktion);
    return b;
  }

  function zeile(s) {
    return el('tr', { dataset: { stand: s.id } },
      el('td', { class: 'stand-name' }, standName(s)),
      el('td', {}, langZeit(s.zeit)),
      el('td', {}, s.anlass || ''),
      el('td', {}, groesse(s.bytes)),
      el('td', { class: 'knopfreihe' },
         knopf(t('Vergleichen'), 'stand-vergleichen', () => vergleichen(s)),
         knopf(t('Umbenennen …'), 'stand-umbenennen', () => umbenennen(s)),
         knopf(t('Zurück'), 'stand-zurueck', () => zurueck(s)),
         knopf(t('Löschen'), 'stand-loeschen', () => loeschen(s))));
  }

  // A step on the list: the refusal shown as the server wrote it, the list read again.
  async function schritt(titel, pfad, json) {
    melden('');
    const a = await anfragen(pfad, { methode: 'POST', json });
    if (!a.ok) await mitteilen({ titel, text: a.meldung });
    await laden();
    return a;
  }

  function namensDialog({ titel, name, wert, beschriftung, knopfText, senden }) {
    const eingabe = el('input', { type: 'text', value: wert, spellcheck: false, dataset: { feld: 'name' } });
    dialog({
      titel, name,
      inhalt: [feld(beschriftung, eingabe)],
      knoepfe: [{ text: t('Abbrechen'), wert: null },
                { text: knopfText, haupt: true, aktion: () => senden(eingabe.value) }],
    });
  }

  function jetztSichern() {
    namensDialog({
      titel: t('Stand sichern'), name: 'stand-sichern', wert: '',
      beschriftung: t('Name (frei lassen für „Stand vom …“)'), knopfText: t('Sichern'),
      senden: async name => {
        await schritt(t('Stand sichern'), '/api/staende/sichern', { name });
        return true;
      },
    });
  }

  function umbenennen(s) {
    namensDialog({
      titel: t('Stand umbenennen'), name: 'stand-umbenennen', wert: s.name || '',
      beschriftung: t('Neuer Name'), knopfText: t('Umbenennen'),
      senden: async name => {
        await schritt(t('Stand umbenennen'), '/api/staende/umbenennen', { id: s.id, name });
        return true;
      },
    });
  }

  async function loeschen(s) {
    if (!(await bestaetigen({ titel: t('Stand löschen'), ja: t('Löschen'), name: 'stand-loeschen',
                              text: t('„{name}“ löschen?', { name: standName(s) }) })))
      return;
    await schritt(t('Stand löschen'), '/api/staende/loeschen', { id: s.id });
  }

  async function zurueck(s) {
    if (!(await bestaetigen({ titel: t('Zurück auf einen Stand'), ja: t('Zurück'), name: 'stand-zurueck',
                              text: t('Zurück auf „{name}“? Der jetzige Stand wird vorher gesichert.', { name: standName(s) }) })))
      return;
    const a = await schritt(t('Zurück auf einen Stand'), '/api/staende/zurueck', { id: s.id });
    if (a.ok) await u.staatNeuLaden(true);
  }

  async function vergleichen(s) {
    melden('');
    const a = await anfragen('/api/staende/vergleich?stand=' + encodeURIComponent(s.id));
    if (!a.ok) {
      await mitteilen({ titel: t('Stand vergleichen'), text: a.meldung });
      return;
    }
    const v = a.daten || {};
    const inhalt = [
      el('h3', {}, t('Zurück bringt wieder'), ' / ', t('Zurück entfernt')),
      el('div', { dataset: { vergleich: 'jetzt' } },
         vergleichListe(v.vergleichJetzt, [t('Zurück bringt wieder'), t('Zurück entfernt'), t('Zurück ändert')])),
    ];
    if (v.davor) {
      inhalt.push(el('h3', {}, t('Gegenüber dem Stand davor')),
                  el('div', { dataset: { vergleich: 'davor' } },
                     vergleichListe(v.vergleichDavor, [t('neu'), t('weg'), t('geändert')])));
    }
    dialog({ titel: `${t('Stand vergleichen')}: ${standName(s)}`, name: 'stand-vergleich', inhalt,
             knoepfe: [{ text: t('Schließen'), wert: null, haupt: true }] });
  }

  return { element: karte, laden };
}
