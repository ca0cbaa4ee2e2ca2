// The stations on the operate page: the list the program keeps, one station at a time created,
// changed or deleted, and the start of operation in a station with what it sent off and what it
// refused. Every stored change reaches the other windows as the "stations" event, which the
// shell relays; a window then loads the list again.
//
// Station objects pass through as the program stores them: the form changes only the keys it
// shows and keeps every other key of the stored object. Names, blocks and refusals are text.
//
// The tracks are the plan's blocks, ticked in a list by their names (several at once) or clicked
// on the plan while "Im Plan anklicken" is pressed; the program stores their ids.

import { bestaetigen, el } from '../dialog.js';
import { anfragen } from '../api.js';
import { t, woerterbuchErgaenzen } from '../sprache.js';

woerterbuchErgaenzen({
  'Bahnhöfe': 'Stations', 'Kein Bahnhof angelegt.': 'No station yet.', 'Betrieb aufnehmen': 'Start operation',
  'Bearbeiten': 'Edit', 'Löschen': 'Delete', 'Name': 'Name', 'Gleise': 'Tracks',
  'Im Plan anklicken': 'Click on the plan', 'Der Plan hat noch keine Blöcke.': 'The plan has no blocks yet.',
  '{block} (nicht im Plan)': '{block} (not on the plan)',
  'Gleise im Plan anklicken — noch einmal klicken nimmt ein Gleis heraus.':
    'Click tracks on the plan — clicking again takes a track out.',
  'Der Bahnhof braucht einen Namen.': 'The station needs a name.',
  'Einen Bahnhof „{name}“ gibt es schon — bitte einen anderen Namen wählen.':
    'A station "{name}" exists already — please choose another name.',
  'Modus': 'Mode', 'normal': 'normal', 'Durchfahrt': 'Pass-through', 'Stop': 'Stop', 'Sperre': 'Closed',
  'Schattenbahnhof': 'Shadow station', 'Rotation an': 'Rotation on', 'Freie Gleise (Soll)': 'Free tracks (wanted)',
  'Speichern': 'Save', 'Neuer Bahnhof': 'New station', 'Bahnhof {name}': 'Station {name}',
  'Bahnhof {name} angelegt.': 'Station {name} created.', 'Bahnhof {name} gespeichert.': 'Station {name} saved.',
  'Bahnhof {name} gelöscht.': 'Station {name} deleted.', 'Keine Änderung.': 'No change.',
  'Der Bahnhof braucht mindestens einen Block.': 'The station needs at least one block.',
  'Bahnhof {name} wirklich löschen?': 'Really delete station {name}?',
  'gestartet: {zuege}': 'started: {zuege}', 'abgelehnt': 'refused', 'keiner': 'none',
  '{schlafen} schlafen weiter, {ohneA} ohne Automatik, {unterwegs} schon unterwegs':
    '{schlafen} keep sleeping, {ohneA} without automatic, {unterwegs} already under way',
  'Der Schattenbahnhof arbeitet wieder.': 'The shadow station is working again.',
});

const MODI = [['', 'normal'], ['durchfahrt', 'Durchfahrt'], ['stop', 'Stop'], ['sperren', 'Sperre']];

const textVon = v => (typeof v === 'string' ? v : '');
const zahl = v => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const stationsListe = v => (Array.isArray(v) ? v.filter(s => s && typeof s === 'object' && textVon(s.id)) : []);

function neueId() {
  const b = new Uint8Array(6);
  crypto.getRandomValues(b);
  return 'bf-' + [...b].map(x => x.toString(16).padStart(2, '0')).join('');
}

