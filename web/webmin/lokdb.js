// The online vehicle database in the vehicles view: the comparison of linked vehicles with
// their database entries (take over the ticked differences, remember the unticked ones in the
// vehicle's "dbAus"), the link suggestions, the database entries the project does not have,
// the tag selection, and the picture search of the picture library.

import { anfragen } from './api.js';
import { dialog, el } from './dialog.js';
import { t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Datenbank-Abgleich': 'Database comparison', 'Abgleich': 'Comparison', 'Vorschläge': 'Suggestions',
  'Neu in der Datenbank': 'New in the database', 'Tag-Auswahl': 'Tag selection',
  'Alle erreichbaren Fahrzeuge': 'All reachable vehicles', 'Auswahl speichern': 'Save selection',
  'Lädt …': 'Loading …', 'Keine Unterschiede zur Datenbank.': 'No differences to the database.',
  'Fahrdaten — entscheidet, wie das Fahrzeug fährt': 'Driving data — decides how the vehicle runs',
  'nicht in der Auswahl gefunden': 'not found in the selection', 'sicher': 'certain',
  '{punkte} Punkte': '{punkte} points', 'Keine Vorschläge.': 'No suggestions.',
  'Keine neuen Einträge.': 'No new entries.', 'Schließen': 'Close', 'Übernehmen': 'Apply',
  'Übernommen.': 'Taken over.', 'Auswahl gespeichert.': 'Selection saved.',
  'Bild aus der Online-Datenbank': 'Picture from the online database', 'Suchen': 'Search',
  'Hersteller': 'Maker', 'Epoche': 'Era', 'Kategorie': 'Category', 'alle': 'all',
  'Keine Bilder gefunden.': 'No pictures found.', 'Bitte ein Bild wählen.': 'Please choose a picture.',
  '{n} Bilder': '{n} pictures', 'Bild': 'Picture', 'kein Bild': 'no picture',
  'Nicht angemeldet — die Suche zeigt nur öffentliche Bilder.': 'Not signed in — the search shows public pictures only.',
});

// Keys whose value is written as a number.
const ZAHLEN = new Set(['address', 'speedSteps', 'lengthCm', 'front_offset', 'rear_offset', 'accelS', 'decelS']);

// Writes the ticked differences into a copy's vehicle `fz` and notes the unticked in dbAus.
// `bild(id)` stores a picture and gives its address (or throws with the refusal).
export async function diffsAnwenden(fz, diffs, gewaehlt, bild) {
  const aus = new Set(Array.isArray(fz.dbAus) ? fz.dbAus : []);
  for (const d of diffs) {
    if (!gewaehlt.has(d.feld)) {
      aus.add(d.feld);
      continue;
    }
    aus.delete(d.feld);
    if (d.feld === 'type') aus.delete('lokTyp');
    if (d.feld === 'imageId') {
      fz.image = await bild(Number(d.wert));
      fz.imageId = Number(d.wert);
    } else if (d.feld.startsWith('fkey:')) {
      const w = d.wert || {};
      if (!Array.isArray(fz.functions)) fz.functions = [];
      let fn = fz.functions.find(f => f.f === w.f);
      if (!fn) {
        fn = { f: w.f, name: '', mode: 'toggle' };
        fz.functions.push(fn);
        fz.functions.sort((a, b) => a.f - b.f);
      }
      for (const k of ['icon', 'name', 'mode']) if (k in w) fn[k] = w[k];
    } else if (ZAHLEN.has(d.feld)) {
      fz[d.feld] = Number(d.wert);
    } else {
      fz[d.feld] = String(d.wert ?? '');
    }
  }
  fz.dbAus = [...aus];
}

// Stores a picture of the library on this PC: its address, or an Error with the refusal.
export async function bildHolen(id) {
  const a = await anfragen('/api/lokbilder/holen', { methode: 'POST', json: { id } });
  if (!a.ok) throw new Error(a.meldung);
  return a.daten.url;
}

