// The automation view: the timetable ("Fahrplan") and the plans of the train logic
// ("Betriebslogik": the plan editor "Abläufe", the block reference "Bausteine" and what the plans
// read from the layout, "Einstellungen").
//
// The editor knows no block kind of its own: palette, ports, object choosers and settings all
// come from the catalogue. The server's compiler decides what is wrong; the editor only shows
// its findings where they belong. Live values and the trace come from the shell's event bus,
// never from a stream of this view's own.

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { satzText, serverText, sprache, t, woerterbuchErgaenzen } from './sprache.js';
import { zeichenText, zeichenWort } from './zeichen.js';
import { automatikMax } from './gleisbild.js';
import { inMph, tempoAnzeige, tempoEinheit, tempoGrenze, tempoKmh } from './tempo.js';

const STROM = '/api/stream';
const SPUR_ZEILEN = 40;
// Timetable rows are refetched at most this often while the tab is visible.
const FAHRPLAN_ABSTAND_MS = 3000;
const ABFAHRTEN_GEZEIGT = 12;
const DAUER_MIN = 100;
const DAUER_MAX = 60000;

const ROLLEN = [
  ['sensor', 'Auslöser'],
  ['logik', 'Logik'],
  ['aktor', 'Aktionen'],
];
const TAGE = ['Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa', 'So'];
// The timetable's states are keys; the page names them.
const FAHRPLAN_STATUS = { geplant: 'geplant', faehrt: 'unterwegs', wartet: 'wartet', fehler: 'fährt nicht' };
// The fields the two widgets edit in place of their plain inputs.
const WIDGET_FELDER = {
  zeitplan: ['tage', 'von', 'bis', 'alle', 'zufall'],
  blockband: ['von', 'bis'],
};

woerterbuchErgaenzen({
  'Fahrplan': 'Timetable',
  'Betriebslogik': 'Train logic',
  'Abläufe': 'Plans',
  'Bausteine': 'Blocks',
  'Einstellungen': 'Settings',
  'Auslöser': 'Triggers',
  'Logik': 'Logic',
  'Aktionen': 'Actions',
  'Neu': 'New',
  'Duplizieren': 'Duplicate',
  'Löschen': 'Delete',
  'Speichern': 'Save',
  'Neuer Ablauf': 'New plan',
  'Fahrplan-Eintrag hinzufügen': 'Add timetable entry',
  'Fahrplan-Eintrag': 'Timetable entry',
  'Ein Eintrag ist ein Ablauf, in dem eine Uhrzeit eine Fahrstraße auslöst: Zeit, Zug und Ziel im Ablauf einstellen und speichern.':
    'An entry is a plan in which a clock triggers a route: set time, train and target in the plan and save it.',
  'Der Ablauf braucht einen Namen.': 'The plan needs a name.',
  'Kopie von {name}': 'Copy of {name}',
  'Name': 'Name',
  'Objekt': 'Object',
  'aktiv': 'active',
  'läuft nicht': 'not running',
  'Kein Ablauf gewählt.': 'No plan selected.',
  'Noch keine Abläufe.': 'No plans yet.',
  '— nichts gewählt —': '— nothing chosen —',
  '{name} — darf leer bleiben': '{name} — may stay empty',
  'Eingang': 'Input',
  'Ausgang': 'Output',
  'Kabel von …': 'Wire from …',
  'Kabel entfernen': 'Remove wire',
  'Baustein löschen': 'Delete block',
  'Rückführung': 'Feedback',
  'Verwendet in': 'Used in',
  'Nirgends verwendet.': 'Not used anywhere.',
  'Gespeichert.': 'Saved.',
  'Ungespeicherte Änderungen': 'Unsaved changes',
  'Speichern nicht möglich: {fehler}': 'Cannot save: {fehler}',
  'Die Abläufe wurden anderswo geändert. Beim Speichern bleiben die Änderungen der anderen erhalten.':
    'The plans were changed elsewhere. Saving keeps the others\' changes.',
  'Drücken': 'Press',
  'Spur': 'Trace',
  'Noch keine Aktionen.': 'No actions yet.',
  'Rolle': 'Role',
  'Was': 'What',
  'Eingänge': 'Inputs',
  'Ausgänge': 'Outputs',
  'keine': 'none',
  'ein Eingang': 'one input',
  'ein Ausgang': 'one output',
  'Tempostufen': 'Speed presets',
  'Erlaubt sind 1 bis {max} {einheit}.': 'Allowed are 1 to {max} {einheit}.',
  'Rechner': 'Engine',
  'Netze': 'Nets',
  'Takte': 'Cycles',
  'gerechnet': 'computed',
  'Die Tempostufen werden unter System → Gleisbild eingestellt.': 'The speed presets are set under System → Track.',
  'Zug': 'Train',
  'Ziel': 'Target',
  'Über': 'Via',
  'Uhr': 'Clock',
  'Regel': 'Rule',
  'Abfahrten': 'Departures',
  'Tage': 'Days',
  'Nächste': 'Next',
  'Status': 'Status',
  'zufällig': 'random',
  'Systemzeit {zeit}': 'System time {zeit}',
  'Modellzeit {zeit}': 'Model time {zeit}',
  'keine Modellzeit': 'no model time',
  'in {n} Tagen': 'in {n} days',
  'morgen': 'tomorrow',
  'letzte Fahrt': 'last journey',
  'Kein Eintrag im Fahrplan.': 'No timetable entries.',
  '(gibt es nicht mehr)': '(no longer exists)',
  'Modellzeit': 'Model time',
  'Systemzeit': 'System time',
  'Länge {cm} cm': 'Length {cm} cm',
  'Ende 0': 'End 0',
  'Ende 1': 'End 1',
  'Band von (cm)': 'Band from (cm)',
  'Band bis (cm)': 'Band to (cm)',
  'von': 'from',
  'bis': 'to',
  'alle … Minuten': 'every … minutes',
  'Zufall': 'Random',
  'Wochentage': 'Weekdays',
  'Taste': 'Button',
  'geplant': 'planned', 'unterwegs': 'on its way', 'wartet': 'waiting', 'fährt nicht': 'does not run',
  'Mo': 'Mon', 'Di': 'Tue', 'Mi': 'Wed', 'Do': 'Thu', 'Fr': 'Fri', 'Sa': 'Sat', 'So': 'Sun',
  // The compiler's sentences.
  '„{kasten}“ hängt an nichts — dieser Baustein wird nie wahr.':
    '"{kasten}" is connected to nothing — this block never becomes true.',
});

const liste = x => (Array.isArray(x) ? x : []);
const objekt = x => (x && typeof x === 'object' && !Array.isArray(x) ? x : {});
const kopie = x => JSON.parse(JSON.stringify(x));

// A sentence of the server in the page's language (the pages that import it from here).
export { satzText };

// Inputs of a kind: a missing list means none, [""] one unnamed input.
export const eingaenge = art => liste(art && art.eingaenge);
// Outputs of a kind: its list, else one unnamed output.
export const ausgaenge = art => (liste(art && art.ausgaenge).length ? art.ausgaenge : ['']);

// A fresh id that is neither blank nor among `benutzt`.
export function frischeId(praefix, benutzt) {
  for (let i = 0; ; i++) {
    const zufall = Math.random().toString(36).slice(2, 8);
    const id = praefix + Date.now().toString(36) + zufall + (i || '');
    if (!benutzt.has(id)) return id;
  }
}

// The slider ladder of a duration or speed-step setting.
export function leiter(feld) {
  if (liste(feld.stufen).length) return feld.stufen;
  const min = feld.min || DAUER_MIN;
  const max = feld.max || DAUER_MAX;
  const aus = [];
  const schritt = Math.max(1, Math.round((max - min) / 100));
  for (let v = min; v < max; v += schritt) aus.push(v);
  aus.push(max);
  return aus;
}

