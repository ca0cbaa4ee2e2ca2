// The online vehicle database in the vehicles view: the comparison of linked vehicles with
// their database entries (take over the ticked differences, remember the unticked ones in the
// vehicle's "dbAus"), the link suggestions, the database entries the project does not have,
// the tag selection, the upload of ticked local values to the database, creating database
// entries for vehicles without one, and the picture search of the picture library.

import { anfragen } from './api.js';
import { dialog, el } from './dialog.js';
import { tastend } from './fkeys.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Datenbank-Abgleich': 'Database comparison', 'Abgleich': 'Comparison', 'Vorschläge': 'Suggestions',
  'Neu in der Datenbank': 'New in the database', 'Tag-Auswahl': 'Tag selection',
  'Alle erreichbaren Fahrzeuge': 'All reachable vehicles', 'Auswahl speichern': 'Save selection',
  'Lädt …': 'Loading …', 'Keine Unterschiede zur Datenbank.': 'No differences to the database.',
  'Fahrdaten — entscheidet, wie das Fahrzeug fährt': 'Driving data — decides how the vehicle runs',
  'nicht in der Auswahl gefunden': 'not found in the selection', 'sicher': 'certain',
  '{punkte} Punkte': '{punkte} points', 'Keine Vorschläge.': 'No suggestions.', 'Verbinden': 'Link',
  'Keine neuen Einträge.': 'No new entries.', 'Schließen': 'Close', 'Übernehmen': 'Apply',
  'Übernommen.': 'Taken over.', 'Auswahl gespeichert.': 'Selection saved.',
  'Bild aus der Online-Datenbank': 'Picture from the online database', 'Suchen': 'Search',
  'Hersteller': 'Maker', 'Epoche': 'Era', 'Kategorie': 'Category', 'alle': 'all',
  'Keine Bilder gefunden.': 'No pictures found.', 'Bitte ein Bild wählen.': 'Please choose a picture.',
  '{n} Bilder': '{n} pictures', 'Bild': 'Picture', 'kein Bild': 'no picture',
  'Nicht angemeldet — die Suche zeigt nur öffentliche Bilder.': 'Not signed in — the search shows public pictures only.',
  'Hinauf in die Datenbank': 'Up to the database', 'Nichts hinaufzuschicken.': 'Nothing to send up.',
  'Schreibrecht': 'Write access', 'kein Schreibrecht': 'no write access',
  'Ohne Schreibrecht: {n} — die Datenbank übergeht deren Änderungen.':
    'Without write access: {n} — the database passes over their changes.',
  'Hinaufschicken': 'Send up', 'Bitte mindestens ein Feld ankreuzen.': 'Please tick at least one field.',
  'übernommen': 'taken over', 'abgelehnt': 'refused', 'übergangen': 'passed over',
  'Die Datenbank hat nichts davon gemeldet.': 'The database reported nothing of it.',
  'In der Datenbank anlegen …': 'Create in the database …', 'In der Datenbank anlegen': 'Create in the database',
  'Anlegen': 'Create', 'Bauart für Fahrzeuge ohne eigene': 'Body type for vehicles without their own',
  'keine Vorgabe': 'no default', 'Keine Fahrzeuge ohne Datenbank-Eintrag.': 'No vehicles without a database entry.',
  'hat einen Vorschlag': 'has a suggestion', 'Bitte mindestens ein Fahrzeug ankreuzen.': 'Please tick at least one vehicle.',
  '{name} als #{id} angelegt': '{name} created as #{id}', '{n} Tasten': '{n} keys',
  'Dampflok': 'Steam locomotive', 'Diesellok': 'Diesel locomotive', 'E-Lok': 'Electric locomotive',
  'Dieseltriebzug': 'Diesel multiple unit', 'E-Triebwagen': 'Electric railcar', 'Steuerwagen': 'Driving trailer',
  'Personenwagen': 'Passenger coach', 'Gueterwagen': 'Freight wagon', 'Dienstfahrzeuge': 'Service vehicles',
  'Bauart': 'Body type', 'Überhang vorn': 'Front overhang', 'Überhang hinten': 'Rear overhang',
  'Beschleunigung': 'Acceleration',
  // The server's reasons and refusals of the upload and of creating entries.
  'Fahrzeug ohne Namen — drüben ist der Name Pflicht': 'Vehicle without a name — the database requires one',
  'keine Bauart — am Wagen eintragen oder im Fenster eine Art waehlen':
    'no body type — enter it at the wagon or choose one in the window',
  'Das Portal lieferte keine ID': 'The portal returned no id',
  'Keine Fahrzeuge genannt': 'No vehicles named', 'Anfrage nicht lesbar': 'Request not readable',
  'Nicht am Portal angemeldet.': 'Not signed in to the portal.',
});