// The comparison dialog for locomotives or wagons. aendern(liste => text) changes the view's
// list of the project on the server and saves (as the vehicles view does).
export function lokDbDialog({ wagen, aendern, nachher }) {
  const art = wagen ? '?art=wagen' : '';
  const auswahlTeil = el('section', { class: 'ldb-auswahl' });
  const abgleichTeil = el('section', { class: 'ldb-abgleich' });
  const vorschlagTeil = el('section', { class: 'ldb-vorschlaege' });
  const neuTeil = el('section', { class: 'ldb-neu' });
  const d = dialog({
    titel: t('Datenbank-Abgleich'), name: 'lokdb',
    inhalt: [el('div', { class: 'ldb' }, auswahlTeil, abgleichTeil, vorschlagTeil, neuTeil)],
    knoepfe: [{ text: t('Schließen'), wert: null }],
  });
  d.element.classList.add('ldb-dialog');
  const fehlerZeigen = (teil, a) => teil.replaceChildren(el('p', { class: 'ldb-fehler', role: 'alert' }, a.meldung));

  async function auswahlZeichnen() {
    const a = await anfragen('/api/lokdb/tags');
    if (!a.ok) return fehlerZeigen(auswahlTeil, a);
    if (!a.daten.angemeldet) return auswahlTeil.replaceChildren();
    const st = a.daten.auswahl || {};
    const gewaehlt = new Set(Array.isArray(st.tags) ? st.tags : []);
    const alle = el('input', { type: 'checkbox', class: 'ldb-alle', checked: !!st.alle });
    const haken = (Array.isArray(a.daten.tags) ? a.daten.tags : []).map(tag => {
      const h = el('input', { type: 'checkbox', dataset: { tag: String(tag.id) }, checked: gewaehlt.has(tag.id) });
      return el('label', { class: 'ldb-tag' }, h, ' ', String(tag.name ?? tag.id));
    });
    const knopf = el('button', { type: 'button', class: 'ldb-auswahl-speichern', on: { click: async () => {
      const tags = haken.map(l => l.querySelector('input')).filter(h => h.checked).map(h => Number(h.dataset.tag));
      const r = await anfragen('/api/lokdb/auswahl', { methode: 'POST', json: { alle: alle.checked, tags } });
      d.meldung(r.ok ? t('Auswahl gespeichert.') : r.meldung);
      if (r.ok) laden();
    } } }, t('Auswahl speichern'));
    auswahlTeil.replaceChildren(el('h4', {}, t('Tag-Auswahl')),
                                el('label', { class: 'ldb-tag' }, alle, ' ', t('Alle erreichbaren Fahrzeuge')), ...haken, knopf);
  }

  function diffZeile(dif, gewaehlt) {
    const h = el('input', { type: 'checkbox', checked: !dif.aus, dataset: { feld: dif.feld },
                            on: { change: () => { if (h.checked) gewaehlt.add(dif.feld); else gewaehlt.delete(dif.feld); } } });
    if (!dif.aus) gewaehlt.add(dif.feld);
    return el('label', { class: 'ldb-diff' + (dif.fahrt ? ' ldb-fahrt' : ''), dataset: { feld: dif.feld },
                         title: dif.fahrt ? t('Fahrdaten — entscheidet, wie das Fahrzeug fährt') : '' },
              h, el('span', { class: 'ldb-label' }, dif.label), el('span', { class: 'ldb-lokal' }, dif.lokal), ' → ',
              el('span', { class: 'ldb-db' }, dif.datenbank));
  }

  async function abgleichZeichnen() {
    const a = await anfragen('/api/lokdb/abgleich' + art);
    if (!a.ok) return fehlerZeigen(abgleichTeil, a);
    const zeilen = (a.daten.zeilen || []).map(z => {
      if (z.nichtGesehen) {
        return el('div', { class: 'ldb-zeile', dataset: { loco: z.locoId } },
                  el('strong', {}, z.locoName), ' — ', t('nicht in der Auswahl gefunden'));
      }
      const diffs = [...z.uebernehmen, ...z.strittig];
      if (!diffs.length) return null;
      const gewaehlt = new Set();
      const reihen = diffs.map(x => diffZeile(x, gewaehlt));
      const knopf = el('button', { type: 'button', class: 'haupt ldb-uebernehmen', on: { click: async () => {
        knopf.disabled = true;
        let bildFehler = '';
        const ok = await aendern(async liste => {
          const fz = liste.find(x => x.id === z.locoId);
          if (!fz) return t('Der Eintrag wurde inzwischen gelöscht.');
          try {
            await diffsAnwenden(fz, diffs, gewaehlt, bildHolen);
          } catch (e) {
            bildFehler = e.message;
            return bildFehler;
          }
          return '';
        });
        knopf.disabled = false;
        if (!ok && bildFehler) d.meldung(bildFehler);
        if (ok) {
          d.meldung(t('Übernommen.'));
          if (nachher) await nachher();
          laden();
        }
      } } }, t('Übernehmen'));
      return el('div', { class: 'ldb-zeile', dataset: { loco: z.locoId } },
                el('h4', {}, `${z.locoName} ↔ ${z.name}`), reihen, knopf);
    }).filter(Boolean);
    abgleichTeil.replaceChildren(el('h4', {}, t('Abgleich')),
                                 ...(zeilen.length ? zeilen : [el('p', { class: 'ldb-leer' }, t('Keine Unterschiede zur Datenbank.'))]));
  }

  async function vorschlaegeZeichnen() {
    const a = await anfragen('/api/lokdb/vorschlag' + art);
    if (!a.ok) return fehlerZeigen(vorschlagTeil, a);
    const vs = (a.daten.vorschlaege || []).map(v => el('div', { class: 'ldb-vorschlag', dataset: { loco: v.locoId, lok: String(v.lokId) } },
      el('strong', {}, v.locoName), ' ↔ ', v.name, ' · ', t('{punkte} Punkte', { punkte: v.punkte }),
      v.sicher ? el('span', { class: 'ldb-sicher' }, ' · ', t('sicher')) : null,
      el('div', { class: 'ldb-gruende' }, (v.gruende || []).join(' · '))));
    vorschlagTeil.replaceChildren(el('h4', {}, t('Vorschläge')), ...(vs.length ? vs : [el('p', { class: 'ldb-leer' }, t('Keine Vorschläge.'))]));
  }

  async function neuZeichnen() {
    const a = await anfragen('/api/lokdb/neu' + art);
    if (!a.ok) return fehlerZeigen(neuTeil, a);
    const zs = (a.daten.zeilen || []).map(z => el('div', { class: 'ldb-neuzeile', dataset: { lok: String(z.lokId) } },
      el('strong', {}, z.name), z.address ? ` · ${t('Adresse')} ${z.address}` : '',
      z.konflikt ? el('div', { class: 'ldb-konflikt' }, z.konflikt) : null));
    neuTeil.replaceChildren(el('h4', {}, t('Neu in der Datenbank')), ...(zs.length ? zs : [el('p', { class: 'ldb-leer' }, t('Keine neuen Einträge.'))]));
  }

  function laden() {
    for (const teil of [abgleichTeil, vorschlagTeil, neuTeil]) teil.replaceChildren(el('p', { class: 'ldb-leer' }, t('Lädt …')));
    auswahlZeichnen();
    abgleichZeichnen();
    vorschlaegeZeichnen();
    neuZeichnen();
  }
  laden();
  return d;
}

