// A block's driving settings in the inspector: direction, speed limit, stop points (its own and
// per train category), platform, electrification, RailCom, measuring, chaining and whether it is
// a target. Each field writes the raw key the driving map reads; an empty field removes it, so
// the map's default applies. Where the map uses another value than the one drawn (the stop
// points and the platform scaled to the block's measured length, a bridge's fixed stop), the
// map's value is shown beside the field.

import * as geo from './geometrie.js';
import { el } from '../dialog.js';
import { t, woerterbuchErgaenzen } from '../sprache.js';
import { feld, gruppe, zeile, setzen, FZG_REGELN } from './inspektor.js';

woerterbuchErgaenzen({
  'Fahrt & Halt': 'Running & stopping',
  'Fahrtrichtung': 'Direction',
  'beide Richtungen (Standard)': 'both directions (default)',
  'Bevorzugte Richtung': 'Preferred direction',
  'keine (Standard)': 'none (default)',
  'a→b': 'a→b',
  'b→a': 'b→a',
  'Höchstgeschwindigkeit im Block (km/h)': 'Speed limit in the block (km/h)',
  'ohne Grenze': 'no limit',
  'Haltepunkt a→b (cm ab Ende a)': 'Stop point a→b (cm from end a)',
  'Haltepunkt b→a (cm ab Ende b)': 'Stop point b→a (cm from end b)',
  'Standard-Halt': 'default stop',
  'Fahrkarte: {wert}': 'Driving map: {wert}',
  'Bahnsteig von (cm ab Ende a)': 'Platform from (cm from end a)',
  'Bahnsteig bis (cm ab Ende a)': 'Platform to (cm from end a)',
  'kein Bahnsteig': 'no platform',
  'Der Bahnsteig braucht Anfang und Ende.': 'The platform needs a start and an end.',
  'Der Bahnsteig ist kürzer als 0,5 cm und zählt nicht.': 'The platform is shorter than 0.5 cm and does not count.',
  'Nicht elektrifiziert (keine E-Loks)': 'Not electrified (no electric locomotives)',
  'RailCom in diesem Block aus': 'RailCom off in this block',
  'RailCom-Richtung': 'RailCom direction',
  'normal': 'normal',
  'invertiert': 'inverted',
  'nicht auswerten': 'not used',
  'Hier nicht einmessen': 'No speed measuring here',
  'Nur mit gebuchtem Folgeblock einfahren': 'Enter only with the next block booked',
  'Als Fahrziel': 'As a target',
  'automatisch (Regel der Anlage)': 'automatic (the layout\'s rule)',
  'ja': 'yes',
  'nein': 'no',
  'Block gesperrt': 'Block locked',
  'Gattungen': 'Categories',
  'Gattung': 'Category',
  'Richtung': 'Direction',
  'Ausnahme setzen': 'Set exception',
  'keine Ausnahmen': 'no exceptions',
  'Halt je Gattung': 'Stop per category',
  'Halt a→b (cm)': 'Stop a→b (cm)',
  'Halt b→a (cm)': 'Stop b→a (cm)',
  'Gattung hinzufügen': 'Add category',
  'wie der Block': 'as the block',
  'Der Block liegt auf einer Bühne: er hält fest bei 95 % seiner Länge ({cm} cm) in beide Richtungen; Bahnsteig und Gattungs-Halte gelten hier nicht.':
    'The block lies on a bridge: it stops at 95 % of its length ({cm} cm) in both directions; platform and category stops do not apply here.',
  'Der Block liegt auf einer Bühne: er hält fest bei 95 % seiner Länge in beide Richtungen; Bahnsteig und Gattungs-Halte gelten hier nicht.':
    'The block lies on a bridge: it stops at 95 % of its length in both directions; platform and category stops do not apply here.',
  'Block der Bühne (fester Halt)': 'The bridge\'s block (fixed stop)',
  'Rolle': 'Role',
  'Einfahrt': 'Entry',
  'Bremsen': 'Braking',
  'Halt': 'Stop',
  'nur melden': 'report only',
  'RailCom-Eichung': 'RailCom calibration',
  'Aus der Fahrt gelernt: die RailCom-Richtung dieses Blocks ist verkehrt herum.':
    'Learned from operation: this block\'s RailCom direction is the wrong way round.',
  'In die Block-Einstellung übernehmen': 'Take over into the block setting',
  'Erst den Gleisplan speichern.': 'Save the track plan first.',
  'Übernommen: RailCom-Richtung {wert}.': 'Taken over: RailCom direction {wert}.',
});

