// The track page: draws the track plan and, with the right to edit, edits it — palette,
// toolbar, inspector, saving with revisions and merges. It opens no event stream: the shell
// tells it of new revisions, the session's rights and the program's end by "dravo:" messages.
//
// Every text of the plan (names, labels, conflict reasons) goes in as a text node.

import * as geo from './geometrie.js';
import { lampenFuer, signalKatalog, signalSchirm } from './signale.js';
import { inspektorFelder } from './inspektor.js';
import { betriebAnlegen } from './betrieb.js';
import { kabelTeil, modulName } from './kabel.js';
import { sondenTeil } from './sonden.js';
import { inMph } from '../tempo.js';
import { boosterTafeln } from './boostertafel.js';
import { logoTeil } from './logos.js';
import { aussehenAnwenden } from '../aussehen.js';
import { el } from '../dialog.js';
import { spracheStarten, t, woerterbuchErgaenzen } from '../sprache.js';
import { zentralenNamen } from '../zentralen.js';

woerterbuchErgaenzen({
  'Gleise & Bögen': 'Straights & curves', 'Gerade': 'Straight', 'Kurve': 'Curve', 'Flexgleis': 'Flex track',
  'Kurve rechts': 'Right curve', 'Kurve links': 'Left curve', 'Ausgleichsgerade': 'Compensation straight',
  'Mit anderem Ende anlegen': 'Attach by another end',
  'Weichen': 'Turnouts', 'Weiche links': 'Left turnout', 'Weiche rechts': 'Right turnout',
  'Bogenweiche links': 'Curved turnout left', 'Bogenweiche rechts': 'Curved turnout right',
  'Dreiwegweiche': 'Three-way turnout', 'Y-Weiche': 'Y turnout',
  'Kreuzungen & Zubehör': 'Crossings & accessories', 'Kreuzung': 'Crossing', 'DKW': 'Double slip',
  'EKW': 'Single slip', 'Prellbock': 'Buffer stop', 'Übergabepunkt': 'Handover point',
  'Entkupplungsgleis': 'Uncoupler', 'Drehscheibe': 'Turntable', 'Segmentdrehscheibe': 'Sector table',
  'Schiebebühne': 'Transfer table', 'Bahnübergang': 'Level crossing',
  'Blöcke & Trenner': 'Blocks & separators', 'Booster-Kachel': 'Booster tile', 'Block': 'Block', 'Trennstelle': 'Separator', 'Busmodul': 'Bus module',
  'Gebäude': 'Buildings', 'Automatikobjekte': 'Automation objects', 'Beschriftungen': 'Labels', 'Beschriftung': 'Label',
  'Planungsblöcke': 'Planning blocks', 'Planungsblock': 'Planning block', 'Signale': 'Signals', 'Signal': 'Signal',
  'Rückgängig': 'Undo', 'Wiederholen': 'Redo', 'Anderes Ende': 'Other end', 'Hier weiterbauen': 'Continue here', 'Drehen': 'Rotate', 'Parallelgleis': 'Parallel track',
  'Gleisabstand': 'Track spacing', 'Gleiswechsel': 'Crossover', 'Anlagenteil': 'Layout part',
  'In Anlagenteil verschieben': 'Move to layout part', 'Löschen': 'Delete', 'Nur dieses Objekt': 'Only this object',
  'Mit Blöcken, Trennstellen und Signalen darauf': 'With the blocks, separators and signals on it',
  'Speichern': 'Save', 'Kennung': 'Id', 'Art': 'Kind', 'Name': 'Name', 'Drehung': 'Rotation', 'Lage': 'Position',
  'Teilung': 'Division', 'Abgänge': 'Exits', 'Länge (cm)': 'Length (cm)', 'Gemessene Länge (cm)': 'Measured length (cm)',
  'aus der Zeichnung': 'from the drawing', 'Modulnummer': 'Module number',
  'Typ': 'Type', 'S88-Bus': 'S88 bus', 'S88-Startadresse': 'S88 start address', 'Darstellung': 'Look',
  'gezeichnet': 'drawn', 'Foto': 'photo', 'Signaltyp': 'Signal type', 'Begriff': 'Aspect', 'Text': 'Text',
  'Straßenbreite': 'Road width', 'Bremsweg (cm)': 'Braking distance (cm)',
  'Nr.': 'No.', 'Gespeichert.': 'Saved.',
  'Gespeichert und mit einem anderen Stand zusammengeführt.': 'Saved and merged with another version.',
  'Der Gleisplan wurde nicht gespeichert.': 'The track plan was not saved.',
  'Eigene Änderungen behalten': 'Keep my changes',
  'Der Gleisplan konnte nicht geladen werden ({status}).': 'The track plan could not be loaded ({status}).',
  'Speichern fehlgeschlagen ({status}).': 'Saving failed ({status}).',
});

woerterbuchErgaenzen({
  'Aktuellen Plan übernehmen (eigene Änderungen verwerfen)': 'Take the current plan (discard my changes)',
  'Der aktuelle Gleisplan wurde übernommen; die eigenen Änderungen sind verworfen.':
    'The current track plan was taken over; my changes are discarded.',
  'Die eigenen Änderungen liegen jetzt über dem aktuellen Gleisplan und sind noch nicht gespeichert.':
    'My changes now lie over the current track plan and are not saved yet.',
  'Eine andere Anlage wurde geöffnet. Die ungespeicherten Änderungen gehören zum Gleisplan davor.':
    'Another layout was opened. The unsaved changes belong to the track plan before.',
});

const SVG = 'http://www.w3.org/2000/svg';
const RAD = Math.PI / 180;
const SAMMLUNGEN = ['insts', 'blocks', 'separators', 'signals', 'modules', 'cables', 'tunnels'];
const UNDO_HOECHSTENS = 100;
const FORMEN_HOECHSTENS = 2000;  // kinds with distinct options whose shapes are kept

// Module kinds of the bus.
export const MODULARTEN = ['kanto8', 'kanto8p', 'rilva16', 'nolva_ac', 'nolva_dc', 'sekta16fl',
  'sekta32fl50', 'nolva_acp', 'pv_nolva2fs', 'pv_lumra4', 'pv_sekta2fsm', 'pv_lumraws28',
  'pv_board', 'booster', 'boostermaxi', 'boostermaxip', 'tachrin'];

const PALETTE = [
  ['Gleise & Bögen', [['straight', 'Gerade'], ['curve', 'Kurve rechts'], ['curve_left', 'Kurve links'],
    ['ausgleich', 'Ausgleichsgerade'], ['flex', 'Flexgleis']]],
  ['Weichen', [['turnout_left', 'Weiche links'], ['turnout_right', 'Weiche rechts'],
    ['bogen_left', 'Bogenweiche links'], ['bogen_right', 'Bogenweiche rechts'],
    ['dreiweg', 'Dreiwegweiche'], ['y', 'Y-Weiche']]],
  ['Kreuzungen & Zubehör', [['crossing', 'Kreuzung'], ['dkw', 'DKW'], ['ekw', 'EKW'],
    ['buffer', 'Prellbock'], ['uebergabe', 'Übergabepunkt'], ['uncoupler', 'Entkupplungsgleis'],
    ['turntable', 'Drehscheibe'], ['segmentscheibe', 'Segmentdrehscheibe'],
    ['schiebebuehne', 'Schiebebühne'], ['bue', 'Bahnübergang']]],
  ['Blöcke & Trenner', [['block', 'Block'], ['separator', 'Trennstelle'], ['modul', 'Busmodul']]],
  ['Verkabelung', [['kabel', 'Kabel ziehen'], ['booster', 'Booster-Kachel']]],
  ['Gebäude', [['haus', 'Gebäude'], ['logo', 'Logo']]],
  ['Automatikobjekte', [['taster', 'Taster']]],
  ['Beschriftungen', [['label', 'Beschriftung']]],
  ['Planungsblöcke', [['planung', 'Planungsblock']]],
  ['Signale', [['signal', 'Signal']]],
];

const $ = sel => document.querySelector(sel);
const svg = (tag, attr = {}, ...kinder) => {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attr)) if (v !== undefined && v !== null) e.setAttribute(k, String(v));
  for (const k of kinder) e.append(k);
  return e;
};

const suche = new URLSearchParams(location.search);
const modus = suche.get('mode') === 'operate' ? 'operate' : 'edit';
const anlagenteil = suche.get('anlagenteil') || '';

const zustand = {
  plan: null,   // the trackPlan object of the last answer
  revision: 0,  // the revision the edits are based on
  etag: '',
  geaendert: false,   // unsaved edits
  fremdeRevision: 0,  // a newer revision announced while edits were pending
  darfEdit: false,
  rueck: [],
  angelegt: null,      // the piece just placed from the palette: { id, stelle, port } (mitAnderemEnde)
  vor: [],        // undo and redo: model snapshots
  auswahl: null,  // { sammlung, id }
  ende: null,     // the open end of the selected piece where the next piece goes: { id, port }
  katalog: [],
  ansicht: {x: 0, y: 0, z: 1},
  eingepasst: true,    // the view shows the whole plan and follows the window's size
  konflikt: null,      // the refused save's answer
  basis: '{}',         // the model as loaded, under the own edits
  schnittstellen: [],  // the project's interfaces: { id, name, host, deviceId }
  fahrzeuge: [],       // the project's trains and locomotives for vehicle rules: { key, name }
  gattungen: [],       // the project's train categories: { key, name }
  zentralen:
      {etag: '', eintraege: null},  // the feedback station of every drawn block and sensor piece
  karte: null,                      // block lengths of the driving map: { revision, laengen }
};