// The picture search of the library: gives the address and id of the taken picture, or null.
export function lokbildDialog() {
  const name = el('input', { type: 'search', class: 'lb-name', placeholder: t('Name') });
  const wahl = (klasse, titel) => el('select', { class: klasse, 'aria-label': t(titel) }, el('option', { value: '' }, t('alle')));
  const company = wahl('lb-company', 'Hersteller');
  const epoche = wahl('lb-epoche', 'Epoche');
  const category = wahl('lb-category', 'Kategorie');
  const ergebnis = el('div', { class: 'lb-ergebnis' });
  let gewaehlt = 0;
  const suchen = async () => {
    const q = new URLSearchParams({ name: name.value, company: company.value, epoche: epoche.value,
                                    category: category.value, limit: '24' });
    const a = await anfragen('/api/lokbilder?' + q);
    if (!a.ok) return ergebnis.replaceChildren(el('p', { class: 'ldb-fehler', role: 'alert' }, a.meldung));
    gewaehlt = 0;
    const bilder = (a.daten.bilder || []).map(b => {
      const k = el('button', { type: 'button', class: 'lb-bild', dataset: { id: String(b.id) }, 'aria-pressed': 'false',
                               on: { click: () => {
                                 gewaehlt = b.id;
                                 for (const x of ergebnis.querySelectorAll('.lb-bild')) x.setAttribute('aria-pressed', String(x === k));
                               } } },
                   el('img', { src: `/api/lokbilder/vorschau?id=${b.id}&w=160&h=100`, alt: b.name, loading: 'lazy' }),
                   el('span', {}, b.name));
      return k;
    });
    ergebnis.replaceChildren(
      a.daten.angemeldet ? '' : el('p', { class: 'lb-hinweis' }, t('Nicht angemeldet — die Suche zeigt nur öffentliche Bilder.')),
      el('p', { class: 'lb-anzahl' }, t('{n} Bilder', { n: a.daten.anzahl ?? bilder.length })),
      bilder.length ? el('div', { class: 'lb-raster' }, bilder) : el('p', {}, t('Keine Bilder gefunden.')));
  };
  const d = dialog({
    titel: t('Bild aus der Online-Datenbank'), name: 'lokbild',
    inhalt: [el('div', { class: 'lb-suche' }, name, company, epoche, category,
                el('button', { type: 'button', class: 'lb-suchen', on: { click: suchen } }, t('Suchen'))), ergebnis],
    knoepfe: [{ text: t('Abbrechen'), wert: null },
              { text: t('Übernehmen'), haupt: true, aktion: async () => {
                if (!gewaehlt) { d.meldung(t('Bitte ein Bild wählen.')); return false; }
                try {
                  ergebnisWert = { url: await bildHolen(gewaehlt), id: gewaehlt };
                } catch (e) {
                  d.meldung(e.message);
                  return false;
                }
                return true;
              } }],
  });
  let ergebnisWert = null;
  anfragen('/api/lokbilder/filter').then(a => {
    if (!a.ok) return;
    for (const [auswahl, liste] of [[company, a.daten.companies], [epoche, a.daten.epoches], [category, a.daten.categories]])
      for (const x of Array.isArray(liste) ? liste : []) auswahl.append(el('option', { value: String(x.id) }, String(x.name ?? x.id)));
  });
  return d.ergebnis.then(w => (w ? ergebnisWert : null));
}