// u: kannHandeln() (operate), darfEdit(), meldung(text, art), blockName(id), bloecke() (the
// plan's blocks as [{ id, name }] in plan order).
export function bahnhofTeil(u) {
  const z = {
    stations: [],
    seq: -1,         // the counter of the list shown; -1 before the first load
    form: '',        // the id of the station in the form; '' for a new one
    ergebnis: {},    // station id -> the last start's answer, or its refusal { fehler }
    unterwegs: false,
    bloecke: [],     // the block ids ticked in the form, in the order they were picked
    imPlan: false,   // clicks on the plan pick blocks
  };
  const name = s => textVon(s.name) || s.id;

  const liste = el('ul', { id: 'bahnhofliste', class: 'bahnhofliste' });
  const leer = el('p', { class: 'leise', hidden: true }, t('Kein Bahnhof angelegt.'));
  const feld = (beschriftung, eingabe) => el('label', { class: 'feld' }, el('span', {}, t(beschriftung)), eingabe);
  const f = {
    titel: el('h4', {}),
    name: el('input', { id: 'bahnhofname', type: 'text', maxLength: 200 }),
    bloecke: el('div', { id: 'bahnhofbloecke', class: 'bahnhof-bloecke', role: 'group', 'aria-label': t('Gleise') }),
    imPlan: el('button', { type: 'button', dataset: { bahnhof: 'implan' }, 'aria-pressed': 'false',
                           on: { click: () => imPlanSetzen(!z.imPlan) } }, t('Im Plan anklicken')),
    modus: el('select', { id: 'bahnhofmodus' }, ...MODI.map(([wert, wort]) => el('option', { value: wert }, t(wort)))),
    schatten: el('input', { id: 'bahnhofschatten', type: 'checkbox' }),
    sbhOn: el('input', { id: 'bahnhofrotation', type: 'checkbox' }),
    sbhFrei: el('input', { id: 'bahnhoffrei', type: 'number', min: '1', step: '1' }),
    speichern: el('button', { type: 'button', dataset: { bahnhof: 'speichern' }, on: { click: () => speichern() } }, t('Speichern')),
    neu: el('button', { type: 'button', dataset: { bahnhof: 'neu' }, on: { click: () => formFuellen(null) } }, t('Neuer Bahnhof')),
  };
  const schattenFelder = el('div', { class: 'schattenfelder' },
    el('label', { class: 'schalter' }, f.sbhOn, t('Rotation an')), feld('Freie Gleise (Soll)', f.sbhFrei));
  f.schatten.addEventListener('change', () => { schattenFelder.hidden = !f.schatten.checked; });
  const form = el('div', { id: 'bahnhofform', class: 'bahnhofform' }, f.titel,
    feld('Name', f.name),
    el('fieldset', { class: 'feld bahnhof-gleise' }, el('legend', {}, t('Gleise')), f.bloecke, f.imPlan),
    feld('Modus', f.modus),
    el('label', { class: 'schalter' }, f.schatten, t('Schattenbahnhof')), schattenFelder,
    el('div', { class: 'knoepfe' }, f.speichern, f.neu));
  const element = el('section', { id: 'bahnhoefe', class: 'bahnhoefe' }, el('h4', {}, t('Bahnhöfe')), leer, liste, form);

  function formFuellen(s) {
    z.form = s ? s.id : '';
    f.titel.textContent = s ? t('Bahnhof {name}', { name: name(s) }) : t('Neuer Bahnhof');
    f.name.value = s ? textVon(s.name) : '';
    z.bloecke = s && Array.isArray(s.blocks) ? [...new Set(s.blocks.filter(b => typeof b === 'string' && b))] : [];
    bloeckeZeichnen();
    f.modus.value = s && MODI.some(([w]) => w === s.mode) ? s.mode : '';
    f.schatten.checked = !!(s && s.schatten === true);
    f.sbhOn.checked = !!(s && s.sbhOn === true);
    f.sbhFrei.value = s && zahl(s.sbhFrei) >= 1 ? String(Math.trunc(s.sbhFrei)) : '';
    schattenFelder.hidden = !f.schatten.checked;
    rechte();
  }

  // The stored object with the form's keys changed; a key the form leaves at its default is
  // not added, so saving an unchanged station sends what is stored.
  function ausForm() {
    const alt = z.stations.find(s => s.id === z.form);
    const o = alt ? structuredClone(alt) : { id: neueId() };
    o.name = f.name.value.trim();
    o.blocks = [...z.bloecke];
    if (f.modus.value) o.mode = f.modus.value;
    else if (typeof o.mode === 'string' && MODI.some(([w]) => w === o.mode)) delete o.mode;
    const schalter = (schluessel, an) => {
      if (an) o[schluessel] = true;
      else if (schluessel in o) o[schluessel] = false;
    };
    schalter('schatten', f.schatten.checked);
    if (f.schatten.checked) {
      schalter('sbhOn', f.sbhOn.checked);
      const frei = Number(f.sbhFrei.value);
      if (f.sbhFrei.value !== '' && frei >= 1) o.sbhFrei = Math.trunc(frei);
    }
    return o;
  }

  // One tick box per block of the plan, by its name; a block of the station the plan no longer
  // has stays in the list, marked.
  function bloeckeZeichnen() {
    const plan = u.bloecke();
    const bekannt = new Set(plan.map(b => b.id));
    const alle = [...plan.map(b => ({ id: b.id, text: b.name || b.id })),
      ...z.bloecke.filter(id => !bekannt.has(id)).map(id => ({ id, text: t('{block} (nicht im Plan)', { block: id }) }))];
    f.bloecke.replaceChildren(...(alle.length ? alle.map(b => el('label', { class: 'schalter', dataset: { block: b.id } },
      el('input', { type: 'checkbox', value: b.id, checked: z.bloecke.includes(b.id),
                    on: { change: e => blockSetzen(b.id, e.target.checked) } }), b.text))
      : [el('p', { class: 'leise' }, t('Der Plan hat noch keine Blöcke.'))]));
  }

  function blockSetzen(id, drin) {
    z.bloecke = z.bloecke.filter(b => b !== id);
    if (drin) z.bloecke.push(id);
    const haken = f.bloecke.querySelector(`[data-block="${CSS.escape(id)}"] input`);
    if (haken) haken.checked = drin;
    else bloeckeZeichnen();
  }

  function imPlanSetzen(an) {
    z.imPlan = an;
    f.imPlan.setAttribute('aria-pressed', String(an));
    if (an) u.meldung(t('Gleise im Plan anklicken — noch einmal klicken nimmt ein Gleis heraus.'), 'info');
  }

  function uebernehmen(d) {
    if (!d || typeof d !== 'object') return;
    z.stations = stationsListe(d.stations);
    if (typeof d.seq === 'number') z.seq = d.seq;
    if (z.form && !z.stations.some(s => s.id === z.form)) formFuellen(null);
    zeichnen();
  }

  async function laden() {
    const r = await anfragen('/api/stations');
    if (r.ok) uebernehmen(r.daten);
  }

  async function op(koerper, gut) {
    if (z.unterwegs || !u.darfEdit()) return null;
    z.unterwegs = true;
    rechte();
    try {
      const r = await anfragen('/api/stations/op', { methode: 'POST', json: koerper });
      if (!r.ok) {
        u.meldung(r.meldung, 'fehler');
        return null;
      }
      uebernehmen(r.daten);
      u.meldung(r.daten && r.daten.changed === true ? gut : t('Keine Änderung.'), 'info');
      return r.daten;
    } finally {
      z.unterwegs = false;
      rechte();
    }
  }

  async function speichern() {
    const station = ausForm();
    if (!station.name) return u.meldung(t('Der Bahnhof braucht einen Namen.'), 'fehler');
    const gleich = z.stations.find(s => s.id !== station.id && textVon(s.name).trim().toLowerCase() === station.name.toLowerCase());
    if (gleich) return u.meldung(t('Einen Bahnhof „{name}“ gibt es schon — bitte einen anderen Namen wählen.', { name: station.name }), 'fehler');
    if (!station.blocks.length) return u.meldung(t('Der Bahnhof braucht mindestens einen Block.'), 'fehler');
    const neu = !z.stations.some(s => s.id === station.id);
    const d = await op({ op: 'upsert', station },
      t(neu ? 'Bahnhof {name} angelegt.' : 'Bahnhof {name} gespeichert.', { name: name(station) }));
    if (d && neu) formFuellen(z.stations.find(s => s.id === station.id) || null);
    if (d) imPlanSetzen(false);
  }

  async function loeschen(s) {
    if (!(await bestaetigen({ titel: t('Löschen'), text: t('Bahnhof {name} wirklich löschen?', { name: name(s) }),
                              ja: t('Löschen'), name: 'bahnhof-loeschen' }))) return;
    delete z.ergebnis[s.id];
    await op({ op: 'delete', id: s.id }, t('Bahnhof {name} gelöscht.', { name: name(s) }));
  }

  async function starten(s) {
    if (z.unterwegs || !u.kannHandeln()) return;
    z.unterwegs = true;
    rechte();
    try {
      const r = await anfragen('/api/operate/bahnhof-start', { methode: 'POST', json: { id: s.id } });
      z.ergebnis[s.id] = r.ok && r.daten && typeof r.daten === 'object' ? r.daten : { fehler: r.meldung || `HTTP ${r.status}` };
      if (!r.ok) u.meldung(r.meldung || `HTTP ${r.status}`, 'fehler');
    } finally {
      z.unterwegs = false;
      zeichnen();
    }
  }

  // What a start sent off and refused, and how many stayed for which reason.
  function ergebnisZeilen(id) {
    const e = z.ergebnis[id];
    if (!e) return [];
    if (e.fehler !== undefined) return [el('p', { class: 'bahnhof-ergebnis fehler', dataset: { ergebnis: 'fehler' } }, e.fehler)];
    const gestartet = (Array.isArray(e.gestartet) ? e.gestartet : []).filter(x => typeof x === 'string');
    const abgelehnt = (Array.isArray(e.abgelehnt) ? e.abgelehnt : []).filter(x => x && typeof x === 'object');
    const zeilen = [
      el('p', { class: 'bahnhof-ergebnis', dataset: { ergebnis: 'gestartet' } },
        t('gestartet: {zuege}', { zuege: gestartet.length ? gestartet.join(', ') : t('keiner') })),
    ];
    if (abgelehnt.length) {
      zeilen.push(el('p', { class: 'bahnhof-ergebnis', dataset: { ergebnis: 'abgelehnt' } }, t('abgelehnt')),
        el('ul', { class: 'bahnhof-abgelehnt' }, ...abgelehnt.map(a =>
          el('li', { dataset: { zug: textVon(a.zug) } }, textVon(a.zug) + ' — ' + textVon(a.grund)))));
    }
    zeilen.push(el('p', { class: 'bahnhof-ergebnis leise', dataset: { ergebnis: 'rest' } },
      t('{schlafen} schlafen weiter, {ohneA} ohne Automatik, {unterwegs} schon unterwegs',
        { schlafen: zahl(e.schlafen), ohneA: zahl(e.ohneA), unterwegs: zahl(e.unterwegs) })));
    if (e.arbeitet === true) zeilen.push(el('p', { class: 'bahnhof-ergebnis', dataset: { ergebnis: 'arbeitet' } }, t('Der Schattenbahnhof arbeitet wieder.')));
    return zeilen;
  }

  function zeichnen() {
    leer.hidden = z.stations.length > 0;
    liste.replaceChildren(...z.stations.map(s => {
      const bloecke = (Array.isArray(s.blocks) ? s.blocks : []).filter(b => typeof b === 'string').map(u.blockName);
      const knopf = (art, text, fn) => el('button', { type: 'button', dataset: { bahnhof: art }, on: { click: () => fn(s) } }, t(text));
      return el('li', { dataset: { bahnhof: s.id, modus: textVon(s.mode) } },
        el('strong', { class: 'bahnhofname' }, name(s)), ' ', el('span', { class: 'leise bahnhofbloecke' }, bloecke.join(', ')),
        el('div', { class: 'knoepfe' }, knopf('start', 'Betrieb aufnehmen', starten), knopf('bearbeiten', 'Bearbeiten', formFuellen),
          knopf('loeschen', 'Löschen', loeschen)),
        ...ergebnisZeilen(s.id));
    }));
    rechte();
  }

  function rechte() {
    for (const k of liste.querySelectorAll('[data-bahnhof="start"]')) k.disabled = z.unterwegs || !u.kannHandeln();
    for (const k of element.querySelectorAll('[data-bahnhof="bearbeiten"], [data-bahnhof="loeschen"], [data-bahnhof="speichern"]'))
      k.disabled = z.unterwegs || !u.darfEdit();
    f.imPlan.disabled = !u.darfEdit();
    if (!u.darfEdit() && z.imPlan) imPlanSetzen(false);
  }

  formFuellen(null);
  return {
    element,
    laden,
    rechte,
    // The plan was drawn anew: its blocks may have changed.
    planGeaendert: () => bloeckeZeichnen(),
    // Whether a click on the plan picks a block, and the pick.
    waehltImPlan: () => z.imPlan && u.darfEdit(),
    blockGeklickt: id => blockSetzen(id, !z.bloecke.includes(id)),
    // The "stations" event: a counter other than the one shown means another window changed
    // the list.
    ereignis(daten) {
      const seq = daten && daten.stations && daten.stations.seq;
      if (typeof seq === 'number' && seq !== z.seq) laden();
    },
  };
}