let param = geo.standardParameter();
const formen = new Map();
let betrieb = null;
let kabel = null;
let sonden = null;    // the developer probes, with "dev=1"
let logos = null;
let tafeln = null;     // the booster tiles and live feeds of the operate mode
let darfBetrieb = false;

function modell() {
  const m = zustand.plan.model;
  for (const s of SAMMLUNGEN) if (!Array.isArray(m[s])) m[s] = [];
  if (!Array.isArray(m.buildings)) m.buildings = [];
  if (!m.settings || typeof m.settings !== 'object') m.settings = {};
  if (!m.counters || typeof m.counters !== 'object') m.counters = {};
  return m;
}

// Shapes depend only on kind and options; a plan of thousands of pieces has few of them.
function form(inst) {
  const o = geo.optionen(inst);
  const key = inst.type + '|' + JSON.stringify(o);
  let f = formen.get(key);
  if (!f) {
    f = geo.bauen(inst.type, param, o);
    if (formen.size >= FORMEN_HOECHSTENS) formen.clear();
    formen.set(key, f);
  }
  return f;
}

const linien = inst => geo.instanzLinien(inst, param, inst.type === 'flex' ? null : form(inst));
const ports = inst => geo.instanzPorts(inst, param, inst.type === 'flex' ? null : form(inst));

const sichtbar = o => !anlagenteil || (o.anlagenteil || '') === anlagenteil;
const idText = v => (typeof v === 'number' ? geo.zahlText(v) : String(v ?? ''));
const objKey = (sammlung, id) => sammlung + ':' + idText(id);

// ---- drawing ----------------------------------------------------------------------------------

function pfadD(samples) {
  let d = '';
  for (let i = 0; i < samples.length; i++) {
    d += (i ? 'L' : 'M') + samples[i].x.toFixed(1) + ' ' + samples[i].y.toFixed(1);
  }
  return d;
}

// A point on line `line` of a piece at t (0 … 1 over the samples), with its heading.
function punktAuf(pieceId, line, tt) {
  const inst = modell().insts.find(i => i.id === pieceId);
  if (!inst) return null;
  const l = linien(inst)[geo.zahl(line)] || linien(inst)[0];
  if (!l || !l.samples.length) return null;
  const s = l.samples, k = Math.min(s.length - 1, Math.max(0, Math.round(geo.zahl(tt) * (s.length - 1))));
  const a = s.length > 1 ? Math.atan2(s[Math.min(k + 1, s.length - 1)].y - s[Math.max(k - 1, 0)].y,
                                      s[Math.min(k + 1, s.length - 1)].x - s[Math.max(k - 1, 0)].x) / RAD : s[k].a;
  return { x: s[k].x, y: s[k].y, a };
}

function text(x, y, inhalt, klasse) {
  const e = svg('text', { x: x.toFixed(1), y: y.toFixed(1), class: klasse });
  e.textContent = String(inhalt ?? '');
  return e;
}

function stueckZeichnen(inst) {
  const g = svg('g', { class: 'stueck', 'data-obj': objKey('insts', inst.id) });
  const ls = linien(inst);
  for (const l of ls) g.append(svg('path', { d: pfadD(l.samples), class: 'bett' }));
  for (const l of ls) g.append(svg('path', { d: pfadD(l.samples), class: l.blass ? 'linie blass' : 'linie' }));
  const f = inst.type === 'flex' ? null : form(inst);
  if (f && f.decor) {
    const px = geo.zahl(inst.px), py = geo.zahl(inst.py), rot = geo.zahl(inst.rot);
    if (f.decor.type === 'turntable') {
      g.prepend(svg('circle', { cx: px, cy: py, r: geo.drehscheibeMass(param, geo.optionen(inst)).rg, class: 'grube' }));
    } else if (f.decor.type === 'schiebebuehne' || f.decor.type === 'segmentscheibe') {
      g.prepend(svg('circle', { cx: px, cy: py, r: 6, class: 'grube' }));
    } else {
      const [dx, dy] = geo.drehen(f.decor.x, 0, rot);
      g.append(svg('circle', { cx: px + dx, cy: py + dy, r: 5, class: 'zier' }));
    }
  }
  if (inst.name) {
    const p = ls[0] && ls[0].samples[Math.floor(ls[0].samples.length / 2)];
    if (p) g.append(text(p.x, p.y - 16, inst.name, 'name'));
  }
  return g;
}

function signalPosition(s) {
  if (s.dock && typeof s.dock === 'object') {
    const p = punktAuf(s.dock.pieceId, s.dock.line, s.dock.t);
    if (p) {
      const seite = geo.zahl(s.dock.side) || 1, d = 24 * seite;
      return { x: p.x - Math.sin(p.a * RAD) * d, y: p.y + Math.cos(p.a * RAD) * d, a: p.a };
    }
  }
  return { x: geo.zahl(s.px), y: geo.zahl(s.py), a: 0 };
}

function signalZeichnen(s) {
  const p = signalPosition(s);
  const typ = zustand.katalog.find(k => k.id === s.sys) || zustand.katalog[0];
  const farben = typ ? lampenFuer(typ, s.state, s) : [];
  const g = svg('g', { class: 'signal', 'data-obj': objKey('signals', s.id), 'data-sys': s.sys || '',
                       'data-signal': idText(s.id), 'data-x': p.x.toFixed(1), 'data-y': p.y.toFixed(1),
                       ...massstab(p, geo.darstellung(modell().settings).signal) });
  g.append(...signalSchirm(svg, p, farben));
  g.append(text(p.x + 10, p.y, s.name || s.id, 'name'));
  return g;
}

// A group drawn at f times its size about p; dragging it keeps the scale ("data-basis").
function massstab(p, f) {
  const tr = geo.umPunkt(p, f);
  return tr ? { transform: tr, 'data-basis': ' ' + tr } : {};
}

function blockZeichnen(b) {
  const a = b.anchor && punktAuf(b.anchor.pieceId, b.anchor.line, b.anchor.t);
  if (!a) return null;
  const g = svg('g', { class: 'block', 'data-obj': objKey('blocks', b.id),
                       ...massstab(a, geo.darstellung(modell().settings).block) });
  g.append(svg('rect', { x: a.x - 30, y: a.y - 9, width: 60, height: 18, rx: 4, class: 'blockkasten' }));
  g.append(text(a.x, a.y + 4, b.name || b.id, 'blockname'));
  return g;
}

function trennZeichnen(s) {
  const a = punktAuf(s.pieceId, s.line, s.t);
  if (!a) return null;
  const [dx, dy] = [-Math.sin(a.a * RAD) * 16, Math.cos(a.a * RAD) * 16];
  return svg('path', { d: `M${a.x - dx} ${a.y - dy}L${a.x + dx} ${a.y + dy}`, class: 'trenner',
                       'data-obj': objKey('separators', s.id) });
}

function modulZeichnen(m) {
  const x = geo.zahl(m.px), y = geo.zahl(m.py);
  const g = svg('g', { class: 'modul ' + (m.look === 'photo' ? 'foto' : 'gezeichnet'), 'data-obj': objKey('modules', m.id) });
  g.append(svg('rect', { x, y, width: 90, height: 40, rx: 4 }));
  g.append(text(x + 6, y + 16, modulName(m), 'name'));
  g.append(text(x + 6, y + 32, (m.type || '') + ' · ' + t('Nr.') + ' ' + geo.zahl(m.addr), 'klein'));
  return g;
}

function gebaeudeZeichnen(b) {
  const x = geo.zahl(b.px), y = geo.zahl(b.py), rot = geo.zahl(b.rot);
  const g = svg('g', { class: 'gebaeude ' + (b.kind || ''), 'data-obj': objKey('buildings', b.id),
                       transform: `translate(${x} ${y}) rotate(${rot})` });
  if (b.kind === 'bue') {
    const span = geo.zahl(b.span) || 80;
    g.append(svg('rect', { x: -span / 2, y: -10, width: span, height: 20, class: 'strasse' }));
    g.append(svg('path', { d: `M${-span / 2} -10L${-span / 2} 10M${span / 2} -10L${span / 2} 10`, class: 'schranke' }));
  } else if (b.kind === 'taster') {
    g.append(svg('rect', { x: -12, y: -12, width: 24, height: 24, rx: 5 }));
  } else if (b.kind === 'logo') {
    logos.zeichnen(b, g);
  } else if (b.kind !== 'label') {
    g.append(svg('rect', { x: -40, y: -25, width: 80, height: 50, rx: 3 }));
  }
  g.append(text(0, b.kind === 'bue' ? -14 : 4, b.name || b.text || '', 'name'));
  return g;
}