// The stop a bridge block gets whatever is drawn: 95 % of its length.
const buehnenHalt = cm => Math.round(Math.max(0, cm - cm / 20) * 10) / 10;

const istObjekt = v => !!v && typeof v === 'object' && !Array.isArray(v);
const idText = id => (typeof id === 'number' ? geo.zahlText(id) : String(id ?? ''));

// A choice whose stored aliases (such as "both" for both directions) show as the default.
function wahl(ctx, o, schluessel, beschriftung, werte, alias = []) {
  const jetzt = o[schluessel];
  const anzeige = alias.includes(jetzt) ? undefined : jetzt;
  const s = el('select', { dataset: { feld: schluessel }, disabled: !ctx.bearbeitbar() });
  const liste = [...werte];
  if (anzeige !== undefined && anzeige !== null && !liste.some(([w]) => w === String(anzeige))) {
    liste.push([String(anzeige), String(anzeige) + ' (' + t('unbekannt') + ')']);
  }
  for (const [w, text] of liste) s.append(el('option', { value: w }, text));
  s.value = anzeige === undefined || anzeige === null ? '' : String(anzeige);
  s.addEventListener('change', () => ctx.aendern(() => setzen(o, [schluessel], s.value === '' ? undefined : s.value)));
  return zeile(beschriftung, s);
}

// A box that stores false when ticked (the map reads only the boolean false) and nothing else.
function ausKasten(ctx, o, schluessel, beschriftung) {
  const k = el('input', { type: 'checkbox', dataset: { feld: schluessel }, disabled: !ctx.bearbeitbar() });
  k.checked = o[schluessel] === false;
  k.addEventListener('change', () => ctx.aendern(() => setzen(o, [schluessel], k.checked ? false : undefined)));
  return zeile(beschriftung, k);
}

// The map's value beside a field, when the saved map has the block and uses another value.
const leer = v => v === undefined || v === null;
const gleich = (a, b) => (Array.isArray(a) && Array.isArray(b)
  ? a.length === b.length && a.every((x, i) => gleich(x, b[i]))
  : typeof a === 'number' && typeof b === 'number' && Math.abs(a - b) < 1e-9);
function kartenWert(ctx, eigen, karte, einheit = 'cm') {
  if (ctx.geaendert() || karte === undefined || (leer(karte) && leer(eigen)) || gleich(eigen, karte)) return null;
  const text = leer(karte) ? '—' : Array.isArray(karte) ? karte.map(geo.zahlText).join(' – ') : geo.zahlText(karte);
  return el('small', { class: 'leise', dataset: { karte: 'true' } }, t('Fahrkarte: {wert}', { wert: text + ' ' + einheit }));
}

// The map's record of the block, or null before the map of the saved plan is there.
function kartenBlock(ctx, o) {
  const k = ctx.kartenBlock ? ctx.kartenBlock(idText(o.id)) : null;
  return k && typeof k === 'object' ? k : null;
}