// The database's categories: locomotives 1 to 5, wagons 6 to 9.
const KATEGORIEN_LOK = [[1, 'Dampflok'], [2, 'Diesellok'], [3, 'E-Lok'], [4, 'Dieseltriebzug'], [5, 'E-Triebwagen']];
const KATEGORIEN_WAGEN = [[6, 'Steuerwagen'], [7, 'Personenwagen'], [8, 'Gueterwagen'], [9, 'Dienstfahrzeuge']];

// The ticked fields per vehicle in the order of the rows: [{ locoId, felder }].
export function hinaufAuswahl(gewaehlt) {
  return [...gewaehlt].filter(([, felder]) => felder.size > 0).map(([locoId, felder]) => ({ locoId, felder: [...felder] }));
}

// The result lines of an upload: [{ art, text }] with art "uebernommen", "abgelehnt" or "uebergangen".
export function hinaufErgebnis(daten) {
  const zeilen = [];
  const name = e => e.locoName || e.locoId;
  for (const e of daten.uebernommen || [])
    zeilen.push({ art: 'uebernommen', text: `${t('übernommen')}: ${name(e)} — ${(e.felder || []).map(serverText).join(', ')}` });
  for (const e of daten.abgelehnt || []) {
    const gruende = Object.entries(e.gruende || {}).map(([feld, grund]) => `${feld}: ${serverText(String(grund))}`);
    zeilen.push({ art: 'abgelehnt', text: `${t('abgelehnt')}: ${name(e)}${gruende.length ? ' — ' + gruende.join(' · ') : ''}` });
  }
  for (const e of daten.uebergangen || []) zeilen.push({ art: 'uebergangen', text: `${t('übergangen')}: ${name(e)}` });
  return zeilen;
}