function zeichnen() {
  const welt = $('#welt');
  const m = modell();
  if (betrieb) betrieb.lagen();
  const teile = document.createDocumentFragment();
  // Logos lie under the track, the other buildings over it.
  const istLogo = b => b && typeof b === 'object' && b.kind === 'logo';
  for (const b of m.buildings) if (istLogo(b)) teile.append(gebaeudeZeichnen(b));
  for (const i of m.insts) if (i && typeof i === 'object' && sichtbar(i)) teile.append(stueckZeichnen(i));
  for (const s of m.separators) { const e = s && trennZeichnen(s); if (e) teile.append(e); }
  for (const b of m.blocks) { const e = b && blockZeichnen(b); if (e) teile.append(e); }
  for (const b of m.buildings) if (b && typeof b === 'object' && !istLogo(b)) teile.append(gebaeudeZeichnen(b));
  for (const s of m.signals) if (s && typeof s === 'object') teile.append(signalZeichnen(s));
  for (const mo of m.modules) if (mo && typeof mo === 'object') teile.append(modulZeichnen(mo));
  teile.append(kabel.ebene());
  welt.replaceChildren(teile);
  if (betrieb) betrieb.gezeichnet();
  if (tafeln) tafeln.zeichnen();
  auswahlMarkieren();
  document.body.dataset.revision = String(zustand.revision);
  document.body.dataset.geaendert = String(zustand.geaendert);
}

function ansichtSetzen() {
  const { x, y, z } = zustand.ansicht;
  $('#welt').setAttribute('transform', `translate(${x} ${y}) scale(${z})`);
  if (betrieb) betrieb.ansichtGeaendert();
  if (parent !== window) parent.postMessage({ type: 'dravo:zoomstand', stufe: Math.round(z * 100) }, location.origin);
}

function allesZeigen() {
  zustand.eingepasst = true;
  const b = $('#welt').getBBox();
  const r = $('#bild').getBoundingClientRect();
  if (!b.width || !b.height || !r.width) return;
  const z = Math.min(4, Math.max(0.02, 0.92 * Math.min(r.width / b.width, r.height / b.height)));
  zustand.ansicht = { z, x: r.width / 2 - (b.x + b.width / 2) * z, y: r.height / 2 - (b.y + b.height / 2) * z };
  ansichtSetzen();
}

function zoomen(faktor, um) {
  const r = $('#bild').getBoundingClientRect();
  const c = um || { x: r.width / 2, y: r.height / 2 };
  const a = zustand.ansicht, z = Math.min(4, Math.max(0.02, a.z * faktor));
  zustand.eingepasst = false;
  zustand.ansicht = { z, x: c.x - (c.x - a.x) * z / a.z, y: c.y - (c.y - a.y) * z / a.z };
  ansichtSetzen();
}

const inWeltKoord = (cx, cy) => {
  const r = $('#bild').getBoundingClientRect(), a = zustand.ansicht;
  return { x: (cx - r.left - a.x) / a.z, y: (cy - r.top - a.y) / a.z };
};

// ---- selection and inspector ------------------------------------------------------------------

function objekt(ref) {
  if (!ref) return null;
  const l = modell()[ref.sammlung];
  return Array.isArray(l) ? l.find(o => o && idText(o.id) === ref.id) || null : null;
}

function auswahlMarkieren() {
  for (const e of document.querySelectorAll('.gewaehlt')) e.classList.remove('gewaehlt');
  if (zustand.auswahl) {
    const e = document.querySelector(`[data-obj="${CSS.escape(objKey(zustand.auswahl.sammlung, zustand.auswahl.id))}"]`);
    if (e) e.classList.add('gewaehlt');
  }
  endenZeichnen();
}

// The selected piece's open ends, and the end where the next piece goes.
function gewaehltesStueck() {
  return zustand.auswahl && zustand.auswahl.sammlung === 'insts' ? objekt(zustand.auswahl) : null;
}

function offeneEnden() {
  const sel = gewaehltesStueck();
  return sel ? freiePorts(modell(), sel).map(e => e.p) : [];
}

// The chosen end while it is still open, else the piece's far end.
function anlegeEnde() {
  const enden = offeneEnden();
  const sel = gewaehltesStueck();
  const gewaehlt = sel && zustand.ende && zustand.ende.id === idText(sel.id)
    ? enden.find(p => p.id === zustand.ende.port) : null;
  return gewaehlt || enden[enden.length - 1] || null;
}

function endenZeichnen() {
  const welt = $('#welt');
  if (!welt) return;
  let g = welt.querySelector('#enden');
  if (!g) {
    g = svg('g', { id: 'enden' });
    welt.append(g);
  }
  const enden = bearbeitbar() ? offeneEnden() : [];
  const jetzt = enden.length ? anlegeEnde() : null;
  g.replaceChildren(...enden.map(p => {
    const c = svg('circle', { cx: p.x.toFixed(1), cy: p.y.toFixed(1), r: 8, 'data-ende': p.id,
                              class: 'ende' + (jetzt && p.id === jetzt.id ? ' anlegen' : '') });
    const titel = svg('title');
    titel.textContent = t('Hier weiterbauen');
    c.append(titel);
    return c;
  }));
  g.dataset.anlegen = jetzt ? jetzt.id : '';
  const knopf = document.querySelector('[data-werkzeug="ende"]');
  if (knopf) knopf.disabled = enden.length < 2;
}

function endeWaehlen(port) {
  const sel = gewaehltesStueck();
  if (!sel) return;
  zustand.ende = { id: idText(sel.id), port };
  endenZeichnen();
}

// The next open end of the selected piece, round and round.
function naechstesEnde() {
  const enden = offeneEnden();
  const jetzt = anlegeEnde();
  if (enden.length < 2 || !jetzt) return;
  endeWaehlen(enden[(enden.findIndex(p => p.id === jetzt.id) + 1) % enden.length].id);
}

function waehlen(ref) {
  if (!ref || !zustand.auswahl || ref.sammlung !== zustand.auswahl.sammlung || ref.id !== zustand.auswahl.id) zustand.ende = null;
  if (!ref || ref.sammlung !== 'insts' || !zustand.angelegt || ref.id !== zustand.angelegt.id) zustand.angelegt = null;
  zustand.auswahl = ref;
  if (sonden) sonden.gewaehlt(ref);
  auswahlMarkieren();
  inspektorZeichnen();
  if (ref && (ref.sammlung === 'blocks' || ref.sammlung === 'insts')) zentralenHolen();
}

// The drawn objects a finding of the track plan check can point at, by its kind of target.
const ZIEL_SAMMLUNG = { block: 'blocks', weiche: 'insts', signal: 'signals', trennstelle: 'separators',
                        modul: 'modules', gebaeude: 'buildings' };

function planObjektWaehlen(art, id) {
  const sammlung = ZIEL_SAMMLUNG[art];
  if (!sammlung || typeof id !== 'string') return;
  const ref = { sammlung, id };
  if (!objekt(ref)) return;
  waehlen(ref);
  inSichtRuecken(objKey(sammlung, id));
}

// A shown object that lies outside the plan's view (a small window shows little of the plan)
// moves to the middle of the view, at the same zoom.
function inSichtRuecken(schluessel) {
  const e = [...$('#welt').querySelectorAll('[data-obj]')].find(x => x.dataset.obj === schluessel);
  if (!e) return;
  const o = e.getBoundingClientRect(), r = $('#bild').getBoundingClientRect();
  const mx = o.left + o.width / 2, my = o.top + o.height / 2;
  if (mx >= r.left && mx <= r.right && my >= r.top && my <= r.bottom) return;
  const a = zustand.ansicht;
  zustand.eingepasst = false;
  zustand.ansicht = { ...a, x: a.x + r.left + r.width / 2 - mx, y: a.y + r.top + r.height / 2 - my };
  ansichtSetzen();
}

const WEICHENARTEN = ['turnout_left', 'turnout_right', 'bogen_left', 'bogen_right', 'dreiweg', 'y', 'dkw', 'ekw'];

const inspektorUmgebung = {
  bearbeitbar: () => bearbeitbar(),
  mph: () => inMph(modell().settings),
  aendern: fn => aendern(fn),
  form: inst => form(inst),
  istWeiche: art => WEICHENARTEN.includes(art),
  schnittstellen: () => zustand.schnittstellen,
  katalog: () => zustand.katalog,
  blockLaenge: id => blockLaenge(id),
  kartenBlock: id => {
    const k = zustand.karte;
    return k && k.revision === zustand.revision && k.bloecke ? k.bloecke.get(idText(id)) || null : null;
  },
  gattungen: () => zustand.gattungen,
  auffrischen: () => inspektorAuffrischen(),
  neuZeichnen: () => inspektorZeichnen(),
  stueck: id => objekt({ sammlung: 'insts', id: idText(id) }),
  speichern: async () => { await speichern(); return !zustand.geaendert; },
  melden: text => meldungZeigen(text),
  melderZentrale: key => {
    const e = zustand.zentralen.eintraege;
    return e && Object.prototype.hasOwnProperty.call(e, key) ? e[key] : null;
  },
  zentraleName: id => zentralenNamen(zustand.schnittstellen).get(id) || id,
  melderNamen: () => melderNamen,
  geaendert: () => zustand.geaendert,
  fahrzeuge: () => zustand.fahrzeuge,
  fzgSetzen: (block, key, rule) => fzgSetzen(block, key, rule),
  modularten: MODULARTEN,
  get kabel() {
    return kabel;
  },
  get logos() {
    return logos;
  },
  get param() {
    return param;
  },
};