export function blockEinstellungen(ctx, o) {
  const karte = kartenBlock(ctx, o);
  const vonKarte = k => (karte ? (karte[k] === undefined ? null : karte[k]) : undefined);
  const laenge = ctx.blockLaenge(o.id).cm;
  const buehne = typeof o.buehne === 'string' && o.buehne !== '';
  const richtungen = [['', t('beide Richtungen (Standard)')], ['ab', t('nur Richtung a→b')], ['ba', t('nur Richtung b→a')]];
  const halt = (k, titel) => {
    const f = feld(ctx, o, k, titel, 'zahl', { min: 0, max: 100000, nurLesen: buehne, platzhalter: t('Standard-Halt') });
    const hinweis = buehne ? null : kartenWert(ctx, o[k], vonKarte(k));
    if (hinweis) f.append(hinweis);
    return f;
  };
  const teile = [
    wahl(ctx, o, 'oneway', 'Fahrtrichtung', richtungen, ['both']),
    wahl(ctx, o, 'prefDir', 'Bevorzugte Richtung', [['', t('keine (Standard)')], ['ab', t('a→b')], ['ba', t('b→a')]], ['none', 'both']),
    feld(ctx, o, 'vmax', 'Höchstgeschwindigkeit im Block (km/h)', 'tempo', { min: 1, max: 1000, platzhalter: t('ohne Grenze') }),
    halt('brakeCm', 'Haltepunkt a→b (cm ab Ende a)'),
    halt('brakeCmRev', 'Haltepunkt b→a (cm ab Ende b)'),
  ];
  // A block anchored on a bridge piece can be marked as the bridge's block ("buehne": the
  // piece's id); the map then gives it the bridge's fixed stop.
  const anker = o.anchor && typeof o.anchor === 'object' && ctx.stueck ? ctx.stueck(o.anchor.pieceId) : null;
  if (buehne || (anker && geo.istBuehne(anker.type))) {
    const k = el('input', { type: 'checkbox', dataset: { feld: 'buehne' }, disabled: !ctx.bearbeitbar() });
    k.checked = buehne;
    k.addEventListener('change', () => ctx.aendern(() => setzen(o, ['buehne'], k.checked ? idText(anker ? anker.id : o.buehne) : undefined)));
    teile.push(zeile('Block der Bühne (fester Halt)', k));
  }
  if (buehne) {
    teile.push(el('p', { class: 'leise', dataset: { hinweis: 'buehne' } }, laenge > 0
      ? t('Der Block liegt auf einer Bühne: er hält fest bei 95 % seiner Länge ({cm} cm) in beide Richtungen; Bahnsteig und Gattungs-Halte gelten hier nicht.', { cm: geo.zahlText(buehnenHalt(laenge)) })
      : t('Der Block liegt auf einer Bühne: er hält fest bei 95 % seiner Länge in beide Richtungen; Bahnsteig und Gattungs-Halte gelten hier nicht.')));
  } else {
    teile.push(bahnsteigFelder(ctx, o, vonKarte('bahnsteig')));
  }
  teile.push(
    feld(ctx, o, 'locked', 'Block gesperrt', 'wahr', { gesetzt: true }),
    ausKasten(ctx, o, 'elec', 'Nicht elektrifiziert (keine E-Loks)'),
    ausKasten(ctx, o, 'railcom', 'RailCom in diesem Block aus'),
    wahl(ctx, o, 'rcDir', 'RailCom-Richtung', [['', t('normal')], ['invert', t('invertiert')], ['off', t('nicht auswerten')]]),
    rcEichZeile(ctx, o),
    feld(ctx, o, 'noMeasure', 'Hier nicht einmessen', 'wahr', { gesetzt: true }),
    feld(ctx, o, 'mustChain', 'Nur mit gebuchtem Folgeblock einfahren', 'wahr', { gesetzt: true }),
    wahl(ctx, o, 'zielModus', 'Als Fahrziel', [['', t('automatisch (Regel der Anlage)')], ['ja', t('ja')], ['nein', t('nein')]]));
  return [gruppe('Fahrt & Halt', ...teile.filter(Boolean)), gattungGruppe(ctx, o), buehne ? null : haltGattGruppe(ctx, o, vonKarte('brakeGatt'))]
    .filter(Boolean);
}

// The platform span along the block from end a; the map takes it only with both ends.
function bahnsteigFelder(ctx, o, karte) {
  const b = istObjekt(o.bahnsteig) ? o.bahnsteig : {};
  const p = k => ['bahnsteig', k];
  const hinweis = el('small', { class: 'leise', dataset: { hinweis: 'bahnsteig' } });
  const gesetzt = v => v !== undefined && v !== null;
  if (gesetzt(b.von) !== gesetzt(b.bis)) hinweis.textContent = t('Der Bahnsteig braucht Anfang und Ende.');
  else if (typeof b.von === 'number' && typeof b.bis === 'number' && Math.abs(b.von - b.bis) < 0.5) hinweis.textContent = t('Der Bahnsteig ist kürzer als 0,5 cm und zählt nicht.');
  const eigen = typeof b.von === 'number' && typeof b.bis === 'number' ? [Math.min(b.von, b.bis), Math.max(b.von, b.bis)] : null;
  return el('div', { dataset: { teil: 'bahnsteig' } },
    feld(ctx, o, p('von'), 'Bahnsteig von (cm ab Ende a)', 'zahl', { min: 0, max: 100000, platzhalter: t('kein Bahnsteig') }),
    feld(ctx, o, p('bis'), 'Bahnsteig bis (cm ab Ende a)', 'zahl', { min: 0, max: 100000, platzhalter: t('kein Bahnsteig') }),
    hinweis, kartenWert(ctx, eigen, karte));
}