function dauerText(ms) {
  const n = Number(ms);
  if (!Number.isFinite(n)) return '';
  if (n < 1000) return `${n} ms`;
  return `${String(n / 1000).replace('.', ',')} s`;
}

// The plans merged for a save: the server's list with the plans changed here replaced (by id),
// the new ones added and the deleted ones removed; another browser's plans stay.
export function zusammenfuehren(server, lokal, { geaendert, geloescht }) {
  const eigene = new Map(lokal.map(p => [p.id, p]));
  const aus = [];
  const gesehen = new Set();
  for (const p of server) {
    if (geloescht.has(p.id)) continue;
    gesehen.add(p.id);
    aus.push(geaendert.has(p.id) && eigene.has(p.id) ? eigene.get(p.id) : p);
  }
  for (const p of lokal) if (geaendert.has(p.id) && !gesehen.has(p.id)) aus.push(p);
  return aus;
}

export function automatikAnsicht(u, wurzel) {
  // What the server holds.
  let arten = [];
  let artenEtag = '';
  let objekte = {};
  let bloecke = {};
  let objekteEtag = '';
  let befunde = [];
  let bindungen = [];
  let rechner = {};
  let schalter = {};
  let spur = [];
  let werte = {};
  let ablaufSeq = -1;       // the "ablauf" counter of the last load
  let planSeq = -1;         // the counter of the plans this view holds
  let fremdGeaendert = false;
  // What this view edits.
  let plaene = [];
  const geaendert = new Set();
  const geloescht = new Set();
  let gewaehlt = '';        // plan id
  let baustein = '';        // block id of the inspector
  let tab = 'logik';
  let logikTab = 'ablaeufe';
  let sichtbar = false;
  let abonniert = false;
  let fahrplan = null;
  let fahrplanZuletzt = 0;
  let fahrplanStandText = '';
  let fahrplanTimer = 0;
  let liveGeplant = false;
  let rechteStand = '';
  let mph = false;          // the layout is measured in inches: speeds are typed in mph

  const artVon = key => arten.find(a => a.art === key) || null;
  const darfBearbeiten = () => u.darf('edit') || u.darf('admin');
  const darfBedienen = () => u.darf('operate');
  const plan = () => plaene.find(p => p.id === gewaehlt) || null;
  const befundVon = id => befunde.find(b => b && b.planId === id) || {};

  // ---- The frame: tabs and sub-tabs ----
  const reiter = el('div', { class: 'auto-reiter', role: 'tablist' });
  const seiteFahrplan = el('div', { class: 'auto-seite', dataset: { autoSeite: 'fahrplan' } });
  const logikReiter = el('div', { class: 'auto-reiter auto-unterreiter', role: 'tablist' });
  const seiteAblaeufe = el('div', { class: 'auto-ablaeufe', dataset: { logikSeite: 'ablaeufe' } });
  const seiteBausteine = el('div', { class: 'auto-bausteine', dataset: { logikSeite: 'bausteine' } });
  const seiteEinstellungen = el('div', { class: 'auto-einstellungen', dataset: { logikSeite: 'einstellungen' } });
  const seiteLogik = el('div', { class: 'auto-seite', dataset: { autoSeite: 'logik' } },
                        logikReiter, seiteAblaeufe, seiteBausteine, seiteEinstellungen);
  wurzel.replaceChildren(reiter, seiteFahrplan, seiteLogik);

  function reiterZeichnen() {
    reiter.replaceChildren(...[['fahrplan', 'Fahrplan'], ['logik', 'Betriebslogik']].map(([k, name]) =>
      el('button', { type: 'button', role: 'tab', dataset: { autoTab: k }, 'aria-selected': String(k === tab),
                     on: { click: () => { tab = k; zeigen(); } } }, t(name))));
    logikReiter.replaceChildren(...[['ablaeufe', 'Abläufe'], ['bausteine', 'Bausteine'],
                                    ['einstellungen', 'Einstellungen']].map(([k, name]) =>
      el('button', { type: 'button', role: 'tab', dataset: { logikTab: k }, 'aria-selected': String(k === logikTab),
                     on: { click: () => { logikTab = k; zeigen(); } } }, t(name))));
    seiteFahrplan.hidden = tab !== 'fahrplan';
    seiteLogik.hidden = tab !== 'logik';
    seiteAblaeufe.hidden = logikTab !== 'ablaeufe';
    seiteBausteine.hidden = logikTab !== 'bausteine';
    seiteEinstellungen.hidden = logikTab !== 'einstellungen';
  }

  // ---- Loading ----
  async function mitEtag(pfad, etag) {
    const kopf = etag ? { 'If-None-Match': etag } : {};
    let r;
    try {
      r = await fetch(pfad, { headers: kopf, cache: 'no-store' });
    } catch {
      return null;
    }
    if (r.status === 304) return { gleich: true };
    if (!r.ok) return null;
    return { etag: r.headers.get('ETag') || '', daten: await r.json().catch(() => null) };
  }

  async function katalogLaden() {
    const [a, o, g] = await Promise.all([mitEtag('/api/ablauf/arten', artenEtag), mitEtag('/api/ablauf/objekte', objekteEtag),
                                         anfragen('/api/trackplan')]);
    if (g.ok && g.daten && g.daten.trackPlan) mph = inMph((g.daten.trackPlan.model || {}).settings);
    if (a && !a.gleich && a.daten) {
      arten = liste(a.daten.arten);
      artenEtag = a.etag;
    }
    if (o && !o.gleich && o.daten) {
      objekte = objekt(o.daten.objekte);
      bloecke = objekt(o.daten.bloecke);
      objekteEtag = o.etag;
    }
  }

  function ablaufUebernehmen(d, { plaeneAuch = true } = {}) {
    if (plaeneAuch) {
      plaene = kopie(liste(d.plaene));
      geaendert.clear();
      geloescht.clear();
      fremdGeaendert = false;
    }
    befunde = liste(d.befunde);
    bindungen = liste(d.bindungen);
    rechner = objekt(d.rechner);
    if (d.schalter && typeof d.schalter === 'object') schalter = d.schalter;
    if (Array.isArray(d.spur)) spur = d.spur.slice(-SPUR_ZEILEN);
    const seq = d.seq && typeof d.seq.ablauf === 'number' ? d.seq.ablauf : ablaufSeq;
    ablaufSeq = seq;
    if (plaeneAuch) planSeq = seq;
    if (!plaene.some(p => p.id === gewaehlt)) gewaehlt = plaene.length ? plaene[0].id : '';
  }

  function ablaufAnwenden(r) {
    if (!r.ok || !r.daten) return;
    if (geaendert.size || geloescht.size) {
      // Unsaved work stays; the findings and counters are the server's.
      ablaufUebernehmen(r.daten, { plaeneAuch: false });
      if (ablaufSeq > planSeq) fremdGeaendert = true;
    } else {
      ablaufUebernehmen(r.daten);
    }
  }

  async function ablaufLaden() {
    ablaufAnwenden(await anfragen('/api/ablauf'));
  }

  // The plans are taken over only together with the drawing: replaced while the old drawing still
  // showed, they would take what the user types into objects no longer held.
  async function logikLaden() {
    const [, r] = await Promise.all([katalogLaden(), anfragen('/api/ablauf')]);
    ablaufAnwenden(r);
    logikZeichnen();
  }

  // ---- The bus: live values, trace, timetable states, change counters ----
  function abonnieren() {
    if (abonniert || !u.bus) return;
    abonniert = true;
    const bus = u.bus();
    bus.abonniere(STROM, 'follower', daten => {
      const f = daten && daten.follower;
      if (!f) return;
      if (f.kind === 'hello') {
        seqGesehen(f.seq && f.seq.ablauf);
        // A greeting without live values means none are lit.
        werte = objekt(f.ablaufLive);
        if (Array.isArray(f.ablaufSpur)) spur = f.ablaufSpur.slice(-SPUR_ZEILEN);
        liveAnsetzen();
      } else if (f.kind === 'ablauf') {
        werte = objekt(f.werte);
        spur = liste(f.spur).slice(-SPUR_ZEILEN);
        schalter = objekt(f.schalter);
        const stand = JSON.stringify(f.fahrplan === undefined ? null : f.fahrplan);
        if (stand !== fahrplanStandText) {
          fahrplanStandText = stand;
          fahrplanAnsetzen();
        }
        liveAnsetzen();
      }
    });
    bus.abonniere(STROM, 'seq', daten => seqGesehen(daten && daten.seq && daten.seq.ablauf));
  }

  // The plans' change counter grew: another browser (or this one) saved; the list is fetched again.
  function seqGesehen(n) {
    if (typeof n !== 'number' || n <= ablaufSeq || ablaufSeq < 0) return;
    ablaufSeq = n;
    ablaufLaden().then(() => { if (sichtbar && tab === 'logik') logikZeichnen(); });
  }

  // Pushes redraw at most once per animation frame.
  function liveAnsetzen() {
    if (liveGeplant) return;
    liveGeplant = true;
    requestAnimationFrame(() => {
      liveGeplant = false;
      liveZeichnen();
    });
  }

  // ---- Editing ----
  function markieren(p) {
    geaendert.add(p.id);
    kopfZeichnen();
  }

  function neuerPlan(vorlage) {
    const ids = new Set(plaene.map(p => p.id));
    const p = vorlage ? kopie(vorlage) : { id: '', name: t('Neuer Ablauf'), aktiv: true, bausteine: [], kabel: [] };
    p.id = frischeId('ablauf-', ids);
    if (vorlage) p.name = t('Kopie von {name}', { name: vorlage.name || vorlage.id });
    plaene.push(p);
    gewaehlt = p.id;
    baustein = '';
    markieren(p);
    ablaeufeZeichnen();
  }

  // A timetable row is a plan whose clock triggers a route: a new entry is that plan, opened in
  // the editor for time, train and target.
  async function fahrplanEintragNeu() {
    tab = 'logik';
    logikTab = 'ablaeufe';
    reiterZeichnen();
    await logikLaden();
    const p = { id: frischeId('ablauf-', new Set(plaene.map(x => x.id))), name: t('Fahrplan-Eintrag'), aktiv: true,
                bausteine: [{ id: 'b1', art: 'zeit', x: 20, y: 20 }, { id: 'b2', art: 'fahrstrasse', x: 250, y: 20 }],
                kabel: [{ von: 'b1', nach: 'b2' }] };
    plaene.push(p);
    gewaehlt = p.id;
    baustein = 'b1';
    markieren(p);
    ablaeufeZeichnen();
    meldung(t('Ein Eintrag ist ein Ablauf, in dem eine Uhrzeit eine Fahrstraße auslöst: Zeit, Zug und Ziel im Ablauf einstellen und speichern.'), 'info');
  }

  function planLoeschen() {
    const p = plan();
    if (!p) return;
    plaene = plaene.filter(x => x !== p);
    if (geaendert.has(p.id)) geaendert.delete(p.id);
    geloescht.add(p.id);
    gewaehlt = plaene.length ? plaene[0].id : '';
    baustein = '';
    ablaeufeZeichnen();
  }

  function bausteinNeu(art) {
    const p = plan();
    if (!p) return;
    p.bausteine ||= [];
    const n = p.bausteine.length;
    const b = { id: frischeId('b', new Set(p.bausteine.map(x => x.id))), art: art.art,
                x: 20 + (n % 4) * 230, y: 20 + Math.floor(n / 4) * 170 };
    p.bausteine.push(b);
    baustein = b.id;
    markieren(p);
    editorZeichnen();
  }

  function wertSetzen(p, b, key, wert) {
    b.werte ||= {};
    if (wert === '' || wert === undefined || wert === null) delete b.werte[key];
    else b.werte[key] = String(wert);
    markieren(p);
    editorZeichnen();
  }

  async function speichern() {
    meldung('');
    const ohneName = plaene.find(p => geaendert.has(p.id) && !String(p.name || '').trim());
    if (ohneName) {
      gewaehlt = ohneName.id;
      ablaeufeZeichnen();
      meldung(t('Der Ablauf braucht einen Namen.'), 'fehler');
      const feld = document.querySelector('#auto-planname');
      if (feld) feld.focus();
      return;
    }
    const aktuell = await anfragen('/api/ablauf');
    if (!aktuell.ok) {
      meldung(t('Speichern nicht möglich: {fehler}', { fehler: aktuell.meldung }), 'fehler');
      return;
    }
    const liste_ = zusammenfuehren(liste(aktuell.daten && aktuell.daten.plaene), plaene, { geaendert, geloescht });
    const r = await anfragen('/api/ablauf', { methode: 'POST', json: { plaene: liste_ } });
    if (!r.ok) {
      meldung(t('Speichern nicht möglich: {fehler}', { fehler: r.meldung }), 'fehler');
      return;
    }
    plaene = kopie(liste_);
    geaendert.clear();
    geloescht.clear();
    fremdGeaendert = false;
    befunde = liste(r.daten && r.daten.befunde);
    bindungen = liste(r.daten && r.daten.bindungen);
    if (r.daten && r.daten.seq && typeof r.daten.seq.ablauf === 'number') ablaufSeq = planSeq = r.daten.seq.ablauf;
    meldung(t('Gespeichert.'), 'ok');
    ablaeufeZeichnen();
  }

  // Held buttons are let go wherever the pointer is released: a push may have drawn the button
  // anew while it was held.
  const gehalten = new Set();
  function loslassen(id) {
    if (!gehalten.delete(id)) return;
    anfragen('/api/ablauf/taste', { methode: 'POST', json: { baustein: id, an: false } });
  }
  for (const ereignis of ['pointerup', 'pointercancel'])
    addEventListener(ereignis, () => { for (const id of [...gehalten]) loslassen(id); });

  // ---- Drawing: the plan editor ----
  const planListe = el('ul', { class: 'auto-planliste', id: 'auto-plaene' });
  const knopfNeu = el('button', { type: 'button', id: 'auto-neu', on: { click: () => neuerPlan(null) } });
  const knopfDup = el('button', { type: 'button', id: 'auto-duplizieren', on: { click: () => plan() && neuerPlan(plan()) } });
  const knopfWeg = el('button', { type: 'button', id: 'auto-loeschen', on: { click: planLoeschen } });
  const knopfSpeichern = el('button', { type: 'button', id: 'auto-speichern', class: 'haupt', on: { click: speichern } });
  const meldungsZeile = el('p', { class: 'auto-meldung', id: 'auto-meldung', role: 'status', hidden: true });
  const anderswo = el('p', { class: 'auto-anderswo', id: 'auto-anderswo', role: 'alert', hidden: true });
  const stand = el('span', { class: 'auto-stand', id: 'auto-stand', hidden: true });
  const planKopf = el('div', { class: 'auto-plankopf', id: 'auto-plankopf' });
  const palette = el('div', { class: 'auto-palette', id: 'auto-palette' });
  const flaeche = el('div', { class: 'auto-flaeche', id: 'auto-flaeche' });
  const kabelBild = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  kabelBild.classList.add('auto-kabel');
  const inspektor = el('div', { class: 'auto-inspektor', id: 'auto-inspektor' });
  const spurListe = el('ol', { class: 'auto-spur', id: 'auto-spur' });
  seiteAblaeufe.replaceChildren(
    el('div', { class: 'auto-links' },
       el('div', { class: 'auto-knoepfe' }, knopfNeu, knopfDup, knopfWeg, knopfSpeichern), stand,
       meldungsZeile, anderswo, planListe,
       el('h3', {}, t('Spur')), spurListe),
    el('div', { class: 'auto-mitte' }, planKopf, palette, el('div', { class: 'auto-rahmen' }, flaeche)),
    inspektor);

  function meldung(text, art = '') {
    meldungsZeile.textContent = text;
    meldungsZeile.dataset.art = art;
    meldungsZeile.hidden = !text;
  }

  function kopfZeichnen() {
    const darf = darfBearbeiten();
    knopfNeu.textContent = t('Neu');
    knopfDup.textContent = t('Duplizieren');
    knopfWeg.textContent = t('Löschen');
    knopfSpeichern.textContent = t('Speichern');
    for (const k of [knopfNeu, knopfDup, knopfWeg, knopfSpeichern]) k.hidden = !darf;
    knopfDup.disabled = knopfWeg.disabled = !plan();
    const offen = geaendert.size > 0 || geloescht.size > 0;
    knopfSpeichern.disabled = !offen;
    stand.textContent = t('Ungespeicherte Änderungen');
    stand.hidden = !offen;
    anderswo.textContent = t('Die Abläufe wurden anderswo geändert. Beim Speichern bleiben die Änderungen der anderen erhalten.');
    anderswo.hidden = !(fremdGeaendert && offen);
  }

  function ablaeufeZeichnen() {
    kopfZeichnen();
    planListe.replaceChildren();
    if (!plaene.length) planListe.append(el('li', { class: 'auto-leer' }, t('Noch keine Abläufe.')));
    for (const p of plaene) {
      const f = befundVon(p.id);
      planListe.append(el('li', { dataset: { plan: p.id }, 'aria-current': String(p.id === gewaehlt),
                                  class: f.fehler ? 'laeuft-nicht' : '' },
        el('button', { type: 'button', on: { click: () => { gewaehlt = p.id; baustein = ''; ablaeufeZeichnen(); } } },
           p.name || p.id),
        f.fehler ? el('span', { class: 'auto-marke' }, t('läuft nicht')) : null,
        geaendert.has(p.id) ? el('span', { class: 'auto-marke geaendert' }, '●') : null));
    }
    editorZeichnen();
    liveZeichnen();
  }

  function paletteZeichnen() {
    palette.replaceChildren();
    palette.hidden = !darfBearbeiten() || !plan();
    for (const [rolle, titel] of ROLLEN) {
      const gruppe = arten.filter(a => a.rolle === rolle);
      if (!gruppe.length) continue;
      palette.append(el('div', { class: 'auto-gruppe', dataset: { rolle } }, el('strong', {}, t(titel)),
        gruppe.map(a => el('button', { type: 'button', dataset: { art: a.art }, title: serverText(a.was),
                                       on: { click: () => bausteinNeu(a) } }, serverText(a.name)))));
    }
    // Kinds of a role this view does not group still get their place.
    const rest = arten.filter(a => !ROLLEN.some(([r]) => r === a.rolle));
    if (rest.length)
      palette.append(el('div', { class: 'auto-gruppe' }, rest.map(a =>
        el('button', { type: 'button', dataset: { art: a.art }, on: { click: () => bausteinNeu(a) } }, serverText(a.name)))));
  }

  function planKopfZeichnen() {
    const p = plan();
    planKopf.replaceChildren();
    if (!p) {
      planKopf.append(el('p', { class: 'auto-leer' }, t('Kein Ablauf gewählt.')));
      return;
    }
    const darf = darfBearbeiten();
    const f = befundVon(p.id);
    planKopf.append(
      el('label', { class: 'auto-feld' }, t('Name'), ' ',
         el('input', { type: 'text', id: 'auto-planname', value: p.name || '', disabled: !darf,
                       on: { input: e => { p.name = e.target.value; markieren(p); planListe.querySelector(`[data-plan="${CSS.escape(p.id)}"] button`).textContent = p.name || p.id; } } })),
      el('label', { class: 'auto-feld' },
         el('input', { type: 'checkbox', id: 'auto-planaktiv', checked: !!p.aktiv, disabled: !darf,
                       on: { change: e => { p.aktiv = e.target.checked; markieren(p); } } }), ' ', t('aktiv')));
    const hinweise = el('ul', { class: 'auto-befunde', id: 'auto-planbefunde' });
    if (f.fehler) hinweise.append(el('li', { class: 'fehler' }, satzText(f.fehler)));
    const ids = new Set(liste(p.bausteine).map(b => b.id));
    for (const w of liste(f.warnungen))
      if (!w.baustein || !ids.has(w.baustein)) hinweise.append(el('li', { class: 'warnung' }, satzText(w)));
    planKopf.append(hinweise);
  }

  const beschriftung = b => {
    const name = (b.name || '').trim();
    if (name) return name;
    const a = artVon(b.art);
    return a ? serverText(a.name) : b.art;
  };

  function objektName(id) {
    if (!id) return '';
    for (const l of Object.values(objekte)) {
      const e = liste(l).find(x => x && x.id === id);
      if (e) return e.name || id;
    }
    return id;
  }

  function portName(a, art, name, kind) {
    if (!name) return '';
    const namen = objekt(kind === 'ein' ? art.einNamen : art.ausNamen);
    return serverText(namen[name] || name);
  }

  function bausteinKarte(p, b, f) {
    const a = artVon(b.art) || {};
    const darf = darfBearbeiten();
    const symbol = a.symbol ? a.symbol + (a.symbolWert ? '-' + ((b.werte || {})[a.symbolWert] ||
      (liste(a.werte).find(w => w.schluessel === a.symbolWert) || {}).vorgabe || '') : '') : '';
    const karte = el('div', { class: 'auto-baustein', dataset: { baustein: b.id, art: b.art, symbol, rolle: a.rolle || '' },
                              'aria-selected': String(b.id === baustein),
                              style: `left:${b.x || 0}px;top:${b.y || 0}px` });
    const kopf = el('div', { class: 'auto-bkopf' }, el('span', { class: 'auto-bname' }, beschriftung(b)));
    karte.append(kopf);
    if (b.art === 'taste') {
      const knopf = el('button', { type: 'button', class: 'auto-taste', disabled: !darfBedienen() }, t('Drücken'));
      // The rights may have changed since the button was drawn; the server checks them again.
      const senden = an => darfBedienen() && anfragen('/api/ablauf/taste', { methode: 'POST', json: { baustein: b.id, an } });
      const schaltend = ((b.werte || {}).art || 'taster') === 'schalter';
      if (schaltend) {
        knopf.addEventListener('click', e => { e.stopPropagation(); senden(!schalter[b.id]); });
      } else {
        knopf.addEventListener('pointerdown', e => {
          e.stopPropagation();
          if (gehalten.has(b.id) || !darfBedienen()) return;
          gehalten.add(b.id);
          senden(true);
        });
        knopf.addEventListener('pointerleave', () => loslassen(b.id));
      }
      kopf.append(knopf);
    }
    if (b.objekt) karte.append(el('div', { class: 'auto-bobjekt' }, objektName(b.objekt)));
    const klar = objekt(f.klartext)[b.id];
    if (klar) karte.append(el('div', { class: 'auto-klartext' }, satzText(klar)));
    const ein = el('ul', { class: 'auto-ein' });
    for (const name of eingaenge(a)) ein.append(el('li', { dataset: { ein: name } }, portName(p, a, name, 'ein') || '▸'));
    const aus = el('ul', { class: 'auto-aus' });
    for (const name of ausgaenge(a)) aus.append(el('li', { dataset: { aus: name } }, portName(p, a, name, 'aus') || '▸'));
    karte.append(el('div', { class: 'auto-ports' }, ein, aus));
    const hinweise = el('ul', { class: 'auto-befunde' });
    const fehlt = objekt(f.fehlt)[b.id];
    if (fehlt) hinweise.append(el('li', { class: 'fehlt' }, satzText(fehlt)));
    for (const w of liste(f.warnungen)) if (w.baustein === b.id) hinweise.append(el('li', { class: 'warnung' }, satzText(w)));
    if (hinweise.childElementCount) karte.append(hinweise);
    karte.addEventListener('click', () => {
      if (baustein === b.id) return;
      baustein = b.id;
      for (const k of flaeche.querySelectorAll('.auto-baustein')) k.setAttribute('aria-selected', String(k === karte));
      inspektorZeichnen();
    });
    if (darf) ziehbar(p, b, karte, kopf);
    return karte;
  }

  // Moving a block by its head; positions are stored as whole numbers.
  function ziehbar(p, b, karte, griff) {
    griff.addEventListener('pointerdown', e => {
      if (e.button !== 0 || e.target.closest('button')) return;
      const start = { x: e.clientX, y: e.clientY, bx: b.x || 0, by: b.y || 0 };
      let bewegt = false;
      griff.setPointerCapture(e.pointerId);
      const weiter = m => {
        const x = Math.max(0, Math.round(start.bx + m.clientX - start.x));
        const y = Math.max(0, Math.round(start.by + m.clientY - start.y));
        if (x === b.x && y === b.y) return;
        bewegt = true;
        b.x = x;
        b.y = y;
        karte.style.left = x + 'px';
        karte.style.top = y + 'px';
        kabelZeichnen(p);
      };
      const ende = () => {
        griff.removeEventListener('pointermove', weiter);
        griff.removeEventListener('pointerup', ende);
        if (bewegt) markieren(p);
      };
      griff.addEventListener('pointermove', weiter);
      griff.addEventListener('pointerup', ende);
    });
  }

  function kabelZeichnen(p) {
    kabelBild.replaceChildren();
    const f = befundVon(p.id);
    const rueck = liste(f.rueckfuehrungen);
    const basis = flaeche.getBoundingClientRect();
    const ort = (sel, rechts) => {
      const e = flaeche.querySelector(sel);
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return { x: (rechts ? r.right : r.left) - basis.left + flaeche.scrollLeft,
               y: r.top + r.height / 2 - basis.top + flaeche.scrollTop };
    };
    for (const k of liste(p.kabel)) {
      const von = ort(`[data-baustein="${CSS.escape(k.von)}"] [data-aus="${CSS.escape(k.vonAus || '')}"]`, true);
      const nach = ort(`[data-baustein="${CSS.escape(k.nach)}"] [data-ein="${CSS.escape(k.nachEin || '')}"]`, false);
      if (!von || !nach) continue;
      const dx = Math.max(30, Math.abs(nach.x - von.x) / 2);
      const pfad = document.createElementNS('http://www.w3.org/2000/svg', 'path');
      pfad.setAttribute('d', `M${von.x},${von.y} C${von.x + dx},${von.y} ${nach.x - dx},${nach.y} ${nach.x},${nach.y}`);
      pfad.dataset.von = k.von;
      pfad.dataset.vonAus = k.vonAus || '';
      pfad.dataset.nach = k.nach;
      pfad.dataset.nachEin = k.nachEin || '';
      const istRueck = rueck.some(r => r.von === k.von && (r.vonAus || '') === (k.vonAus || '') &&
                                       r.nach === k.nach && (r.nachEin || '') === (k.nachEin || ''));
      if (istRueck) pfad.classList.add('rueckfuehrung');
      kabelBild.append(pfad);
    }
  }

  function editorZeichnen() {
    planKopfZeichnen();
    paletteZeichnen();
    const p = plan();
    flaeche.replaceChildren(kabelBild);
    if (p) {
      const f = befundVon(p.id);
      for (const b of liste(p.bausteine)) flaeche.append(bausteinKarte(p, b, f));
      if (!liste(p.bausteine).some(b => b.id === baustein)) baustein = '';
      kabelZeichnen(p);
    }
    inspektorZeichnen();
    liveZeichnen();
  }

  // ---- The inspector: object, settings, wires, bindings ----
  function wahlFeld(wert, optionen, { leer, disabled, beiWahl, name }) {
    const s = el('select', { disabled, dataset: { feld: name }, on: { change: e => beiWahl(e.target.value) } });
    if (leer !== undefined) s.append(el('option', { value: '' }, leer));
    // An entry holds no picture: a sign of the name (🚉 for a station) is written as its word.
    for (const o of optionen) s.append(el('option', { value: o.wert }, zeichenWort(o.name)));
    s.value = wert;
    // A stored value the list no longer offers stays visible as it is.
    if (s.value !== wert && wert) {
      s.append(el('option', { value: wert }, wert));
      s.value = wert;
    }
    return s;
  }

  const objektOptionen = art => liste(objekte[art]).map(o => ({ wert: o.id, name: o.name || o.id }));

  function feldSichtbar(feld, b, f) {
    const w = b.werte || {};
    const a = artVon(b.art) || {};
    const wertVon = key => (w[key] !== undefined ? w[key] : (liste(a.werte).find(x => x.schluessel === key) || {}).vorgabe || '');
    for (const [key, erlaubt] of Object.entries(objekt(feld.nurWenn)))
      if (!liste(erlaubt).includes(wertVon(key))) return false;
    if (feld.nurWennGebraucht) {
      const gebraucht = objekt(f.braucht)[b.id] === feld.schluessel;
      if (!gebraucht && !(w[feld.schluessel] || '').trim()) return false;
    }
    return true;
  }

  function auswahlOptionen(feld, b) {
    const w = b.werte || {};
    if (feld.auswahlVomObjekt && b.objekt) {
      const o = Object.values(objekte).flatMap(liste).find(x => x && x.id === b.objekt);
      if (o && liste(o.lagen).length) return uebersetzt(o.lagen);
    }
    if (feld.auswahlArt)
      return liste(objekte[feld.auswahlArt]).filter(o => !o.zu || o.zu === b.objekt)
        .map(o => ({ wert: o.id, name: o.name || o.id }));
    if (feld.auswahlVonWert) {
      const von = w[feld.auswahlVonWert];
      const a = artVon(b.art) || {};
      const quelle = liste(a.werte).find(x => x.schluessel === feld.auswahlVonWert) || {};
      const o = liste(objekte[quelle.auswahlArt || quelle.objektArt]).find(x => x && x.id === von);
      if (o && liste(o.lagen).length) return uebersetzt(o.lagen);
    }
    return uebersetzt(liste(feld.auswahl));
  }

  // The catalogue's choices and a piece's positions are words of the program, not the user's.
  const uebersetzt = optionen => liste(optionen).map(o => ({ ...o, name: serverText(o.name) }));

  function feldZeichnen(p, b, feld, darf) {
    const w = b.werte || {};
    const wert = w[feld.schluessel] !== undefined ? w[feld.schluessel] : '';
    const setzen = v => wertSetzen(p, b, feld.schluessel, v);
    let eingabe;
    switch (feld.typ) {
      case 'auswahl':
        eingabe = wahlFeld(wert || feld.vorgabe || '', auswahlOptionen(feld, b),
                           { leer: feld.auswahlLeerName ? serverText(feld.auswahlLeerName) : undefined, disabled: !darf,
                             beiWahl: setzen, name: feld.schluessel });
        break;
      case 'objekt':
        eingabe = wahlFeld(wert, objektOptionen(feld.objektArt),
                           { leer: feld.auswahlLeerName ? serverText(feld.auswahlLeerName) : t('— nichts gewählt —'),
                             disabled: !darf, beiWahl: setzen, name: feld.schluessel });
        break;
      case 'objektliste': {
        const gewaehlt_ = new Set(wert.split(',').map(x => x.trim()).filter(Boolean));
        eingabe = el('div', { class: 'auto-liste', dataset: { feld: feld.schluessel } },
          objektOptionen(feld.objektArt).map(o => el('label', {},
            el('input', { type: 'checkbox', value: o.wert, checked: gewaehlt_.has(o.wert), disabled: !darf,
                          on: { change: e => {
                            if (e.target.checked) gewaehlt_.add(o.wert); else gewaehlt_.delete(o.wert);
                            setzen([...gewaehlt_].join(','));
                          } } }), ' ', zeichenText(o.name))));
        if (!objektOptionen(feld.objektArt).length && feld.auswahlLeerName) eingabe.append(serverText(feld.auswahlLeerName));
        break;
      }
      case 'dauer':
      case 'stufe': {
        const stufen = leiter(feld);
        const jetzt = Number(wert || feld.vorgabe || stufen[0]);
        let i = stufen.findIndex(s => s >= jetzt);
        if (i < 0) i = stufen.length - 1;
        const zeige = el('output', {}, feld.typ === 'dauer' ? dauerText(stufen[i]) : String(stufen[i]));
        const regler = el('input', { type: 'range', min: 0, max: stufen.length - 1, step: 1, value: i, disabled: !darf,
                                     dataset: { feld: feld.schluessel },
                                     on: { input: e => { zeige.textContent = feld.typ === 'dauer' ? dauerText(stufen[e.target.value]) : String(stufen[e.target.value]); },
                                           change: e => setzen(String(stufen[Number(e.target.value)])) } });
        eingabe = el('span', { class: 'auto-regler' }, regler, zeige);
        break;
      }
      case 'janein': {
        const an = ['1', 'ja', 'true'].includes((wert || feld.vorgabe || '').toLowerCase());
        eingabe = el('input', { type: 'checkbox', checked: an, disabled: !darf, dataset: { feld: feld.schluessel },
                                on: { change: e => setzen(e.target.checked ? 'ja' : 'nein') } });
        break;
      }
      case 'zahl':
        if (feld.schluessel === 'kmh') {
          eingabe = tempoEingabe(feld, wert, darf, setzen);
          break;
        }
        eingabe = el('input', { type: 'number', value: wert, placeholder: feld.vorgabe || '', disabled: !darf,
                                min: feld.min || undefined, max: feld.max || undefined, dataset: { feld: feld.schluessel },
                                on: { change: e => setzen(e.target.value.trim()) } });
        break;
      default:
        eingabe = el('input', { type: 'text', value: wert, placeholder: feld.vorgabe || '', disabled: !darf,
                                dataset: { feld: feld.schluessel }, on: { change: e => setzen(e.target.value.trim()) } });
    }
    const name = feld.schluessel === 'kmh' ? serverText(feld.name).replace('km/h', tempoEinheit(mph)) : serverText(feld.name);
    return el('label', { class: 'auto-feld', dataset: { schluessel: feld.schluessel } },
              el('span', { class: 'auto-feldname' }, name), eingabe,
              feld.hinweis ? el('small', { class: 'auto-hinweis' }, serverText(feld.hinweis)) : null);
  }

  // A block's own speed, kept in km/h, typed in the layout's unit and bounded by the highest speed
  // of automatic operation; a value above it is refused in words, not stored.
  function tempoEingabe(feld, wert, darf, setzen) {
    const maxKmh = Math.min(Number(feld.max) || Infinity, automatikMax(u.staat()));
    const max = tempoGrenze(maxKmh, mph);
    const jetzt = Number(wert);
    const platz = Number(feld.vorgabe);
    const hinweis = el('small', { class: 'auto-hinweis', role: 'status', dataset: { feld: 'kmh-meldung' } });
    hinweis.hidden = true;
    const eingabe = el('input', {
      type: 'number', value: wert !== '' && Number.isFinite(jetzt) ? String(tempoAnzeige(jetzt, mph)) : '',
      placeholder: feld.vorgabe && Number.isFinite(platz) ? String(tempoAnzeige(platz, mph)) : '',
      disabled: !darf, min: 1, max, step: mph ? '0.1' : '1', dataset: { feld: feld.schluessel },
      on: { change: e => {
        const roh = e.target.value.trim().replace(',', '.');
        const x = Number(roh);
        if (roh !== '' && (!Number.isFinite(x) || x < 1 || x > max)) {
          hinweis.textContent = t('Erlaubt sind 1 bis {max} {einheit}.',
                                  { max: max.toLocaleString(sprache() === 'en' ? 'en-GB' : 'de-DE'), einheit: tempoEinheit(mph) });
          hinweis.hidden = false;
          return;
        }
        hinweis.hidden = true;
        setzen(roh === '' ? '' : String(mph ? tempoKmh(x, true) : Math.round(x)));
      } } });
    return el('span', { class: 'auto-tempo' }, eingabe, hinweis);
  }

  function zeitplanWidget(p, b, darf) {
    const w = b.werte || {};
    const setzen = (key, v) => wertSetzen(p, b, key, v);
    const tage = new Set((w.tage !== undefined ? w.tage : '0,1,2,3,4,5,6').split(',').map(x => x.trim()).filter(Boolean));
    const zufall = ['1', 'ja', 'true'].includes((w.zufall || '').toLowerCase());
    return el('fieldset', { class: 'auto-zeitplan', dataset: { widget: 'zeitplan' } },
      el('label', {}, t('von'), ' ', el('input', { type: 'time', value: w.von || '', disabled: !darf, dataset: { feld: 'von' },
                                                  on: { change: e => setzen('von', e.target.value) } })),
      el('label', {}, t('bis'), ' ', el('input', { type: 'time', value: w.bis || '', disabled: !darf, dataset: { feld: 'bis' },
                                                  on: { change: e => setzen('bis', e.target.value) } })),
      el('label', {}, t('alle … Minuten'), ' ', el('input', { type: 'number', min: 1, value: w.alle || '', disabled: !darf,
                                                             dataset: { feld: 'alle' },
                                                             on: { change: e => setzen('alle', e.target.value.trim()) } })),
      el('div', { class: 'auto-tage', dataset: { feld: 'tage' } }, TAGE.map((name, i) => el('label', {},
        el('input', { type: 'checkbox', value: String(i), checked: tage.has(String(i)), disabled: !darf,
                      on: { change: e => {
                        if (e.target.checked) tage.add(String(i)); else tage.delete(String(i));
                        setzen('tage', [...tage].map(Number).sort((x, y) => x - y).join(','));
                      } } }), t(name)))),
      el('label', {}, el('input', { type: 'checkbox', checked: zufall, disabled: !darf, dataset: { feld: 'zufall' },
                                    on: { change: e => setzen('zufall', e.target.checked ? 'ja' : 'nein') } }), ' ', t('Zufall')));
  }

  function blockbandWidget(p, b, a, darf) {
    const bild = objekt(bloecke[b.objekt]);
    const nachbarn = l => liste(l).map(o => o.name || o.id).join(', ') || '—';
    const band = el('fieldset', { class: 'auto-blockband', dataset: { widget: 'blockband' } },
      el('div', { class: 'auto-band' },
         el('span', { class: 'ende0' }, t('Ende 0'), ': ', nachbarn(bild.ende0)),
         el('span', { class: 'laenge' }, b.objekt ? t('Länge {cm} cm', { cm: bild.laenge || 0 }) : '—'),
         el('span', { class: 'ende1' }, t('Ende 1'), ': ', nachbarn(bild.ende1))));
    const felder = new Set(liste(a.werte).map(w => w.schluessel));
    for (const key of WIDGET_FELDER.blockband) {
      if (!felder.has(key)) continue;
      band.append(el('label', {}, t(key === 'von' ? 'Band von (cm)' : 'Band bis (cm)'), ' ',
        el('input', { type: 'number', min: 0, max: bild.laenge || undefined, value: (b.werte || {})[key] || '',
                      disabled: !darf, dataset: { feld: key },
                      on: { change: e => wertSetzen(p, b, key, e.target.value.trim()) } })));
    }
    return band;
  }

  function kabelFeld(p, b, a, name, darf) {
    const kabel = liste(p.kabel).filter(k => k.nach === b.id && (k.nachEin || '') === name);
    const frei = liste(a.einFrei).includes(name);
    const label = portName(p, a, name, 'ein') || t('Eingang');
    const wurzel_ = el('div', { class: 'auto-eingang', dataset: { ein: name } },
      el('span', { class: 'auto-feldname' }, frei ? t('{name} — darf leer bleiben', { name: label }) : label));
    const quelle = k => {
      const von = liste(p.bausteine).find(x => x.id === k.von);
      const va = von ? artVon(von.art) || {} : {};
      const aus = von ? portName(p, va, k.vonAus || '', 'aus') : '';
      return (von ? beschriftung(von) : k.von) + (aus ? ' · ' + aus : '');
    };
    for (const k of kabel) {
      wurzel_.append(el('span', { class: 'auto-kabelzeile' }, quelle(k),
        darf ? el('button', { type: 'button', title: t('Kabel entfernen'), dataset: { weg: k.von + '|' + (k.vonAus || '') },
                              on: { click: () => { p.kabel = liste(p.kabel).filter(x => x !== k); markieren(p); editorZeichnen(); } } }, '✕') : null));
    }
    // A second wire into a single input needs a kind that takes several.
    if (darf && (kabel.length === 0 || a.mehrfachEin)) {
      const optionen = [];
      for (const von of liste(p.bausteine)) {
        if (von.id === b.id) continue;
        for (const aus of ausgaenge(artVon(von.art) || {})) {
          if (kabel.some(k => k.von === von.id && (k.vonAus || '') === aus)) continue;
          const an = portName(p, artVon(von.art) || {}, aus, 'aus');
          optionen.push({ wert: von.id + '|' + aus, name: beschriftung(von) + (an ? ' · ' + an : '') });
        }
      }
      wurzel_.append(wahlFeld('', optionen, { leer: t('Kabel von …'), name: 'kabel:' + name, beiWahl: v => {
        if (!v) return;
        const [von, ...rest] = v.split('|');
        const k = { von, nach: b.id };
        const vonAus = rest.join('|');
        if (vonAus) k.vonAus = vonAus;
        if (name) k.nachEin = name;
        p.kabel = [...liste(p.kabel), k];
        markieren(p);
        editorZeichnen();
      } }));
    }
    return wurzel_;
  }

  // Which saved plans and blocks use the object: the list held, then the server's answer for it.
  function bindungenFeld(b) {
    const kasten = el('div', { class: 'auto-bindungen', id: 'auto-bindungen' });
    const fuellen = l => kasten.replaceChildren(el('strong', {}, t('Verwendet in')),
      l.length ? el('ul', {}, l.map(x => el('li', {}, [x.planName, x.bausteinName, x.feldName].filter(Boolean).join(' · '))))
               : el('p', { class: 'auto-leer' }, t('Nirgends verwendet.')));
    const objektId = b.objekt;
    fuellen(bindungen.filter(x => x && typeof x.objekt === 'string' && x.objekt.toLowerCase() === objektId.toLowerCase()));
    anfragen('/api/ablauf/bindungen?objekt=' + encodeURIComponent(objektId)).then(r => {
      if (r.ok && r.daten && kasten.isConnected && b.objekt === objektId) fuellen(liste(r.daten.bindungen));
    });
    return kasten;
  }

  function inspektorZeichnen() {
    inspektor.replaceChildren();
    const p = plan();
    const b = p && liste(p.bausteine).find(x => x.id === baustein);
    if (!b) return;
    const a = artVon(b.art) || {};
    const f = befundVon(p.id);
    const darf = darfBearbeiten();
    inspektor.dataset.baustein = b.id;
    inspektor.append(el('h3', {}, serverText(a.name || b.art)),
      a.was ? el('p', { class: 'auto-was' }, serverText(a.was)) : null,
      el('label', { class: 'auto-feld' }, el('span', { class: 'auto-feldname' }, t('Name')),
         el('input', { type: 'text', value: b.name || '', placeholder: serverText(a.name || ''), disabled: !darf,
                       dataset: { feld: 'name' },
                       on: { change: e => { const v = e.target.value; if (v.trim()) b.name = v; else delete b.name; markieren(p); editorZeichnen(); } } })));
    const ersetzt = new Set(a.widget ? WIDGET_FELDER[a.widget] || [] : []);
    const felder = liste(a.werte).filter(w => !ersetzt.has(w.schluessel) && feldSichtbar(w, b, f));
    for (const w of felder.filter(x => x.vorObjekt)) inspektor.append(feldZeichnen(p, b, w, darf));
    if (a.objektArt) {
      inspektor.append(el('label', { class: 'auto-feld', dataset: { schluessel: 'objekt' } },
        el('span', { class: 'auto-feldname' }, serverText(a.objektName || '') || t('Objekt')),
        wahlFeld(b.objekt || '', objektOptionen(a.objektArt), {
          leer: a.objektLeerName ? serverText(a.objektLeerName) : t('— nichts gewählt —'), disabled: !darf, name: 'objekt',
          beiWahl: v => { if (v) b.objekt = v; else delete b.objekt; markieren(p); editorZeichnen(); } })));
    }
    if (a.brauchtDetail) {
      inspektor.append(el('label', { class: 'auto-feld', dataset: { schluessel: 'detail' } },
        el('span', { class: 'auto-feldname' }, serverText(a.detailName || '')),
        wahlFeld(b.detail || '', objektOptionen(a.detailArt), {
          leer: t('— nichts gewählt —'), disabled: !darf, name: 'detail',
          beiWahl: v => { if (v) b.detail = v; else delete b.detail; markieren(p); editorZeichnen(); } })));
    }
    if (a.widget === 'zeitplan') inspektor.append(zeitplanWidget(p, b, darf));
    if (a.widget === 'blockband') inspektor.append(blockbandWidget(p, b, a, darf));
    for (const w of felder.filter(x => !x.vorObjekt)) inspektor.append(feldZeichnen(p, b, w, darf));
    const ein = eingaenge(a);
    if (ein.length) inspektor.append(el('div', { class: 'auto-eingaenge' }, el('strong', {}, t('Eingänge')),
                                        ein.map(name => kabelFeld(p, b, a, name, darf))));
    if (b.objekt) inspektor.append(bindungenFeld(b));
    if (darf)
      inspektor.append(el('button', { type: 'button', id: 'auto-baustein-weg', on: { click: () => {
        p.bausteine = liste(p.bausteine).filter(x => x !== b);
        p.kabel = liste(p.kabel).filter(k => k.von !== b.id && k.nach !== b.id);
        baustein = '';
        markieren(p);
        editorZeichnen();
      } } }, t('Baustein löschen')));
  }

  // ---- Live values and trace ----
  function liveZeichnen() {
    const p = plan();
    const an = objekt(p ? werte[p.id] : null);
    for (const k of flaeche.querySelectorAll('.auto-baustein')) {
      const id = k.dataset.baustein;
      k.classList.toggle('an', an[id] === true);
      for (const o of k.querySelectorAll('[data-aus]')) {
        const name = o.dataset.aus;
        o.classList.toggle('an', an[id + '|' + name] === true || (name === '' && an[id] === true));
      }
      const taste = k.querySelector('.auto-taste');
      if (taste) taste.setAttribute('aria-pressed', String(an[id] === true || schalter[id] === true));
    }
    spurListe.replaceChildren();
    if (!spur.length) spurListe.append(el('li', { class: 'auto-leer' }, t('Noch keine Aktionen.')));
    for (const z of spur.slice(-SPUR_ZEILEN)) {
      spurListe.append(el('li', { class: z.an ? 'an' : '' },
        el('span', { class: 'zeit' }, z.zeit || ''), ' ',
        el('span', { class: 'objekt' }, zeichenText(objektName(z.objekt))), ' ',
        el('span', { class: 'satz' }, satzText(z.detail)), ' ',
        el('span', { class: 'herkunft' }, [z.plan, z.baustein].filter(Boolean).join(' · '))));
    }
  }

  // ---- Bausteine and Einstellungen ----
  function bausteineZeichnen() {
    const ports = (l, namen, leer) => (l.length === 1 && l[0] === '' ? t(leer)
      : l.map(n => serverText(objekt(namen)[n] || n)).join(', ')) || t('keine');
    seiteBausteine.replaceChildren(el('table', { class: 'auto-katalog', id: 'auto-katalog' },
      el('thead', {}, el('tr', {}, [t('Name'), t('Rolle'), t('Was'), t('Eingänge'), t('Ausgänge'), t('Einstellungen')]
        .map(x => el('th', {}, x)))),
      el('tbody', {}, arten.map(a => el('tr', { dataset: { art: a.art } },
        el('td', { class: 'name' }, serverText(a.name)),
        el('td', {}, t((ROLLEN.find(([r]) => r === a.rolle) || [0, a.rolle])[1])),
        el('td', { class: 'was' }, serverText(a.was)),
        el('td', {}, ports(eingaenge(a), a.einNamen, 'ein Eingang')),
        el('td', {}, ports(ausgaenge(a), a.ausNamen, 'ein Ausgang')),
        el('td', {}, el('ul', {}, liste(a.werte).map(w => el('li', {}, serverText(w.name),
          w.hinweis ? el('small', { class: 'auto-hinweis' }, ' — ', serverText(w.hinweis)) : null)))))))));
  }

  function einstellungenZeichnen() {
    seiteEinstellungen.replaceChildren(
      el('h3', {}, t('Tempostufen')),
      el('ul', { id: 'auto-tempi' }, liste(objekte.tempo).map(o => el('li', { dataset: { tempo: o.id } }, o.name || o.id))),
      el('p', {}, el('a', { href: '/?tab=system&system=gleisbild', id: 'auto-gleisbild' },
                     t('Die Tempostufen werden unter System → Gleisbild eingestellt.'))),
      el('h3', {}, t('Rechner')),
      el('dl', { id: 'auto-rechner' }, [['netze', 'Netze'], ['takte', 'Takte'], ['gerechnet', 'gerechnet']].map(([k, name]) =>
        [el('dt', {}, t(name)), el('dd', { dataset: { wert: k } }, String(rechner[k] ?? 0))])));
  }

  function logikZeichnen() {
    if (logikTab === 'ablaeufe') ablaeufeZeichnen();
    if (logikTab === 'bausteine') bausteineZeichnen();
    if (logikTab === 'einstellungen') einstellungenZeichnen();
  }

  // ---- Fahrplan ----
  function fahrplanAnsetzen() {
    if (!sichtbar || tab !== 'fahrplan' || fahrplanTimer || document.visibilityState === 'hidden') return;
    const warten = Math.max(0, fahrplanZuletzt + FAHRPLAN_ABSTAND_MS - Date.now());
    fahrplanTimer = setTimeout(() => {
      fahrplanTimer = 0;
      fahrplanLaden();
    }, warten);
  }

  async function fahrplanLaden() {
    fahrplanZuletzt = Date.now();
    const [r] = await Promise.all([anfragen('/api/fahrplan'), objekteEtag ? null : katalogLaden()]);
    if (r.ok && r.daten) fahrplan = r.daten;
    fahrplanZeichnen();
    // The next departure moves with the clock; while the tab is visible the rows stay fresh.
    fahrplanAnsetzen();
  }

  function fahrplanZeichnen() {
    const d = objekt(fahrplan);
    const tage = l => liste(l).map(i => t(TAGE[i] || String(i))).join(' ');
    const naechste = z => {
      if (!z.naechste) return '—';
      if (!z.naechsteTage) return z.naechste;
      return `${z.naechste} (${z.naechsteTage === 1 ? t('morgen') : t('in {n} Tagen', { n: z.naechsteTage })})`;
    };
    // A clock striking every minute has 1440 departures: the cell shows the first ones.
    const abfahrten = l => (liste(l).length > ABFAHRTEN_GEZEIGT
      ? liste(l).slice(0, ABFAHRTEN_GEZEIGT).join(', ') + ', …' : liste(l).join(', '));
    const zeilen = liste(d.zeilen);
    seiteFahrplan.replaceChildren(
      el('p', { class: 'auto-uhren', id: 'auto-uhren' },
         el('span', { dataset: { uhr: 'system' } }, t('Systemzeit {zeit}', { zeit: d.systemzeit || '—' })), ' · ',
         el('span', { dataset: { uhr: 'modell' } }, d.modellzeit ? t('Modellzeit {zeit}', { zeit: d.modellzeit }) : t('keine Modellzeit'))),
      el('table', { class: 'auto-fahrplan', id: 'auto-fahrplan' },
        el('thead', {}, el('tr', {}, ['Zug', 'Ziel', 'Über', 'Uhr', 'Regel', 'Abfahrten', 'Tage', 'Nächste', 'Status']
          .map(x => el('th', {}, t(x))))),
        el('tbody', {}, zeilen.map(z => el('tr', { dataset: { zeile: z.id || '', status: z.status || '' },
                                                   class: z.nurLetzte ? 'nur-letzte' : '' },
          el('td', { class: 'zug' }, objektName(z.zug)),
          // A target the project does not have is named as missing, not by its raw id.
          z.zielFehlt ? el('td', { class: 'ziel fehlt', title: z.ziel || '' }, t('(gibt es nicht mehr)'))
            : el('td', { class: 'ziel' }, zeichenText(objektName(z.ziel))),
          el('td', { class: 'ueber' }, liste(z.ueber).map(objektName).join(', ')),
          el('td', { class: 'uhr' }, t(z.uhrart === 'system' ? 'Systemzeit' : 'Modellzeit')),
          el('td', { class: 'regel' }, satzText(z.regel || '')),
          el('td', { class: 'abfahrten', title: liste(z.abfahrten).join(', ') }, z.zufall ? t('zufällig') : abfahrten(z.abfahrten)),
          el('td', { class: 'tage' }, tage(z.tage)),
          el('td', { class: 'naechste' }, naechste(z)),
          el('td', { class: 'status' }, el('span', { class: 'auto-status' },
             Object.hasOwn(FAHRPLAN_STATUS, z.status || '') ? t(FAHRPLAN_STATUS[z.status]) : serverText(z.status || '')),
             z.nurLetzte ? el('span', { class: 'auto-marke' }, t('letzte Fahrt')) : null,
             z.grund ? el('div', { class: 'grund' }, satzText(z.grund)) : null))))),
      // replaceChildren writes null as the word "null": an absent part is an empty text.
      zeilen.length ? '' : el('p', { class: 'auto-leer' }, t('Kein Eintrag im Fahrplan.')),
      darfBearbeiten() ? el('div', { class: 'knoepfe' }, el('button', { type: 'button', id: 'auto-fahrplan-neu',
        on: { click: () => fahrplanEintragNeu() } }, t('Fahrplan-Eintrag hinzufügen'))) : '');
  }

  // A browser tab in the background asks nothing; back in front it catches up.
  document.addEventListener('visibilitychange', fahrplanAnsetzen);

  // ---- Showing the view ----
  function zeigen() {
    sichtbar = true;
    abonnieren();
    reiterZeichnen();
    if (tab === 'fahrplan') {
      fahrplanZeichnen();
      fahrplanLaden();
    } else {
      logikZeichnen();
      logikLaden();
    }
  }

  return {
    zeigen,
    verbergen() {
      sichtbar = false;
      clearTimeout(fahrplanTimer);
      fahrplanTimer = 0;
    },
    // Every heartbeat brings the session; only a change of the rights redraws the editor, which
    // would otherwise lose the field being typed in and the button being held.
    rechte() {
      const jetzt = `${darfBearbeiten()}|${darfBedienen()}`;
      if (jetzt === rechteStand) return;
      rechteStand = jetzt;
      if (sichtbar && tab === 'logik' && logikTab === 'ablaeufe') ablaeufeZeichnen();
    },
  };
}