// A block's length as the program's driving map has it; the map follows the saved plan.
function blockLaenge(id) {
  const k = zustand.karte;
  const cm = k && k.revision === zustand.revision ? k.laengen.get(idText(id)) : undefined;
  return { cm: typeof cm === 'number' ? cm : 0, alt: zustand.geaendert };
}

function inspektorZeichnen() {
  const box = $('#inspektor');
  const o = objekt(zustand.auswahl);
  box.hidden = !o || modus === 'operate';
  if (!o || modus === 'operate') return box.replaceChildren();
  box.replaceChildren(...inspektorFelder(inspektorUmgebung, zustand.auswahl.sammlung, o));
}

// ---- editing ----------------------------------------------------------------------------------

const bearbeitbar = () => zustand.darfEdit && modus === 'edit' && !!zustand.plan;

function aendern(fn) {
  if (!bearbeitbar()) return;
  const vorher = JSON.stringify(zustand.plan.model);
  fn(modell());
  if (JSON.stringify(zustand.plan.model) === vorher) return;
  zustand.rueck.push(vorher);
  if (zustand.rueck.length > UNDO_HOECHSTENS) zustand.rueck.shift();
  zustand.vor = [];
  zustand.geaendert = true;
  nachAenderung();
}

function nachAenderung() {
  if (zustand.auswahl && !objekt(zustand.auswahl)) zustand.auswahl = null;
  zeichnen();
  inspektorZeichnen();
  leisteZeichnen();
}

function zurueck(von, nach) {
  if (!bearbeitbar() || !von.length) return;
  nach.push(JSON.stringify(zustand.plan.model));
  const jetzt = von.pop();
  zustand.plan.model = JSON.parse(jetzt);
  // Back at the plan as loaded or saved, nothing is left to save.
  zustand.geaendert = jetzt !== zustand.basis;
  nachAenderung();
}

// The next id of a counter, past every id already in use.
function neueId(m, zaehler, liste, vorsilbe = '') {
  const belegt = new Set(liste.map(o => idText(o && o.id)));
  let n = Math.max(1, Math.trunc(geo.zahl(m.counters[zaehler])) || 1);
  while (belegt.has(vorsilbe + n)) n++;
  m.counters[zaehler] = n + 1;
  return vorsilbe ? vorsilbe + n : n;
}

// Ports with no other port within the snap distance.
function freiePorts(m, nur = null) {
  const raster = new Map(), alle = [];
  const zelle = (x, y) => Math.floor(x / 16) + ',' + Math.floor(y / 16);
  for (const i of m.insts) {
    if (!i || typeof i !== 'object') continue;
    for (const p of ports(i)) {
      const e = { p, inst: i };
      alle.push(e);
      const k = zelle(p.x, p.y);
      if (!raster.has(k)) raster.set(k, []);
      raster.get(k).push(e);
    }
  }
  const frei = e => {
    const cx = Math.floor(e.p.x / 16), cy = Math.floor(e.p.y / 16);
    for (let dx = -1; dx <= 1; dx++) for (let dy = -1; dy <= 1; dy++) {
      for (const o of raster.get((cx + dx) + ',' + (cy + dy)) || []) {
        if (o !== e && geo.abstand(o.p, e.p) < geo.KONST.fangPx) return false;
      }
    }
    return true;
  };
  return alle.filter(e => (!nur || e.inst === nur) && frei(e));
}

// Where a new piece goes: at a free port of the selected piece, else of any piece, else the
// middle of the view.
function anlegeStelle(m, anEnden = true) {
  // The selected piece grows at the end chosen on it, else at its far end.
  const frei = anEnden ? anlegeEnde() || (freiePorts(m)[0] || {}).p : null;
  if (frei) return { x: frei.x, y: frei.y, angle: frei.angle };
  const r = $('#bild').getBoundingClientRect();
  const c = inWeltKoord(r.left + r.width / 2, r.top + r.height / 2);
  return { x: Math.round(c.x), y: Math.round(c.y), angle: 0 };
}

const rund = v => Math.round(v * 1000) / 1000;

// The palette's pieces that are another piece with settings of its own: the left curve, and the
// straight that closes a passing loop. Two turnouts, each with a counter curve on its diverging
// leg, meet on the parallel track; their straight legs need twice (diverging leg + counter curve
// − straight leg) between them, two compensation straights.
function vorlage(art) {
  if (art === 'curve_left') return { type: 'curve', opts: { dir: -1 } };
  if (art === 'ausgleich') {
    const bogen = (r, deg) => r * Math.sin(deg * RAD);
    return { type: 'straight', length: rund(bogen(param.turnoutR, param.turnoutDeg) + bogen(param.curveR, param.curveDeg) - param.straightLen) };
  }
  return { type: art };
}

function stueckAnlegen(m, art, stelle) {
  const id = neueId(m, 'uid', m.insts);
  const { type, ...mehr } = vorlage(art);
  let inst;
  if (type === 'flex') {
    const b = { x: rund(stelle.x + Math.cos(stelle.angle * RAD) * 240), y: rund(stelle.y + Math.sin(stelle.angle * RAD) * 240) };
    inst = { id, type, a: { x: rund(stelle.x), y: rund(stelle.y), angle: stelle.angle },
             b: { ...b, angle: geo.norm360(stelle.angle + 180) }, mids: [] };
  } else {
    inst = { id, type, px: rund(stelle.x), py: rund(stelle.y), rot: rund(stelle.angle), ...mehr };
    const f = geo.bauen(type, param, geo.optionen(inst));
    if (f.states.length) inst.state = f.states[0].value;
  }
  if (anlagenteil) inst.anlagenteil = anlagenteil;
  m.insts.push(inst);
  // Until something else is chosen, the new piece may be turned to meet the place by another end.
  zustand.angelegt = { id: idText(id), stelle: { ...stelle }, port: 0 };
  return inst;
}

// The piece just placed goes to the same place by its next end: that end meets the open end it
// was put at, pointing against it.
function mitAnderemEnde() {
  const a = zustand.angelegt;
  const o = gewaehltesStueck();
  if (!a || !o || idText(o.id) !== a.id || o.type === 'flex') return;
  aendern(() => {
    const lokal = geo.bauen(o.type, param, geo.optionen(o)).ports;
    if (lokal.length < 2) return;
    a.port = (a.port + 1) % lokal.length;
    const p = lokal[a.port];
    const rot = geo.norm360(a.stelle.angle + 180 - p.angle);
    const [dx, dy] = geo.drehen(p.x, p.y, rot);
    o.rot = rund(rot);
    o.px = rund(a.stelle.x - dx);
    o.py = rund(a.stelle.y - dy);
  });
}

function ausPalette(art) {
  if (art === 'kabel') return kabel.werkzeug();
  if (art === 'logo') return logos.waehlen();
  let neu = null;
  aendern(m => {
    const sel = zustand.auswahl && zustand.auswahl.sammlung === 'insts' ? objekt(zustand.auswahl) : m.insts[0];
    const mitte = () => anlegeStelle(m, false);
    switch (art) {
      case 'block': {
        if (!sel) return;
        const id = neueId(m, 'bid', m.blocks, 'B');
        m.blocks.push({ id, name: id, anchor: { pieceId: sel.id, line: 0, t: 0.5 }, sensors: [] });
        neu = { sammlung: 'blocks', id };
        return;
      }
      case 'separator': {
        if (!sel) return;
        const id = neueId(m, 'sid', m.separators, 's');
        m.separators.push({ id, pieceId: sel.id, line: 0, t: 0.98 });
        neu = { sammlung: 'separators', id };
        return;
      }
      case 'signal': {
        const id = neueId(m, 'sgid', m.signals, 'sg');
        const s = { id, name: id.toUpperCase(), art: 'haupt', sys: (zustand.katalog[0] || {}).id || 'hv_as', state: 'halt' };
        if (sel) s.dock = { pieceId: sel.id, line: 0, t: 0.5, side: 1 };
        const p = signalPosition(s);
        s.px = rund(p.x);
        s.py = rund(p.y);
        m.signals.push(s);
        neu = { sammlung: 'signals', id };
        return;
      }
      case 'modul': case 'booster': {
        const id = neueId(m, 'mid', m.modules, 'm');
        // A new module does not hide under one already standing there.
        const c = mitte();
        while (m.modules.some(o => o && Math.abs(geo.zahl(o.px) - c.x) < 90 && Math.abs(geo.zahl(o.py) - c.y) < 60)) c.y += 70;
        const addr = 1 + m.modules.reduce((a, o) => Math.max(a, geo.zahl(o && o.addr)), 0);
        m.modules.push(art === 'booster' ? { id, name: '', type: 'booster', addr, look: 'drawn', px: c.x, py: c.y }
          : { id, name: '', type: 'kanto8', addr, s88Bus: '1', s88Start: 1 + (addr - 1) * 16, look: 'drawn', px: c.x, py: c.y });
        neu = { sammlung: 'modules', id };
        return;
      }
      case 'bue': case 'haus': case 'label': case 'planung': case 'taster': {
        const id = neueId(m, 'uid', m.buildings, art);
        const p = sel && art === 'bue' ? punktAuf(sel.id, 0, 0.5) : null;
        const c = p || mitte();
        const b = { id, kind: art, px: rund(c.x), py: rund(c.y), rot: p ? rund(p.a + 90) : 0, name: '' };
        if (art === 'bue') b.span = 80;
        if (art === 'label') b.text = t('Beschriftung');
        if (art === 'taster') { b.modus = 'direkt'; b.direkt = {}; }
        m.buildings.push(b);
        neu = { sammlung: 'buildings', id };
        return;
      }
      default: {
        const inst = stueckAnlegen(m, art, anlegeStelle(m));
        neu = { sammlung: 'insts', id: idText(inst.id) };
      }
    }
  });
  if (neu) waehlen(neu);
  leisteZeichnen();
}