// The train categories of the project: { key, name }.
function gattungen(ctx) {
  return ctx.gattungen ? ctx.gattungen() : [];
}

// Per-category exceptions to the block's direction ("gatt"): category key → "both", "ab", "ba"
// or "no" (barred).
function gattungGruppe(ctx, o) {
  const g = istObjekt(o.gatt) ? o.gatt : {};
  const liste = gattungen(ctx);
  const name = k => (liste.find(x => x.key === k) || { name: k }).name;
  const regelText = r => t((FZG_REGELN.find(e => e[0] === r) || [r, r])[1]);
  const zeilen = Object.entries(g).map(([k, r]) => el('div', { class: 'fzgzeile', dataset: { gatt: k } },
    el('span', {}, name(k) + ': ' + regelText(String(r))),
    el('button', { type: 'button', title: t('Entfernen'), 'aria-label': t('Entfernen'), disabled: !ctx.bearbeitbar(),
                   on: { click: () => ctx.aendern(() => setzen(o, ['gatt', k], undefined)) } }, '✕')));
  const wer = el('select', { dataset: { feld: 'gatt-key' }, disabled: !ctx.bearbeitbar() },
                 ...liste.map(x => el('option', { value: x.key }, x.name)));
  const regel = el('select', { dataset: { feld: 'gatt-rule' }, disabled: !ctx.bearbeitbar() },
                   ...FZG_REGELN.map(([w, text]) => el('option', { value: w }, t(text))));
  return gruppe('Gattungen', ...(zeilen.length ? zeilen : [el('small', { class: 'leise' }, t('keine Ausnahmen'))]),
    zeile('Gattung', wer), zeile('Richtung', regel),
    el('button', { type: 'button', dataset: { aktion: 'gatt-setzen' }, disabled: !ctx.bearbeitbar() || !liste.length,
                   on: { click: () => { if (wer.value) ctx.aendern(() => setzen(o, ['gatt', wer.value], regel.value)); } } },
       t('Ausnahme setzen')));
}

// Categories added to a block's stops but not yet given a value: block id → keys. They show as
// empty rows until a value makes them an entry of the plan.
const offeneGattungen = new Map();

// Stop points per category ("brakeGatt"): category key → { brakeCm, brakeCmRev }; a category
// with neither is dropped by the map, and so here.
function haltGattGruppe(ctx, o, karte) {
  const hg = istObjekt(o.brakeGatt) ? o.brakeGatt : {};
  const liste = gattungen(ctx);
  const name = k => (liste.find(x => x.key === k) || { name: k }).name;
  const offen = offeneGattungen.get(idText(o.id)) || new Set();
  const keys = [...Object.keys(hg), ...[...offen].filter(k => !Object.prototype.hasOwnProperty.call(hg, k))];
  const zeilen = keys.map(k => {
    const halt = (s, titel) => {
      const f = feld(ctx, o, ['brakeGatt', k, s], titel, 'zahl', { min: 0, max: 100000, platzhalter: t('wie der Block') });
      const kv = karte === undefined ? undefined : istObjekt(karte) && istObjekt(karte[k]) ? karte[k][s] : null;
      const h = kartenWert(ctx, istObjekt(hg[k]) ? hg[k][s] : undefined, kv);
      if (h) f.append(h);
      return f;
    };
    return el('fieldset', { class: 'gruppe-feld', dataset: { haltGatt: k } }, el('legend', {}, name(k)),
      halt('brakeCm', 'Halt a→b (cm)'), halt('brakeCmRev', 'Halt b→a (cm)'),
      el('button', { type: 'button', disabled: !ctx.bearbeitbar(), dataset: { aktion: 'haltgatt-weg' },
                     on: { click: () => { offen.delete(k); ctx.aendern(() => setzen(o, ['brakeGatt', k], undefined)); ctx.neuZeichnen(); } } },
         t('Entfernen')));
  });
  const frei = liste.filter(x => !keys.includes(x.key));
  const wer = el('select', { dataset: { feld: 'haltgatt-key' }, disabled: !ctx.bearbeitbar() },
                 ...frei.map(x => el('option', { value: x.key }, x.name)));
  const neu = () => {
    if (!wer.value) return;
    offeneGattungen.set(idText(o.id), new Set([...offen, wer.value]));
    ctx.neuZeichnen();
  };
  return gruppe('Halt je Gattung', ...zeilen, zeile('Gattung', wer),
    el('button', { type: 'button', dataset: { aktion: 'haltgatt-dazu' }, disabled: !ctx.bearbeitbar() || !frei.length, on: { click: neu } },
       t('Gattung hinzufügen')));
}