// Creating database entries for the vehicles without one: the vehicles to tick and the body
// type for those that carry none. Links every created entry through aendern and gives the reply.
async function anlegenDialog({ wagen, kandidaten, aendern }) {
  const art = wagen ? '?art=wagen' : '';
  const haken = kandidaten.map(k => el('label', { class: 'ldb-anlegen-fz', dataset: { loco: k.locoId } },
    el('input', { type: 'checkbox', checked: !k.vorschlag, dataset: { loco: k.locoId } }), ' ', k.locoName || k.locoId,
    k.vorschlag ? el('span', { class: 'ldb-hinweis' }, ' · ', t('hat einen Vorschlag')) : null));
  const kategorie = el('select', { class: 'ldb-kategorie', 'aria-label': t('Bauart für Fahrzeuge ohne eigene') },
    el('option', { value: '0' }, t('keine Vorgabe')),
    ...(wagen ? KATEGORIEN_WAGEN : KATEGORIEN_LOK).map(([code, text]) => el('option', { value: String(code) }, t(text))));
  const ergebnis = el('div', { class: 'ldb-anlegen-ergebnis' });
  let antwort = null;
  const d = dialog({
    titel: t('In der Datenbank anlegen'), name: 'lokdb-anlegen',
    inhalt: [el('div', { class: 'ldb-anlegen' },
                ...(haken.length ? haken : [el('p', { class: 'ldb-leer' }, t('Keine Fahrzeuge ohne Datenbank-Eintrag.'))]),
                el('label', { class: 'feld' }, el('span', {}, t('Bauart für Fahrzeuge ohne eigene')), kategorie), ergebnis)],
    knoepfe: [{ text: t('Schließen'), wert: null },
              { text: t('Anlegen'), haupt: true, aktion: async () => {
                const locoIds = haken.map(h => h.querySelector('input')).filter(h => h.checked).map(h => h.dataset.loco);
                if (!locoIds.length) { d.meldung(t('Bitte mindestens ein Fahrzeug ankreuzen.')); return false; }
                const a = await anfragen('/api/lokdb/anlegen' + art, { methode: 'POST', json: { locoIds, kategorie: Number(kategorie.value) } });
                if (!a.ok) { d.meldung(serverText(a.meldung)); return false; }
                antwort = a.daten;
                const neu = new Map((a.daten.angelegt || []).map(x => [x.locoId, x.lokId]));
                if (neu.size) {
                  await aendern(async liste => {
                    for (const fz of liste) if (neu.has(fz.id) && !fz.lokId) fz.lokId = neu.get(fz.id);
                    return '';
                  });
                }
                ergebnis.replaceChildren(
                  ...(a.daten.angelegt || []).map(x => el('p', { class: 'ldb-angelegt', dataset: { loco: x.locoId } },
                    t('{name} als #{id} angelegt', { name: x.locoName, id: x.lokId }), x.tasten ? ` · ${t('{n} Tasten', { n: x.tasten })}` : '')),
                  ...(a.daten.fehler || []).map(x => el('p', { class: 'ldb-anlegen-fehler', dataset: { loco: x.locoId } },
                    `${x.locoName || x.locoId}: ${serverText(x.grund)}`)));
                for (const h of haken) if (neu.has(h.dataset.loco)) h.remove();
                return false;
              } }],
  });
  await d.ergebnis;
  return antwort;
}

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
      for (const k of ['icon', 'name']) if (k in w) fn[k] = w[k];
      // The database's word for a momentary key is "moment"; the project's is "momentary".
      if ('mode' in w) fn.mode = tastend(w.mode) ? 'momentary' : 'toggle';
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
  const hinaufTeil = el('section', { class: 'ldb-hinauf' });
  const hinaufErgebnisTeil = el('div', { class: 'ldb-hinauf-ergebnis', role: 'status' });
  const d = dialog({
    titel: t('Datenbank-Abgleich'), name: 'lokdb',
    inhalt: [el('div', { class: 'ldb' }, auswahlTeil, abgleichTeil, hinaufTeil, vorschlagTeil, neuTeil)],
    knoepfe: [{ text: t('Schließen'), wert: null }],
  });
  d.element.classList.add('ldb-dialog');
  // The parts ask the server each on its own; one cause (the portal down, the layout signed out)
  // is said once, in the first part that shows it.
  const fehlerZeigen = (teil, a) => {
    teil.replaceChildren(el('p', { class: 'ldb-fehler', role: 'alert' }, serverText(a.meldung)));
    const gesehen = new Set();
    for (const p of d.element.querySelectorAll('.ldb-fehler')) {
      p.hidden = gesehen.has(p.textContent);
      gesehen.add(p.textContent);
    }
  };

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

  async function hinaufZeichnen() {
    const a = await anfragen('/api/lokdb/hinauf' + art);
    if (!a.ok) return fehlerZeigen(hinaufTeil, a);
    // vehicle id → ticked field keys
    const gewaehlt = new Map();
    const zeilen = (a.daten.zeilen || []).map(z => {
      const felder = new Set();
      gewaehlt.set(z.locoId, felder);
      const reihen = (z.felder || []).map(f => {
        const h = el('input', { type: 'checkbox', dataset: { feld: f.feld },
                                on: { change: () => { if (h.checked) felder.add(f.feld); else felder.delete(f.feld); } } });
        return el('label', { class: 'ldb-diff ldb-hfeld', dataset: { feld: f.feld } },
                  h, el('span', { class: 'ldb-label' }, serverText(f.label)), el('span', { class: 'ldb-lokal' }, f.sirdal), ' → ',
                  el('span', { class: 'ldb-db' }, f.datenbank || '—'));
      });
      return el('div', { class: 'ldb-hzeile', dataset: { loco: z.locoId } },
                el('h4', {}, `${z.locoName} → ${z.name}`, ' ',
                   el('span', { class: 'ldb-schreibrecht' + (z.schreibrecht ? '' : ' ldb-ohne-recht'), dataset: { recht: String(!!z.schreibrecht) } },
                      z.schreibrecht ? t('Schreibrecht') : t('kein Schreibrecht'))),
                reihen);
    });
    const knopf = el('button', { type: 'button', class: 'haupt ldb-hinauf-schicken', on: { click: async () => {
      const aenderungen = hinaufAuswahl(gewaehlt);
      if (!aenderungen.length) return d.meldung(t('Bitte mindestens ein Feld ankreuzen.'));
      knopf.disabled = true;
      const r = await anfragen('/api/lokdb/hinauf' + art, { methode: 'POST', json: { aenderungen } });
      knopf.disabled = false;
      if (!r.ok) return d.meldung(serverText(r.meldung));
      const erg = hinaufErgebnis(r.daten);
      hinaufErgebnisTeil.replaceChildren(...(erg.length
        ? erg.map(e => el('p', { class: 'ldb-h-' + e.art }, e.text))
        : [el('p', { class: 'ldb-leer' }, t('Die Datenbank hat nichts davon gemeldet.'))]));
      hinaufZeichnen();
    } } }, t('Hinaufschicken'));
    hinaufTeil.replaceChildren(el('h4', {}, t('Hinauf in die Datenbank')),
      // replaceChildren writes null as the word "null": an absent part is an empty text.
      a.daten.ohneRecht ? el('p', { class: 'ldb-ohne-recht-zahl' }, t('Ohne Schreibrecht: {n} — die Datenbank übergeht deren Änderungen.', { n: a.daten.ohneRecht })) : '',
      ...(zeilen.length ? [...zeilen, knopf] : [el('p', { class: 'ldb-leer' }, t('Nichts hinaufzuschicken.'))]),
      hinaufErgebnisTeil);
  }

  // A certain suggestion is linked from its row: the vehicle takes the entry's id, as a created
  // entry does.
  function verbindenKnopf(v) {
    const knopf = el('button', { type: 'button', class: 'ldb-verbinden', on: { click: async () => {
      knopf.disabled = true;
      await aendern(async liste => {
        const fz = liste.find(x => x.id === v.locoId);
        if (fz && !fz.lokId) fz.lokId = v.lokId;
        return '';
      });
      if (nachher) await nachher();
      laden();
    } } }, t('Verbinden'));
    return knopf;
  }

  async function vorschlaegeZeichnen() {
    const a = await anfragen('/api/lokdb/vorschlag' + art);
    if (!a.ok) return fehlerZeigen(vorschlagTeil, a);
    const kandidaten = [...(a.daten.ohneTreffer || []).map(k => ({ ...k, vorschlag: false })),
                        ...(a.daten.vorschlaege || []).map(v => ({ locoId: v.locoId, locoName: v.locoName, vorschlag: true }))]
      .filter((k, i, alle) => alle.findIndex(x => x.locoId === k.locoId) === i);
    const anlegenKnopf = el('button', { type: 'button', class: 'ldb-anlegen-oeffnen', disabled: !kandidaten.length, on: { click: async () => {
      const r = await anlegenDialog({ wagen, kandidaten, aendern });
      if (r && (r.angelegt || []).length) {
        if (nachher) await nachher();
        laden();
      }
    } } }, t('In der Datenbank anlegen …'));
    const vs = (a.daten.vorschlaege || []).map(v => el('div', { class: 'ldb-vorschlag', dataset: { loco: v.locoId, lok: String(v.lokId) } },
      el('strong', {}, v.locoName), ' ↔ ', v.name, ' · ', t('{punkte} Punkte', { punkte: v.punkte }),
      v.sicher ? el('span', { class: 'ldb-sicher' }, ' · ', t('sicher')) : null,
      v.sicher ? verbindenKnopf(v) : null,
      el('div', { class: 'ldb-gruende' }, (v.gruende || []).join(' · '))));
    vorschlagTeil.replaceChildren(el('h4', {}, t('Vorschläge')), ...(vs.length ? vs : [el('p', { class: 'ldb-leer' }, t('Keine Vorschläge.'))]),
                                  anlegenKnopf);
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
    for (const teil of [abgleichTeil, hinaufTeil, vorschlagTeil, neuTeil]) teil.replaceChildren(el('p', { class: 'ldb-leer' }, t('Lädt …')));
    auswahlZeichnen();
    abgleichZeichnen();
    hinaufZeichnen();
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
  // Each filter menu with its word beside it.
  const beschriftet = (menue, titel) => el('label', { class: 'lb-filter' }, el('span', {}, t(titel)), ' ', menue);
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
    inhalt: [el('div', { class: 'lb-suche' }, name, beschriftet(company, 'Hersteller'), beschriftet(epoche, 'Epoche'),
                beschriftet(category, 'Kategorie'),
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