// Rotation by 30°; a flex track turns its loose end by 7.5° instead.
function drehen() {
  const o = objekt(zustand.auswahl);
  if (!o) return;
  aendern(m => {
    if (zustand.auswahl.sammlung === 'insts' && o.type === 'flex') {
      const frei = freiePorts(m, o).map(e => e.p.id);
      const ende = frei.includes('B') ? o.b : frei.includes('A') ? o.a : null;
      if (ende) ende.angle = geo.norm360(geo.zahl(ende.angle) + 7.5);
      return;
    }
    if ('rot' in o || zustand.auswahl.sammlung === 'insts') o.rot = geo.norm360(geo.zahl(o.rot) + 30);
  });
}

function parallel() {
  const o = objekt(zustand.auswahl);
  if (!o || zustand.auswahl.sammlung !== 'insts' || o.type === 'flex') return;
  const d = Number($('#abstand').value) || geo.gleisabstand(param);
  let neu = null;
  aendern(m => {
    const rot = geo.zahl(o.rot);
    const kopie = { ...JSON.parse(JSON.stringify(o)), id: neueId(m, 'uid', m.insts),
                    px: rund(geo.zahl(o.px) - Math.sin(rot * RAD) * d), py: rund(geo.zahl(o.py) + Math.cos(rot * RAD) * d) };
    delete kopie.name;
    m.insts.push(kopie);
    neu = { sammlung: 'insts', id: idText(kopie.id) };
  });
  if (neu) waehlen(neu);
}

// Two right turnouts whose diverging ports meet: a crossover to the parallel track.
function gleiswechsel() {
  aendern(m => {
    const s = anlegeStelle(m);
    const c = geo.bauen('turnout_right', param, {}).ports.find(p => p.id === 'C');
    stueckAnlegen(m, 'turnout_right', s);
    const [dx, dy] = geo.drehen(2 * c.x, 2 * c.y, s.angle);
    stueckAnlegen(m, 'turnout_right', { x: s.x + dx, y: s.y + dy, angle: geo.norm360(s.angle + 180) });
  });
}

function verschieben() {
  const o = objekt(zustand.auswahl);
  const teil = $('#teil').value.trim();
  if (!o) return;
  aendern(() => {
    if (teil) o.anlagenteil = teil;
    else delete o.anlagenteil;
  });
}

function loeschen(mitAnhang) {
  const ref = zustand.auswahl;
  if (!ref) return;
  aendern(m => {
    m[ref.sammlung] = m[ref.sammlung].filter(o => !o || idText(o.id) !== ref.id);
    kabel.nachLoeschen(m, ref);
    if (ref.sammlung !== 'insts' || !mitAnhang) return;
    const auf = id => idText(id) === ref.id;
    m.blocks = m.blocks.filter(b => !(b && b.anchor && auf(b.anchor.pieceId)));
    m.separators = m.separators.filter(s => !(s && auf(s.pieceId)));
    m.signals = m.signals.filter(s => !(s && s.dock && auf(s.dock.pieceId)));
  });
  $('#loeschwahl').hidden = true;
}

// After a drag: a port within the snap distance of a free port of another piece joins it.
function einrasten(m, inst) {
  let best = null;
  // Free without the moved piece, which may already lie on the port it is to join.
  const andere = freiePorts({ ...m, insts: m.insts.filter(i => i !== inst) });
  for (const p of ports(inst)) {
    for (const e of andere) {
      const d = geo.abstand(p, e.p);
      if (d < geo.KONST.fangPx && (!best || d < best.d)) best = { d, dx: e.p.x - p.x, dy: e.p.y - p.y };
    }
  }
  if (!best) return;
  if (inst.type === 'flex') {
    for (const k of ['a', 'b']) { inst[k].x = rund(inst[k].x + best.dx); inst[k].y = rund(inst[k].y + best.dy); }
  } else {
    inst.px = rund(inst.px + best.dx);
    inst.py = rund(inst.py + best.dy);
  }
}

// ---- loading and saving -----------------------------------------------------------------------

// `verlaufBehalten`: the own save's answer, whose plan is the edited one: undo goes on from it.
function planUebernehmen(antwort, verlaufBehalten = false) {
  zustand.plan = antwort.trackPlan && typeof antwort.trackPlan === 'object' ? antwort.trackPlan : { model: {} };
  if (!zustand.plan.model || typeof zustand.plan.model !== 'object') zustand.plan.model = {};
  zustand.revision = typeof antwort.revision === 'number' ? antwort.revision : geo.zahl(zustand.plan.revision);
  zustand.geaendert = false;
  zustand.fremdeRevision = 0;
  if (!verlaufBehalten) {
    zustand.rueck = [];
    zustand.vor = [];
  }
  zustand.konflikt = null;
  formen.clear();
  modell();
  zustand.basis = JSON.stringify(zustand.plan.model);
  nachAenderung();
  karteHolen();
  zentralenHolen();
}

// The plan as the program has it now: { etag, daten }, or null for 304; a failure is shown.
async function planAbrufen(mitEtag) {
  const kopf = {};
  if (mitEtag && zustand.etag) kopf['If-None-Match'] = zustand.etag;
  const r = await fetch('/api/trackplan', { headers: kopf, cache: 'no-store' }).catch(() => null);
  if (!r) {
    meldungZeigen(t('Keine Verbindung zum Sirdal'));
    return null;
  }
  if (r.status === 304) return null;
  if (!r.ok) {
    meldungZeigen(t('Der Gleisplan konnte nicht geladen werden ({status}).', { status: r.status }));
    return null;
  }
  const daten = await r.json().catch(() => null);
  return daten ? { etag: r.headers.get('ETag') || '', daten } : null;
}

async function laden() {
  const a = await planAbrufen(true);
  if (!a) return;
  zustand.etag = a.etag;
  planUebernehmen(a.daten);
}