// A sensor's role in its block.
export function melderRolle(ctx, o, i) {
  return feld(ctx, o, ['sensors', i, 'role'], 'Rolle', 'wahl', {
    werte: [['', t('keine')], ['einfahrt', t('Einfahrt')], ['bremsen', t('Bremsen')], ['halt', t('Halt')], ['melden', t('nur melden')]],
  });
}

// ---- RailCom direction learned from operation ------------------------------------------------

// The blocks the program learned as inverted (the routes answer's "rcEich"), fetched when a
// block is shown and again after a take-over.
const gelernt = { bloecke: null, zeit: 0, laeuft: false };

async function gelerntHolen(ctx) {
  if (gelernt.laeuft) return;
  gelernt.laeuft = true;
  try {
    const r = await fetch('/api/follower/routes', { cache: 'no-store' }).catch(() => null);
    const d = r && r.ok ? await r.json().catch(() => null) : null;
    if (!d) return;
    const neu = istObjekt(d.rcEich) ? Object.keys(d.rcEich).filter(k => d.rcEich[k] === true).sort() : [];
    const vorher = JSON.stringify(gelernt.bloecke);
    gelernt.bloecke = neu;
    gelernt.zeit = Date.now();
    if (JSON.stringify(neu) !== vorher && ctx.auffrischen) ctx.auffrischen();
  } finally {
    gelernt.laeuft = false;
  }
}

// The learned inversion becomes the block's own setting: "rcDir" flips (the overlay turns the
// direction once more on top of it), the plan is saved, and only then the program is told to
// drop the learned entry, so that the direction is never counted twice or not at all.
async function uebernehmen(ctx, o, knopf, meldung) {
  knopf.disabled = true;
  const id = idText(o.id);
  // A block whose direction is not used ("off") keeps that; the learned entry only goes.
  const neu = o.rcDir === 'off' ? 'off' : o.rcDir === 'invert' ? undefined : 'invert';
  if (neu !== o.rcDir) {
    ctx.aendern(() => setzen(o, ['rcDir'], neu));
    if (!(await ctx.speichern())) { knopf.disabled = false; return; }
  }
  const r = await fetch('/api/rc/eich/absorbed', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ blocks: [id] }),
  }).catch(() => null);
  if (!r || !r.ok) {
    const text = r ? (await r.text().catch(() => '')).trim() || String(r.status) : t('Keine Verbindung zum Sirdal');
    meldung.textContent = text;
    meldung.hidden = false;
    knopf.disabled = false;
    return;
  }
  gelernt.bloecke = (gelernt.bloecke || []).filter(b => b !== id);
  if (ctx.melden) ctx.melden(t('Übernommen: RailCom-Richtung {wert}.', { wert: t(neu === 'invert' ? 'invertiert' : neu === 'off' ? 'nicht auswerten' : 'normal') }));
  await gelerntHolen(ctx);
  if (ctx.auffrischen) ctx.auffrischen();
}

function rcEichZeile(ctx, o) {
  if (!gelernt.laeuft && Date.now() - gelernt.zeit > 2000) gelerntHolen(ctx);
  const id = idText(o.id);
  if (!gelernt.bloecke || !gelernt.bloecke.includes(id)) return null;
  const darf = ctx.bearbeitbar() && !ctx.geaendert();
  const meldung = el('small', { class: 'fehler', role: 'alert', hidden: true, dataset: { fehler: 'rcEich' } });
  const knopf = el('button', { type: 'button', dataset: { aktion: 'rc-uebernehmen' }, disabled: !darf });
  knopf.textContent = t('In die Block-Einstellung übernehmen');
  knopf.addEventListener('click', () => uebernehmen(ctx, o, knopf, meldung));
  return el('div', { class: 'gruppe-feld', dataset: { rcEich: id } },
    el('small', {}, t('Aus der Fahrt gelernt: die RailCom-Richtung dieses Blocks ist verkehrt herum.')), knopf,
    ctx.bearbeitbar() && ctx.geaendert() ? el('small', { class: 'leise' }, t('Erst den Gleisplan speichern.')) : null, meldung);
}