// The project part of a plan tag ("plan:<project>:<revision>").
const etagProjekt = etag => String(etag).replace(/"/g, '').replace(/:[^:]*$/, '').replace(/\+sim.*$/, '');

// The shell saw another project state: another layout brings another plan. Own edits of the
// plan before are not dropped unasked: the page offers to carry them over or to discard them.
async function projektGeaendert() {
  schnittstellenLaden();
  zentralenHolen();
  const a = await planAbrufen(true);
  if (!a) return;
  if (etagProjekt(a.etag) === etagProjekt(zustand.etag)) {
    zustand.etag = zustand.geaendert ? zustand.etag : a.etag;
    return neueRevision(typeof a.daten.revision === 'number' ? a.daten.revision : 0, a);
  }
  if (!zustand.geaendert) {
    zustand.etag = a.etag;
    planUebernehmen(a.daten);
    return allesZeigen();
  }
  konfliktZeigen({ ...a.daten, etag: a.etag, conflicts: [],
                   message: t('Eine andere Anlage wurde geöffnet. Die ungespeicherten Änderungen gehören zum Gleisplan davor.') });
}

// Own edits laid over another plan: every object this page added, changed or deleted since it
// loaded its plan wins over that plan; everything else comes from it.
export function eigeneUeber(basis, eigen, aktuell) {
  const aus = JSON.parse(JSON.stringify(aktuell || {}));
  const gleich = (x, y) => JSON.stringify(x) === JSON.stringify(y);
  const schluessel = (o, i) => (o && typeof o === 'object' && o.id !== undefined && o.id !== null ? 'id:' + idText(o.id) : 'i:' + i);
  for (const k of new Set([...Object.keys(basis || {}), ...Object.keys(eigen || {})])) {
    const b = (basis || {})[k], e = (eigen || {})[k];
    if (gleich(b, e)) continue;
    if (Array.isArray(e) || Array.isArray(b)) {
      const bl = Array.isArray(b) ? b : [], eigenListe = Array.isArray(e) ? e : [];
      const liste = Array.isArray(aus[k]) ? aus[k] : [];
      const bMap = new Map(bl.map((o, i) => [schluessel(o, i), o]));
      const eKeys = new Set(eigenListe.map(schluessel));
      let neu = liste.filter((o, i) => !(bMap.has(schluessel(o, i)) && !eKeys.has(schluessel(o, i))));
      eigenListe.forEach((o, i) => {
        const key = schluessel(o, i);
        if (bMap.has(key) && gleich(bMap.get(key), o)) return;
        const j = neu.findIndex((x, n) => schluessel(x, n) === key);
        if (j >= 0) neu[j] = o;
        else neu.push(o);
      });
      aus[k] = neu;
    } else if (k === 'counters' && e && typeof e === 'object') {
      const c = { ...(aus.counters || {}) };
      for (const [n, v] of Object.entries(e)) c[n] = Math.max(geo.zahl(v), geo.zahl(c[n]));
      aus.counters = c;
    } else if (e && typeof e === 'object' && b && typeof b === 'object') {
      const z = { ...(aus[k] && typeof aus[k] === 'object' ? aus[k] : {}) };
      for (const n of new Set([...Object.keys(b), ...Object.keys(e)])) {
        if (gleich(b[n], e[n])) continue;
        if (e[n] === undefined) delete z[n];
        else z[n] = e[n];
      }
      aus[k] = z;
    } else if (e === undefined) {
      delete aus[k];
    } else {
      aus[k] = e;
    }
  }
  return aus;
}

async function speichern() {
  if (!bearbeitbar() || zustand.speichert) return;
  zustand.speichert = true;
  leisteZeichnen();
  try {
    const r = await fetch('/api/trackplan', {
      method: 'PUT', cache: 'no-store', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ trackPlan: zustand.plan, baseRevision: zustand.revision }),
    }).catch(() => null);
    if (!r) return meldungZeigen(t('Keine Verbindung zum Sirdal'));
    const daten = await r.json().catch(() => null);
    if (r.ok && daten) {
      zustand.etag = r.headers.get('ETag') || '';
      // A merged plan holds another window's edits that the own snapshots lack.
      planUebernehmen(daten, !daten.merged);
      document.body.dataset.merged = String(!!daten.merged);
      meldungZeigen(daten.merged ? t('Gespeichert und mit einem anderen Stand zusammengeführt.') : t('Gespeichert.'));
      if (parent !== window) parent.postMessage({ type: 'dravo:gespeichert', revision: zustand.revision }, location.origin);
      return;
    }
    if ((r.status === 409 || r.status === 428) && daten) return konfliktZeigen({ ...daten, gespeichert: true });
    meldungZeigen(daten && typeof daten.message === 'string' ? daten.message : t('Speichern fehlgeschlagen ({status}).', { status: r.status }));
  } finally {
    zustand.speichert = false;
    leisteZeichnen();
  }
}

function meldungZeigen(text) {
  const box = $('#meldung');
  box.hidden = false;
  box.replaceChildren(el('p', { dataset: { feld: 'meldung' } }, String(text)));
}

// A refused save or a plan that changed under own edits: the message, the reason of each
// conflict, and the two ways on: own edits over the current plan, or the current plan alone.
function konfliktZeigen(antwort) {
  zustand.konflikt = antwort;
  const box = $('#meldung');
  box.hidden = false;
  const liste = el('ul', { class: 'konflikte' });
  for (const k of Array.isArray(antwort.conflicts) ? antwort.conflicts : []) {
    if (k && k.reason) liste.append(el('li', { class: 'konflikt' }, el('span', { dataset: { feld: 'grund' } }, String(k.reason))));
  }
  box.replaceChildren(
    el('p', { dataset: { feld: 'meldung' } }, String(antwort.message || t('Der Gleisplan wurde nicht gespeichert.'))),
    liste,
    el('button', { type: 'button', dataset: { aktion: 'behalten' }, on: { click: () => eigeneBehalten(antwort) } },
       t('Eigene Änderungen behalten')),
    el('button', { type: 'button', dataset: { aktion: 'uebernehmen' }, on: { click: () => {
      if (antwort.etag) zustand.etag = antwort.etag;
      planUebernehmen(antwort);
      meldungZeigen(t('Der aktuelle Gleisplan wurde übernommen; die eigenen Änderungen sind verworfen.'));
    } } }, t('Aktuellen Plan übernehmen (eigene Änderungen verwerfen)')));
}

// Own edits over the plan the refusal named; saved at once when a save was refused.
function eigeneBehalten(antwort) {
  const aktuell = antwort.trackPlan && typeof antwort.trackPlan === 'object' ? antwort.trackPlan : { model: {} };
  const eigen = zustand.plan.model;
  const basis = JSON.parse(zustand.basis || '{}');
  const model = eigeneUeber(basis, eigen, aktuell.model && typeof aktuell.model === 'object' ? aktuell.model : {});
  planUebernehmen({ trackPlan: { ...aktuell, model: JSON.parse(JSON.stringify(aktuell.model || {})) }, revision: antwort.revision });
  if (antwort.etag) zustand.etag = antwort.etag;
  zustand.plan.model = model;
  zustand.geaendert = true;
  nachAenderung();
  if (antwort.gespeichert) speichern();
  else meldungZeigen(t('Die eigenen Änderungen liegen jetzt über dem aktuellen Gleisplan und sind noch nicht gespeichert.'));
}

// Another window saved: without own edits the page takes the new plan, with them it keeps
// them and the next save merges.
function neueRevision(r, abgerufen = null) {
  if (!(r > zustand.revision)) return;
  if (zustand.geaendert) {
    zustand.fremdeRevision = Math.max(zustand.fremdeRevision, r);
    document.body.dataset.fremdeRevision = String(zustand.fremdeRevision);
    return;
  }
  if (abgerufen) {
    zustand.etag = abgerufen.etag;
    return planUebernehmen(abgerufen.daten);
  }
  laden();
}

// Sets one vehicle rule of a block; the program saves it under a new revision, read back here.
async function fzgSetzen(block, key, rule) {
  if (!key) return;
  const r = await fetch('/api/block/fzg', {
              method: 'POST',
              headers: {'Content-Type': 'application/json'},
              body: JSON.stringify({block, key, rule}),
            }).catch(() => null);
  if (!r) return meldungZeigen(t('Keine Verbindung zum Sirdal'));
  if (!r.ok) return meldungZeigen((await r.text().catch(() => '')).trim() || String(r.status));
  laden();
}

function fahrzeugeAus(project) {
  const name = (o, art) => `${art} „${(typeof o.name === 'string' && o.name.trim()) || o.id}“`;
  const liste = (l, vorsilbe, art) => (Array.isArray(l) ? l : [])
                                          .filter(o => o && typeof o.id === 'string' && o.id)
                                          .map(o => ({key: vorsilbe + o.id, name: name(o, art)}));
  return [...liste(project.trains, 'zug:', 'Zug'), ...liste(project.locos, 'lok:', 'Lok')];
}

function gattungenAus(project) {
  return (Array.isArray(project.gattungen) ? project.gattungen : [])
    .filter(g => g && typeof g.key === 'string' && g.key)
    .map(g => ({ key: g.key, name: (typeof g.name === 'string' && g.name.trim()) || g.key }));
}

async function schnittstellenLaden() {
  const r = await fetch('/api/state', { cache: 'no-store' }).catch(() => null);
  const d = r && r.ok ? await r.json().catch(() => null) : null;
  const fahrzeuge = d && d.project ? fahrzeugeAus(d.project) : null;
  const gattungen = d && d.project ? gattungenAus(d.project) : null;
  if (fahrzeuge && (JSON.stringify(fahrzeuge) !== JSON.stringify(zustand.fahrzeuge) ||
                    JSON.stringify(gattungen) !== JSON.stringify(zustand.gattungen))) {
    zustand.fahrzeuge = fahrzeuge;
    zustand.gattungen = gattungen;
    inspektorAuffrischen();
  }
  const liste = d && d.project && Array.isArray(d.project.interfaces) ? d.project.interfaces : null;
  if (!liste) return;
  const neu = liste.filter(i => i && typeof i.id === 'string' && i.id)
    .map(i => ({ id: i.id, name: typeof i.name === 'string' ? i.name : '', host: typeof i.host === 'string' ? i.host : '',
                 port: Number.isInteger(i.port) ? i.port : 0, deviceId: geo.zahl(i.deviceId),
                 capabilities: Array.isArray(i.capabilities) ? i.capabilities : [] }));
  if (JSON.stringify(neu) === JSON.stringify(zustand.schnittstellen)) return;
  zustand.schnittstellen = neu;
  inspektorAuffrischen();
}

// Which feedback station the sensors of each drawn block and piece belong to, as the program
// reads the saved plan. Asked again whenever a block or piece is chosen and after every plan or
// project change; the entity tag makes an unchanged answer cost no body. One request at a time:
// a wish that comes while one runs is served once it is back.
const zentralenAbruf = { laeuft: false, nochmal: false };
async function zentralenHolen() {
  if (modus !== 'edit') return;
  if (zentralenAbruf.laeuft) { zentralenAbruf.nochmal = true; return; }
  zentralenAbruf.laeuft = true;
  try {
    do {
      zentralenAbruf.nochmal = false;
      const kopf = zustand.zentralen.etag ? { 'If-None-Match': zustand.zentralen.etag } : {};
      const r = await fetch('/api/melder/zentralen', { headers: kopf, cache: 'no-store' }).catch(() => null);
      if (!r || r.status === 304 || !r.ok) continue;
      const d = await r.json().catch(() => null);
      if (!d || !d.zentralen || typeof d.zentralen !== 'object') continue;
      zustand.zentralen = { etag: r.headers.get('ETag') || '', eintraege: d.zentralen };
      inspektorAuffrischen();
    } while (zentralenAbruf.nochmal);
  } finally {
    zentralenAbruf.laeuft = false;
  }
}

// News from the program redraws the inspector, but never under the user's typing.
function inspektorAuffrischen() {
  if (!$('#inspektor').contains(document.activeElement)) inspektorZeichnen();
}

// The block lengths of the driving map, which the program computes shortly after a save.
let karteZeiten = [];
function karteHolen() {
  for (const z of karteZeiten) clearTimeout(z);
  const rev = zustand.revision;
  karteZeiten = [0, 800, 2500].map(ms => setTimeout(async () => {
    const r = await fetch('/api/follower/topology', { cache: 'no-store' }).catch(() => null);
    const d = r && r.ok ? await r.json().catch(() => null) : null;
    if (!d || rev !== zustand.revision) return;
    const laengen = new Map(), bloecke = new Map();
    for (const b of Array.isArray(d.blocks) ? d.blocks : []) {
      if (b && typeof b.cmLen === 'number') laengen.set(idText(b.id), b.cmLen);
      if (b && typeof b === 'object') bloecke.set(idText(b.id), b);
    }
    const vorher = zustand.auswahl && zustand.auswahl.sammlung === 'blocks' ? blockLaenge(zustand.auswahl.id).cm : 0;
    const alt = zustand.auswahl && zustand.auswahl.sammlung === 'blocks' ? JSON.stringify(inspektorUmgebung.kartenBlock(zustand.auswahl.id)) : '';
    zustand.karte = { revision: rev, laengen, bloecke, speisung: d.boosterFeeds };
    if (zustand.auswahl && zustand.auswahl.sammlung === 'blocks' &&
        (blockLaenge(zustand.auswahl.id).cm !== vorher || JSON.stringify(inspektorUmgebung.kartenBlock(zustand.auswahl.id)) !== alt)) inspektorAuffrischen();
    // A feedback module's inspector names the booster the map found for it.
    else if (zustand.auswahl && zustand.auswahl.sammlung === 'modules') inspektorAuffrischen();
  }, ms));
}

// ---- toolbar, palette and pointer -------------------------------------------------------------

function leisteZeichnen() {
  const an = bearbeitbar();
  $('#leiste').hidden = !an;
  $('#palette').hidden = !an;
  if (!an) return;
  const sel = objekt(zustand.auswahl);
  const knopf = a => document.querySelector(`[data-werkzeug="${a}"]`);
  knopf('undo').disabled = !zustand.rueck.length;
  knopf('redo').disabled = !zustand.vor.length;
  for (const a of ['drehen', 'loeschen', 'verschieben']) knopf(a).disabled = !sel;
  knopf('ende').disabled = offeneEnden().length < 2;
  const neu = gewaehltesStueck();
  knopf('umlegen').disabled = !(zustand.angelegt && neu && idText(neu.id) === zustand.angelegt.id && neu.type !== 'flex');
  knopf('parallel').disabled = !(sel && zustand.auswahl.sammlung === 'insts' && sel.type !== 'flex');
  knopf('speichern').disabled = !zustand.geaendert || !!zustand.speichert;
}

function leisteBauen() {
  const w = (id, titel, fn) => el('button', { type: 'button', dataset: { werkzeug: id }, title: t(titel), on: { click: fn } }, t(titel));
  const abstand = el('input', { id: 'abstand', type: 'number', step: '0.5', min: '1', value: geo.gleisabstand(param).toFixed(2) });
  const teil = el('input', { id: 'teil', value: anlagenteil });
  const feld = (text, eingabe) => el('label', { class: 'leistenfeld' }, el('span', {}, t(text)), eingabe);
  const wahl = el('div', { id: 'loeschwahl', class: 'loeschwahl', hidden: true },
    el('button', { type: 'button', dataset: { loeschen: 'nur' }, on: { click: () => loeschen(false) } }, t('Nur dieses Objekt')),
    el('button', { type: 'button', dataset: { loeschen: 'mit' }, on: { click: () => loeschen(true) } },
       t('Mit Blöcken, Trennstellen und Signalen darauf')));
  $('#leiste').replaceChildren(
    w('undo', 'Rückgängig', () => zurueck(zustand.rueck, zustand.vor)),
    w('redo', 'Wiederholen', () => zurueck(zustand.vor, zustand.rueck)),
    w('drehen', 'Drehen', drehen),
    w('ende', 'Anderes Ende', naechstesEnde),
    w('umlegen', 'Mit anderem Ende anlegen', mitAnderemEnde),
    w('parallel', 'Parallelgleis', parallel), feld('Gleisabstand', abstand),
    w('gleiswechsel', 'Gleiswechsel', gleiswechsel),
    feld('Anlagenteil', teil), w('verschieben', 'In Anlagenteil verschieben', verschieben),
    w('loeschen', 'Löschen', () => { wahl.hidden = !wahl.hidden; }), wahl,
    w('speichern', 'Speichern', speichern));
  const palette = $('#palette');
  palette.replaceChildren(...PALETTE.map(([gruppe, eintraege]) => el('section', { class: 'gruppe' },
    el('h4', {}, t(gruppe)),
    ...eintraege.map(([art, titel]) => el('button', { type: 'button', dataset: { palette: art }, on: { click: () => ausPalette(art) } }, t(titel))))));
}

function zeigerStarten() {
  const bild = $('#bild');
  let zug = null;
  bild.addEventListener('pointerdown', e => {
    if (kabel.zeiger(e)) return leisteZeichnen();
    const ende = e.target.closest('[data-ende]');
    if (ende && bearbeitbar()) {
      endeWaehlen(ende.dataset.ende);
      return;
    }
    const treffer = e.target.closest('[data-obj]');
    if (treffer) {
      const [sammlung, ...rest] = treffer.dataset.obj.split(':');
      waehlen({ sammlung, id: rest.join(':') });
      leisteZeichnen();
    } else if (e.button === 0) {
      waehlen(null);
      leisteZeichnen();
    }
    const o = treffer && bearbeitbar() ? objekt(zustand.auswahl) : null;
    zug = { x: e.clientX, y: e.clientY, ansicht: { ...zustand.ansicht }, o, vorher: o ? JSON.stringify(zustand.plan.model) : null,
            bewegt: false, ziel: e.target };
    bild.setPointerCapture(e.pointerId);
  });
  bild.addEventListener('pointermove', e => {
    if (!zug) return;
    const dx = e.clientX - zug.x, dy = e.clientY - zug.y;
    if (Math.abs(dx) + Math.abs(dy) < 3 && !zug.bewegt) return;
    zug.bewegt = true;
    if (!zug.o) {
      zustand.eingepasst = false;
      zustand.ansicht = { ...zug.ansicht, x: zug.ansicht.x + dx, y: zug.ansicht.y + dy };
      ansichtSetzen();
      return;
    }
    const g = document.querySelector(`[data-obj="${CSS.escape(objKey(zustand.auswahl.sammlung, zustand.auswahl.id))}"]`);
    if (g) g.setAttribute('transform', `translate(${dx / zustand.ansicht.z} ${dy / zustand.ansicht.z})` + (g.dataset.basis || ''));
  });
  bild.addEventListener('pointerup', e => {
    const z = zug;
    zug = null;
    if (z && !z.bewegt && betrieb && !(tafeln && tafeln.klick(z.ziel))) betrieb.klick(z.ziel, inWeltKoord(e.clientX, e.clientY));
    if (!z || !z.o || !z.bewegt) return;
    const dx = (e.clientX - z.x) / zustand.ansicht.z, dy = (e.clientY - z.y) / zustand.ansicht.z;
    const o = z.o, s = zustand.auswahl.sammlung;
    aendern(m => {
      if (s === 'insts' && o.type === 'flex') {
        for (const k of ['a', 'b']) { o[k].x = rund(geo.zahl(o[k].x) + dx); o[k].y = rund(geo.zahl(o[k].y) + dy); }
      } else if ('px' in o || s === 'insts') {
        o.px = rund(geo.zahl(o.px) + dx);
        o.py = rund(geo.zahl(o.py) + dy);
      }
      if (s === 'insts') einrasten(m, o);
    });
  });
  bild.addEventListener('wheel', e => {
    e.preventDefault();
    const r = bild.getBoundingClientRect();
    zoomen(e.deltaY < 0 ? 1.15 : 1 / 1.15, { x: e.clientX - r.left, y: e.clientY - r.top });
  }, { passive: false });
}

// A window of another size: a fitted plan is fitted again; a view the operator chose keeps the
// spot in its middle. A plan area that changes within the same window (a panel opening while a
// piece is edited) leaves the view alone, so the plan does not move under the pointer.
function groesseFolgen() {
  const bild = $('#bild');
  let alt = bild.getBoundingClientRect();
  // A window change settles in a few layout steps (the panels move after the frame); each of
  // them within this time still counts as the window's.
  let fensterZeit = -Infinity;
  addEventListener('resize', () => { fensterZeit = performance.now(); });
  new ResizeObserver(() => {
    const r = bild.getBoundingClientRect();
    if (!r.width || !r.height || (r.width === alt.width && r.height === alt.height)) return;
    if (performance.now() - fensterZeit > 1000) {
      alt = r;
      return;
    }
    if (zustand.eingepasst) {
      allesZeigen();
    } else {
      const a = zustand.ansicht;
      zustand.ansicht = { ...a, x: a.x + (r.width - alt.width) / 2, y: a.y + (r.height - alt.height) / 2 };
      ansichtSetzen();
    }
    alt = r;
  }).observe(bild);
}

// ---- messages of the shell --------------------------------------------------------------------

// The feedback modules and channels by the names their stations report (a name set in an S88
// controller, say), for the choice of the sensor fields: interface id → "module.channel" → label.
const melderNamen = new Map();
function melderNamenMerken(name, daten) {
  const fb = typeof name === 'string' && name.startsWith('feedback:') && daten ? daten.feedback : null;
  if (!fb || typeof fb !== 'object') return;
  const liste = new Map();
  for (const m of Array.isArray(fb.modules) ? fb.modules : []) {
    if (!m || !Number.isInteger(m.addr) || m.addr <= 0) continue;
    const kanaele = Number.isInteger(m.channels) && m.channels > 0 ? Math.min(m.channels, 64) : 16;
    const kanalNamen = Array.isArray(m.channelNames) ? m.channelNames : [];
    const modul = typeof m.name === 'string' && m.name.trim() ? m.name.trim() : String(m.addr);
    for (let k = 1; k <= kanaele; k++) {
      const kanal = typeof kanalNamen[k - 1] === 'string' && kanalNamen[k - 1].trim() ? kanalNamen[k - 1].trim() : t('Kanal {n}', { n: k });
      liste.set(`${m.addr}.${k}`, `${modul} · ${kanal}`);
    }
  }
  melderNamen.set(name.slice('feedback:'.length), liste);
}

function nachricht(e) {
  if (e.origin !== location.origin || (parent !== window && e.source !== parent)) return;
  const d = e.data || {};
  switch (d.type) {
    case 'dravo:trackplan': neueRevision(d.revision); break;
    case 'dravo:projekt':
      projektGeaendert();
      if (betrieb) betrieb.nachricht(d);
      break;
    case 'dravo:strom': case 'dravo:verbindung':
      if (d.type === 'dravo:strom') melderNamenMerken(d.name, d.daten);
      if (betrieb) betrieb.nachricht(d);
      if (tafeln && d.type === 'dravo:strom' && typeof d.name === 'string') tafeln.strom(d.name, d.daten);
      break;
    case 'dravo:rechte': {
      if (betrieb) betrieb.nachricht(d);
      darfBetrieb = d.operate === true;
      // The page repeats the rights with every heartbeat: only a change redraws, so that a
      // field being typed into or its error message stays.
      const darf = d.edit === true;
      if (darf === zustand.darfEdit) break;
      zustand.darfEdit = darf;
      leisteZeichnen();
      inspektorZeichnen();
      break;
    }
    case 'dravo:zoom':
      if (d.aktion === 'ein') zoomen(1.25);
      else if (d.aktion === 'aus') zoomen(0.8);
      else if (d.aktion === 'alles') allesZeigen();
      else if (d.aktion === 'stufe' && d.wert > 0) zoomen(d.wert / 100 / zustand.ansicht.z);
      break;
    case 'dravo:zeige': planObjektWaehlen(d.art, d.id); break;
    case 'dravo:beenden':
      document.body.classList.add('beendet');
      zustand.darfEdit = false;
      leisteZeichnen();
      meldungZeigen(t('Dravo-Talvor wurde beendet.'));
      break;
  }
}

async function rechteLaden() {
  const r = await fetch('/api/access/me', { cache: 'no-store' }).catch(() => null);
  const d = r && r.ok ? await r.json().catch(() => null) : null;
  const f = d && d.session && d.session.capabilities;
  zustand.darfEdit = !!(f && f.edit === true);
  darfBetrieb = !!(f && f.operate === true);
  if (betrieb) betrieb.darf(darfBetrieb);
}

// Keys of the editor; typing in a field keeps its own meaning of them.
function taste(e) {
  if (!bearbeitbar() || e.altKey) return;
  if (e.target instanceof Element && e.target.closest('input, select, textarea, [contenteditable]')) return;
  const strg = e.ctrlKey || e.metaKey, k = e.key.toLowerCase();
  if (strg && k === 'z' && !e.shiftKey) zurueck(zustand.rueck, zustand.vor);
  else if (strg && (k === 'y' || (k === 'z' && e.shiftKey))) zurueck(zustand.vor, zustand.rueck);
  else if (!strg && e.key === 'Delete' && zustand.auswahl) loeschenGefragt();
  else return;
  e.preventDefault();
}

// A piece that carries blocks, separators or signals asks what goes with it.
function loeschenGefragt() {
  const ref = zustand.auswahl;
  if (!ref) return;
  const m = modell(), auf = id => idText(id) === ref.id;
  const traegt = ref.sammlung === 'insts' && (m.blocks.some(b => b && b.anchor && auf(b.anchor.pieceId)) ||
    m.separators.some(s => s && auf(s.pieceId)) || m.signals.some(s => s && s.dock && auf(s.dock.pieceId)));
  if (traegt) $('#loeschwahl').hidden = false;
  else loeschen(false);
}

async function start() {
  spracheStarten();
  // The plan's name for screen readers is written in the page, in German.
  $('#bild').setAttribute('aria-label', t('Gleisbild'));
  aussehenAnwenden();
  addEventListener('keydown', taste);
  document.body.dataset.modus = modus;
  addEventListener('message', nachricht);
  if (suche.get('dev') === '1') sonden = sondenTeil({ objekt, revision: () => zustand.revision });
  kabel = kabelTeil({
    modell, bearbeitbar, aendern, svg, meldung: meldungZeigen, neuZeichnen: () => zeichnen(),
    // The wiring is the editor's: operating the layout needs no cables on the plan.
    zeigen: () => modus === 'edit',
    // A drive cable ends at the middle of the piece's first line, clear of its ends.
    stueckMitte: inst => {
      const s = (linien(inst)[0] || {}).samples || [];
      const p = s[Math.floor(s.length / 2)];
      return p ? { x: p.x, y: p.y } : { x: geo.zahl(inst.px), y: geo.zahl(inst.py) };
    },
    waehlen: ref => { waehlen(ref); leisteZeichnen(); },
    schnittstellen: () => zustand.schnittstellen, zentraleName: inspektorUmgebung.zentraleName,
    karte: () => zustand.karte, revision: () => zustand.revision, geaendert: () => zustand.geaendert,
    auffrischen: sofort => (sofort ? inspektorZeichnen() : inspektorAuffrischen()), istWeiche: inspektorUmgebung.istWeiche,
  });
  logos = logoTeil({
    modell, svg, bearbeitbar, aendern, meldung: meldungZeigen,
    anlegen: eintrag => {
      let neu = null;
      aendern(m => {
        const id = neueId(m, 'uid', m.buildings, eintrag.kind);
        const c = anlegeStelle(m, false);
        m.buildings.push({ id, ...eintrag, px: rund(c.x), py: rund(c.y), rot: 0, name: '' });
        neu = { sammlung: 'buildings', id };
      });
      if (neu) waehlen(neu);
      leisteZeichnen();
    },
  });
  leisteBauen();
  zeigerStarten();
  if (modus === 'operate') {
    betrieb = betriebAnlegen({
      aktiv: () => !!zustand.plan, modell, param: () => param, form, svg, text, welt: () => $('#welt'),
      signalTyp: s => zustand.katalog.find(k => k.id === s.sys) || zustand.katalog[0] || null,
      neuZeichnen: () => zeichnen(),
    });
    tafeln = boosterTafeln({
      modell: () => (zustand.plan ? modell() : null), welt: () => $('#welt'), svg, text, kannHandeln: () => darfBetrieb,
      meldung: (text, art) => {
        const p = $('#betriebsmeldung');
        if (!p) return;
        p.hidden = false;
        p.dataset.art = art || 'info';
        p.textContent = text;
      },
    });
  }
  const [katalog] = await Promise.all([signalKatalog(), rechteLaden(), schnittstellenLaden()]);
  zustand.katalog = katalog;
  await laden();
  if (betrieb) await betrieb.start();
  allesZeigen();
  groesseFolgen();
  document.body.dataset.bereit = 'true';
  if (parent !== window) parent.postMessage({ type: 'dravo:bereit' }, location.origin);
}

start();
