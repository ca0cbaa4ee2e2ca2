// The inspector of the track page: the fields of the selected object, each writing one raw key
// of the plan in the form the program reads it. A value the program would read as something
// else (a text where a number belongs, an address out of range, a contact that is no sensor
// address) is shown as an error at its field and not written.

import * as geo from './geometrie.js';
import { moeglicheLagen } from './signale.js';
import { el } from '../dialog.js';
import { t, woerterbuchErgaenzen } from '../sprache.js';
import { zentralenWahl } from '../zentralen.js';
import { tempoAnzeige, tempoGrenze, tempoKmh } from '../tempo.js';
import { panelOeffnen } from '../fenster.js';
import { blockEinstellungen, melderRolle } from './blockeinstellungen.js';
import { weichenLagen, endlagenFelder } from './weichenlagen.js';
import { signalTeile } from './signalteile.js';

woerterbuchErgaenzen({
  'Schnittstelle': 'Interface',
  'Standard': 'Default',
  'Protokoll': 'Protocol',
  'Adresse': 'Address',
  'Zweite Adresse': 'Second address',
  'Ausgänge vertauscht': 'Outputs swapped',
  'Anschluss vertauscht (gerade ↔ abzweig)': 'Connection swapped (straight ↔ diverging)',
  'Zubehörbefehle': 'Accessory commands',
  'Einfach': 'Basic',
  'Erweitert': 'Extended',
  'Schaltknoten': 'Switching node',
  'Knotenadresse': 'Node address',
  'Handweiche': 'Hand-operated turnout',
  'Rückfallweiche': 'Spring turnout',
  'Feste Lage': 'Fixed position',
  'Grundstellung': 'Basic position',
  'keine': 'none',
  'Rückmelde-Schnittstelle': 'Feedback interface',
  'Kanal {n}': 'Channel {n}',
  'Lagemelder': 'Position contact',
  'Umlaufzeit (s)': 'Switching time (s)',
  'Langsam im Abzweig (km/h)': 'Slow when diverging (km/h)',
  'Höchstens (km/h)': 'At most (km/h)',
  'Bei belegtem Block sperren': 'Lock while the block is occupied',
  'Länge gerade (cm)': 'Length straight (cm)',
  'Länge abzweigend (cm)': 'Length diverging (cm)',
  'Melder': 'Sensors',
  'Melder hinzufügen': 'Add sensor',
  'Melder {n}': 'Sensor {n}',
  'Nach oben': 'Move up',
  'Nach unten': 'Move down',
  'Entfernen': 'Remove',
  'Weitere Melder': 'Further sensors',
  'laut Fahrkarte': 'from the driving map',
  'Stand der letzten Speicherung': 'as last saved',
  'wird beim Speichern berechnet': 'computed when saved',
  'Signalart': 'Signal kind',
  'aus dem Signaltyp': 'from the signal type',
  'Hauptsignal': 'Main signal',
  'Vorsignal': 'Distant signal',
  'Kombiniert': 'Combined',
  'Sperrsignal': 'Shunting signal',
  'Vorsignalabstand (cm)': 'Distant signal distance (cm)',
  'Hauptsignalabstand (cm)': 'Main signal distance (cm)',
  'Abfahrzeit (s)': 'Departure time (s)',
  'Aspekte': 'Aspects',
  'Rechts später (s)': 'Right side later (s)',
  'Nachlauf (s)': 'Stays closed for (s)',
  'Schranke links': 'Left barrier',
  'Schranke rechts': 'Right barrier',
  'Aspekt zu': 'Aspect closed',
  'Steuerung': 'Control', 'Vorlage': 'Template', 'Gerät': 'Device', 'Basisadresse': 'Base address',
  'Zählung': 'Counting', 'alle Positionen': 'all positions', 'nur Positionen mit Gleis': 'only positions with a track',
  'Ausgang': 'Output', 'grün': 'green', 'rot': 'red', 'Bühnenhaus auf der Gegenseite': 'Bridge house on the far side',
  'm7686 — Positionsbefehle mit Turn': 'm7686 — position commands with Turn',
  'm74861 — ohne Lagemeldung, über ein Gerät': 'm74861 — without position feedback, through a device',
  'fleischmann — Schritte mit Richtung': 'fleischmann — steps with direction',
  'paare — ein Adresspaar je Position': 'paare — one address pair per position',
  'einzeln — eine Adresse je Position': 'einzeln — one address per position',
  'dccext — DCC Extended': 'dccext — DCC Extended',
  'Aspekt auf': 'Aspect open',
  'Drehzeit (s)': 'Turning time (s)',
  'unbekannt': 'unknown',
  'Schalten': 'Switching',
  'Rückmeldung': 'Feedback',
  'Bitte eine Zahl eingeben.': 'Please enter a number.',
  'Bitte eine ganze Zahl eingeben.': 'Please enter a whole number.',
  'Erlaubt sind {min} bis {max}.': 'Allowed: {min} to {max}.',
  'Keine Melderadresse: Modul.Kontakt (etwa 1.1), LocoNet N oder CAN M.K.':
      'Not a sensor address: module.contact (such as 1.1), LocoNet N or CAN M.K.',
  'Rückmelde-Zentrale': 'Feedback station',
  'eingetragen': 'assigned',
  'die einzige Rückmelde-Zentrale des Projekts': 'the project\'s only feedback station',
  'gibt es im Projekt nicht mehr': 'no longer exists in the project',
  'jede Rückmelde-Zentrale zählt, die den Melder belegt meldet':
      'every feedback station that reports the sensor occupied counts',
  'gezeichnet an {zentrale}': 'drawn at {zentrale}',
  'gezeichnet an {zentrale}, Modul {module}': 'drawn at {zentrale}, module {module}',
  'Fahrzeug-Regeln': 'Vehicle rules',
  'Fahrzeug': 'Vehicle',
  'Regel': 'Rule',
  'Regel setzen': 'Set rule',
  'beide Richtungen': 'both directions',
  'nur Richtung a→b': 'only direction a→b',
  'nur Richtung b→a': 'only direction b→a',
  'gesperrt': 'blocked',
  'keine Regeln': 'no rules',
  'Erst den Gleisplan speichern.': 'Save the track plan first.',
  'Decoder & CVs …': 'Decoder & CVs …',
  'Zubehör-Fenster: Decoder zuordnen, CVs lesen und schreiben': 'Accessories window: assign the decoder, read and write CVs',
  'Melder-Fenster …': 'Sensors window …',
  'Melder-Fenster: jede Rückmeldung live': 'Sensors window: every feedback live',
});

// A block's per-vehicle rules: what the stored texts mean.
export const FZG_REGELN = [
  ['both', 'beide Richtungen'], ['ab', 'nur Richtung a→b'], ['ba', 'nur Richtung b→a'],
  ['no', 'gesperrt']
];

// Devices whose interfaces are switching controllers with nodes of their own.
const SCHALTSTEUERUNG = 9;

// ---- sensor addresses ---------------------------------------------------------------------

const LEER = '[ \\t\\r\\n\\u00a0]*';
const ZAHL = '(\\d{1,9})';
const PUNKT_FORM = new RegExp(`^${LEER}${ZAHL}${LEER}\\.${LEER}${ZAHL}${LEER}$`);
const LOCONET_FORM = new RegExp(`^${LEER}(?:loconet|ln|l)${LEER}${ZAHL}${LEER}$`);
const CAN_FORM = new RegExp(`^${LEER}(?:can|c)${LEER}${ZAHL}${LEER}\\.${LEER}${ZAHL}${LEER}$`);

// Module and contact of a sensor address, or null: "M.K", "LocoNet N" (1…4096) or "CAN M.K"
// (1…255, 1…8), in any letter case, with blanks between the parts.
export function melderLesen(text) {
  const s = String(text).toLowerCase();
  let m = PUNKT_FORM.exec(s);
  if (m) return Number(m[2]) >= 1 ? { modul: Number(m[1]), kontakt: Number(m[2]) } : null;
  m = LOCONET_FORM.exec(s);
  if (m) {
    const n = Number(m[1]);
    return n >= 1 && n <= 4096 ? { modul: 10000 + n, kontakt: 1 } : null;
  }
  m = CAN_FORM.exec(s);
  if (m) {
    const [mo, k] = [Number(m[1]), Number(m[2])];
    return mo >= 1 && mo <= 255 && k >= 1 && k <= 8 ? { modul: 20000 + mo, kontakt: k } : null;
  }
  return null;
}

const randLos = s => s.replace(/^[ \t\r\n\u00a0]+|[ \t\r\n\u00a0]+$/g, '');

// ---- values -------------------------------------------------------------------------------

// A field's text as the value to store: { wert } (undefined removes the key) or { fehler }.
export function wertPruefen(art, roh, { min = -Infinity, max = Infinity, ganz = false } = {}) {
  const text = randLos(String(roh ?? ''));
  if (art === 'text') return { wert: text === '' ? undefined : String(roh) };
  if (text === '') return { wert: undefined };
  if (art === 'melder') {
    return melderLesen(text) ? { wert: text } : { fehler: t('Keine Melderadresse: Modul.Kontakt (etwa 1.1), LocoNet N oder CAN M.K.') };
  }
  if (art === 'melderliste') {
    const teile = text.split(/[,;]+/).map(randLos).filter(Boolean);
    const falsch = teile.find(a => !melderLesen(a));
    if (falsch !== undefined) return { fehler: falsch + ': ' + t('Keine Melderadresse: Modul.Kontakt (etwa 1.1), LocoNet N oder CAN M.K.') };
    return { wert: teile.length ? teile : undefined };
  }
  // Numbers: the program reads only JSON numbers; a decimal comma is taken as a point.
  if (!/^[+-]?(\d+([.,]\d*)?|[.,]\d+)$/.test(text)) return { fehler: t(ganz ? 'Bitte eine ganze Zahl eingeben.' : 'Bitte eine Zahl eingeben.') };
  const n = Number(text.replace(',', '.'));
  if (!Number.isFinite(n)) return { fehler: t('Bitte eine Zahl eingeben.') };
  if (ganz && !Number.isInteger(n)) return { fehler: t('Bitte eine ganze Zahl eingeben.') };
  if (n < min || n > max) return { fehler: t('Erlaubt sind {min} bis {max}.', { min, max }) };
  return { wert: n };
}

// How the program reads a turnout's switches: anything but absent, null, false, 0 and "".
export const gesetzt = v => v !== undefined && v !== null && v !== false && v !== 0 && v !== '';

export const holen = (o, pfad) => pfad.reduce((a, k) => (a && typeof a === 'object' ? a[k] : undefined), o);

// Writes (or, for undefined, removes) the key at the end of the path; objects on the way are
// made, and emptied ones other than the piece options go again.
export function setzen(o, pfad, wert) {
  const kette = [o];
  pfad.slice(0, -1).forEach((k, i) => {
    const a = kette[kette.length - 1];
    const liste = typeof pfad[i + 1] === 'number';
    if (!a[k] || typeof a[k] !== 'object' || Array.isArray(a[k]) !== liste) a[k] = liste ? [] : {};
    kette.push(a[k]);
  });
  const letzte = pfad[pfad.length - 1];
  if (wert === undefined) delete kette[kette.length - 1][letzte];
  else kette[kette.length - 1][letzte] = wert;
  for (let i = kette.length - 1; i > 0; i--) {
    if (pfad[i - 1] === 'opts' || Array.isArray(kette[i]) || Object.keys(kette[i]).length) break;
    delete kette[i - 1][pfad[i - 1]];
  }
}

// ---- fields -------------------------------------------------------------------------------

export function zeile(beschriftung, eingabe, ...dazu) {
  return el('label', { class: 'feld' }, el('span', {}, t(beschriftung)), eingabe, ...dazu);
}

// The choice of the sensor fields: every contact the feedback stations report, by its module's
// and channel's names; a contact two stations report carries both. Gives the list's id.
function melderListe(namen) {
  let liste = document.getElementById('melder-namen');
  if (!liste) {
    liste = el('datalist', { id: 'melder-namen' });
    document.body.append(liste);
  }
  const alle = new Map();
  for (const eintraege of namen.values())
    for (const [adresse, name] of eintraege) alle.set(adresse, alle.has(adresse) ? `${alle.get(adresse)} / ${name}` : name);
  liste.replaceChildren(...[...alle].map(([adresse, name]) => el('option', { value: adresse, label: name })));
  return liste.id;
}

// One field of the object: art "text", "zahl", "melder", "melderliste", "wahr" or "wahl".
// Art "tempo" is a speed: kept in km/h, shown and typed in mph on a layout measured in inches.
export function feld(ctx, o, pfad, beschriftung, art = 'text', opts = {}) {
  pfad = Array.isArray(pfad) ? pfad : [pfad];
  const name = pfad.join('.');
  const mph = art === 'tempo' && !!ctx.mph && ctx.mph();
  const jetzt = mph && typeof holen(o, pfad) === 'number' ? tempoAnzeige(holen(o, pfad), true) : holen(o, pfad);
  const fehler = el('small', { class: 'fehler', role: 'alert', dataset: { fehler: name }, hidden: true });
  let e;
  if (art === 'wahr') {
    e = el('input', { type: 'checkbox', dataset: { feld: name } });
    e.checked = opts.gesetzt ? gesetzt(jetzt) : jetzt === true;
  } else if (art === 'wahl') {
    e = el('select', { dataset: { feld: name } });
    const werte = [...opts.werte];
    const hat = v => werte.some(w => String(Array.isArray(w) ? w[0] : w) === v);
    // A stored value the list lacks stays visible, so that no other choice overwrites it unseen.
    if (opts.fremd !== false && jetzt !== undefined && jetzt !== null && !hat(String(jetzt))) werte.push([String(jetzt), String(jetzt) + ' (' + t('unbekannt') + ')']);
    for (const w of werte) {
      const [wert, label] = Array.isArray(w) ? w : [w, w];
      e.append(el('option', { value: String(wert) }, String(label)));
    }
    e.value = jetzt === undefined || jetzt === null ? '' : String(jetzt);
  } else {
    e = el('input', { type: 'text', dataset: { feld: name }, inputMode: art === 'zahl' || art === 'tempo' ? 'decimal' : undefined,
                      placeholder: opts.platzhalter });
    e.value = jetzt === undefined || jetzt === null ? '' : Array.isArray(jetzt) ? jetzt.join(', ') : String(jetzt);
    if (art === 'melder' && ctx.melderNamen) e.setAttribute('list', melderListe(ctx.melderNamen()));
  }
  e.disabled = !!opts.nurLesen || !ctx.bearbeitbar();
  e.addEventListener('change', () => {
    let ergebnis;
    if (art === 'wahr') ergebnis = { wert: e.checked ? true : undefined };
    else if (art === 'wahl') ergebnis = { wert: e.value === '' ? undefined : e.value };
    else if (art === 'tempo') {
      ergebnis = wertPruefen('zahl', e.value, mph ? { ...opts, max: tempoGrenze(opts.max, true) } : opts);
      if (mph && typeof ergebnis.wert === 'number') ergebnis.wert = tempoKmh(ergebnis.wert, true);
    } else ergebnis = wertPruefen(art, e.value, typeof opts.grenzen === 'function' ? opts.grenzen() : opts);
    if (ergebnis.fehler) {
      fehler.textContent = ergebnis.fehler;
      fehler.hidden = false;
      e.setAttribute('aria-invalid', 'true');
      return;
    }
    ctx.aendern(() => {
      setzen(o, pfad, ergebnis.wert);
      if (opts.nachher) opts.nachher(ergebnis.wert);
    });
  });
  const z = zeile(beschriftung, e, fehler);
  if (mph) z.firstChild.textContent = t(beschriftung).replace('km/h', 'mph');
  return z;
}

// The feedback station the sensors of a block or a piece belong to, as the program reads the
// saved plan; nothing before its answer is there or for an object it does not list.
function zentraleZeile(ctx, sammlung, o) {
  const e = ctx.melderZentrale((sammlung === 'blocks' ? 'b:' : 'i:') + (typeof o.id === 'number' ? geo.zahlText(o.id) : String(o.id ?? '')));
  if (!e || typeof e !== 'object') return null;
  const itf = typeof e.itf === 'string' ? e.itf : '';
  let wert = itf ? ctx.zentraleName(itf) : '', hinweis;
  if (e.quelle === 'gespeichert') hinweis = t('eingetragen');
  else if (e.quelle === 'einzige') hinweis = t('die einzige Rückmelde-Zentrale des Projekts');
  else if (e.quelle === 'geloescht') { wert = itf; hinweis = t('gibt es im Projekt nicht mehr'); }
  if (!wert) { wert = t('keine'); hinweis = t('jede Rückmelde-Zentrale zählt, die den Melder belegt meldet'); }
  const module = Array.isArray(e.module) ? e.module.filter(m => typeof m === 'number') : [];
  const gezeichnet = typeof e.gezeichnetAn === 'string' && e.gezeichnetAn
    ? t(module.length ? 'gezeichnet an {zentrale}, Modul {module}' : 'gezeichnet an {zentrale}',
        { zentrale: ctx.zentraleName(e.gezeichnetAn), module: module.join(', ') })
    : null;
  const leise = (text, feld) => (text ? el('small', { class: 'leise', dataset: { feld } }, text) : null);
  return zeile('Rückmelde-Zentrale', el('output', { dataset: { feld: 'zentrale', quelle: String(e.quelle ?? '') } }, wert),
               leise(hinweis, 'zentrale-quelle'), leise(gezeichnet, 'zentrale-gezeichnet'),
               leise(ctx.geaendert() ? t('Stand der letzten Speicherung') : '', 'zentrale-stand'));
}

// The stations by the names their user gave them (zentralen.js).
export function schnittstellenWahl(ctx) {
  return [['', t('Standard')], ...zentralenWahl(ctx.schnittstellen())];
}

// An accessory address: a switching node's 0…255, otherwise 1…2048.
export const adressGrenzen = (o, pfad = []) => () =>
  (holen(o, [...pfad, 'swProto']) === 'pv' ? { ganz: true, min: 0, max: 255 } : { ganz: true, min: 1, max: 2048 });

function istSchaltsteuerung(ctx, id) {
  const i = ctx.schnittstellen().find(s => s.id === id);
  return !!i && i.deviceId === SCHALTSTEUERUNG;
}

// A window of the program for the object: asked of the main window, which keeps its windows,
// when the plan runs in its frame; opened here when the page stands alone.
export function fensterOeffnen(panel, extra = {}) {
  if (parent !== window) parent.postMessage({ type: 'dravo:fenster', panel, extra }, location.origin);
  else panelOeffnen(panel, extra);
}

// The way to an accessory's decoder: the accessory window with its decoder card filled in for
// the station and address of these fields (a switching node's address is no decoder address).
function decoderKnopf(o, pfad = []) {
  const itf = holen(o, [...pfad, 'swInterfaceId']);
  const adresse = holen(o, [...pfad, 'swAddr']);
  const extra = {};
  if (typeof itf === 'string' && itf) extra.itf = itf;
  if (holen(o, [...pfad, 'swProto']) !== 'pv' && Number.isInteger(Number(adresse)) && Number(adresse) > 0) extra.adresse = String(Number(adresse));
  return el('button', { type: 'button', class: 'fenster-knopf', dataset: { aktion: 'zubehoer-fenster' },
                        title: t('Zubehör-Fenster: Decoder zuordnen, CVs lesen und schreiben'),
                        on: { click: () => fensterOeffnen('zubehoer', extra) } }, t('Decoder & CVs …'));
}

// The way to the sensors window, where every feedback module's contacts show live.
function melderKnopf() {
  return el('button', { type: 'button', class: 'fenster-knopf', dataset: { aktion: 'melder-fenster' },
                        title: t('Melder-Fenster: jede Rückmeldung live'),
                        on: { click: () => fensterOeffnen('melder') } }, t('Melder-Fenster …'));
}

export function gruppe(titel, ...felder) {
  return el('fieldset', { class: 'gruppe-feld', dataset: { gruppe: titel } }, el('legend', {}, t(titel)), ...felder);
}

function weichenFelder(ctx, o, f) {
  const lagen = [['', t('keine')], ...f.states.map(z => [z.value, z.label])];
  const proto = o.swProto;
  const teile = [
    feld(ctx, o, 'swInterfaceId', 'Schnittstelle', 'wahl', { werte: schnittstellenWahl(ctx) }),
    feld(ctx, o, 'swProto', 'Protokoll', 'wahl',
         { werte: [['', t('Standard')], ['dcc', 'DCC'], ['motorola', 'Motorola'], ['pv', t('Schaltknoten')]] }),
    feld(ctx, o, 'swAddr', 'Adresse', 'zahl', { grenzen: adressGrenzen(o) }),
    feld(ctx, o, 'swAddr2', 'Zweite Adresse', 'zahl', { grenzen: adressGrenzen(o) }),
    feld(ctx, o, 'swInvert', 'Anschluss vertauscht (gerade ↔ abzweig)', 'wahr', { gesetzt: true }),
  ];
  if (!proto || proto === 'dcc') {
    teile.push(feld(ctx, o, 'dccModus', 'Zubehörbefehle', 'wahl', { werte: [['', t('Einfach')], ['ext', t('Erweitert')]] }));
  }
  if (istSchaltsteuerung(ctx, o.swInterfaceId)) {
    // A cabled turnout's address is derived by the program from the cable, never typed.
    teile.push(feld(ctx, o, 'pvNode', 'Knotenadresse', 'zahl', { ganz: true, min: 0, max: 255, nurLesen: !!ctx.kabel.antriebVon(o) }));
  }
  return [
    gruppe('Schalten', ...teile, ...weichenLagen(ctx, o, f), decoderKnopf(o)),
    feld(ctx, o, 'handWeiche', 'Handweiche', 'wahr', { gesetzt: true }),
    feld(ctx, o, 'federzunge', 'Rückfallweiche', 'wahr', { gesetzt: true }),
    feld(ctx, o, 'festState', 'Feste Lage', 'wahl', { werte: lagen }),
    feld(ctx, o, 'grundState', 'Grundstellung', 'wahl', { werte: lagen }),
    gruppe('Rückmeldung',
           feld(ctx, o, 'fbInterfaceId', 'Rückmelde-Schnittstelle', 'wahl', { werte: schnittstellenWahl(ctx) }),
           feld(ctx, o, 'fbAddr', 'Lagemelder', 'melder'), zentraleZeile(ctx, 'insts', o), melderKnopf()),
    endlagenFelder(ctx, o, f),
    feld(ctx, o, 'umlaufS', 'Umlaufzeit (s)', 'zahl', { min: 0, max: 60 }),
    feld(ctx, o, 'vslow', 'Langsam im Abzweig (km/h)', 'tempo', { min: 0, max: 500 }),
    feld(ctx, o, 'vmax', 'Höchstens (km/h)', 'tempo', { min: 0, max: 500 }),
    feld(ctx, o, 'lockOccupied', 'Bei belegtem Block sperren', 'wahr', { gesetzt: true }),
    feld(ctx, o, 'lenStraight', 'Länge gerade (cm)', 'zahl', { min: 0, max: 10000 }),
    feld(ctx, o, 'lenDiverge', 'Länge abzweigend (cm)', 'zahl', { min: 0, max: 10000 }),
  ];
}

// The bridge's control settings ("steuerung"): which station switches it with which decoder
// scheme from which base address. A decoder without position feedback takes the station and the
// address from its device; the fields of the other schemes do not apply to it.
const BUEHNEN_VORLAGEN = [['m7686', 'm7686 — Positionsbefehle mit Turn'], ['m74861', 'm74861 — ohne Lagemeldung, über ein Gerät'],
  ['fleischmann', 'fleischmann — Schritte mit Richtung'], ['paare', 'paare — ein Adresspaar je Position'],
  ['einzeln', 'einzeln — eine Adresse je Position'], ['dccext', 'dccext — DCC Extended']];

function steuerungFelder(ctx, o) {
  const st = o.steuerung && typeof o.steuerung === 'object' ? o.steuerung : {};
  const decoder = typeof st.decoder === 'string' ? st.decoder : '';
  const p = k => ['steuerung', k];
  const teile = [feld(ctx, o, p('decoder'), 'Vorlage', 'wahl',
                      { werte: [['', t('keine')], ...BUEHNEN_VORLAGEN.map(([w, l]) => [w, t(l)])] })];
  if (decoder === 'm74861') {
    teile.push(feld(ctx, o, p('geraet'), 'Gerät'));
  } else if (decoder) {
    teile.push(
      feld(ctx, o, p('itf'), 'Schnittstelle', 'wahl', { werte: schnittstellenWahl(ctx) }),
      feld(ctx, o, p('proto'), 'Protokoll', 'wahl', { werte: [['dcc', 'DCC'], ['motorola', 'Motorola']] }),
      feld(ctx, o, p('adresse'), 'Basisadresse', 'zahl', { ganz: true, min: 1, max: 2048 }),
      feld(ctx, o, p('zaehlung'), 'Zählung', 'wahl',
           { werte: [['', t('alle Positionen')], ['abgaenge', t('nur Positionen mit Gleis')]] }));
    if (decoder === 'einzeln') {
      teile.push(feld(ctx, o, p('ausgang'), 'Ausgang', 'wahl', { werte: [['gruen', t('grün')], ['rot', t('rot')]] }));
    }
    if (decoder === 'm7686') teile.push(feld(ctx, o, p('hausGegen'), 'Bühnenhaus auf der Gegenseite', 'wahr', { gesetzt: true }));
  }
  return gruppe('Steuerung', ...teile);
}

function blockFelder(ctx, o) {
  const laenge = ctx.blockLaenge(o.id);
  const text = laenge.cm > 0 ? geo.zahlText(laenge.cm) : '—';
  const hinweis = laenge.cm > 0 ? t(laenge.alt ? 'Stand der letzten Speicherung' : 'laut Fahrkarte') : t('wird beim Speichern berechnet');
  const melder = Array.isArray(o.sensors) ? o.sensors : [];
  const knopf = (aktion, i, titel, zeichen, an = true) =>
    el('button', { type: 'button', title: t(titel), 'aria-label': t(titel), disabled: !an || !ctx.bearbeitbar(),
                   dataset: { melderAktion: aktion, index: String(i) },
                   on: { click: () => ctx.aendern(() => melderAendern(o, aktion, i)) } }, zeichen);
  const zeilen = melder.map((m, i) => (m && typeof m === 'object'
    ? el('div', { class: 'melderzeile', dataset: { melder: String(i) } },
         feld(ctx, o, ['sensors', i, 'addr'], t('Melder {n}', { n: i + 1 }), 'melder'),
         // The block's length is the sum of its sections; one entered here counts as measured.
         feld(ctx, o, ['sensors', i, 'len'], 'Länge (cm)', 'zahl', { min: 0, max: 100000,
           nachher: wert => setzen(o, ['sensors', i, 'lenSource'], wert === undefined ? undefined : 'hand') }),
         melderRolle(ctx, o, i),
         el('div', { class: 'melderknoepfe' },
            knopf('hoch', i, 'Nach oben', '↑', i > 0), knopf('runter', i, 'Nach unten', '↓', i < melder.length - 1),
            knopf('weg', i, 'Entfernen', '✕')))
    : null));
  return [
    zeile(
        'Länge (cm)', el('output', {dataset: {feld: 'cmLen'}}, text),
        el('small', {class: 'leise'}, hinweis)),
    ...blockEinstellungen(ctx, o),
    gruppe(
        'Melder', feld(ctx, o, 'fbInterfaceId', 'Rückmelde-Schnittstelle', 'wahl', {
          werte: schnittstellenWahl(ctx)
        }),
        zentraleZeile(ctx, 'blocks', o), ...zeilen,
        el('button', {
          type: 'button',
          disabled: !ctx.bearbeitbar(),
          dataset: {aktion: 'melder-dazu'},
          on: {click: () => ctx.aendern(() => melderAendern(o, 'dazu'))}
        },
           t('Melder hinzufügen')),
        feld(ctx, o, 'melder', 'Weitere Melder', 'melderliste'), melderKnopf()),
    fzgGruppe(ctx, o),
  ];
}

// The block's vehicle rules are saved by the program at once, so they are set only on a plan
// without unsaved edits; the plan is then read back under its new revision.
function fzgGruppe(ctx, o) {
  const id = typeof o.id === 'number' ? geo.zahlText(o.id) : String(o.id ?? '');
  const darf = ctx.bearbeitbar() && !ctx.geaendert();
  const fahrzeuge = ctx.fahrzeuge();
  const name = key => (fahrzeuge.find(f => f.key === key) || {name: key}).name;
  const regelText = r => t((FZG_REGELN.find(e => e[0] === r) || [r, r])[1]);
  const eintraege =
      o.fzg && typeof o.fzg === 'object' && !Array.isArray(o.fzg) ? Object.entries(o.fzg) : [];
  const zeilen = eintraege.map(
      ([key, regel]) =>
          el('div', {class: 'fzgzeile', dataset: {fzg: key}},
             el('span', {}, name(key) + ': ' + regelText(String(regel))),
             el('button', {
               type: 'button',
               title: t('Entfernen'),
               'aria-label': t('Entfernen'),
               disabled: !darf,
               on: {click: () => ctx.fzgSetzen(id, key, '')}
             },
                '✕')));
  const wer =
      el('select', {dataset: {feld: 'fzg-key'}, disabled: !darf},
         ...fahrzeuge.map(f => el('option', {value: f.key}, f.name)));
  const regel =
      el('select', {dataset: {feld: 'fzg-rule'}, disabled: !darf},
         ...FZG_REGELN.map(([w, text]) => el('option', {value: w}, t(text))));
  const teile = [
    ...(zeilen.length ? zeilen : [el('small', {class: 'leise'}, t('keine Regeln'))]),
    zeile('Fahrzeug', wer),
    zeile('Regel', regel),
    el('button', {
      type: 'button',
      dataset: {aktion: 'fzg-setzen'},
      disabled: !darf || !fahrzeuge.length,
      on: {click: () => ctx.fzgSetzen(id, wer.value, regel.value)}
    },
       t('Regel setzen')),
  ];
  if (ctx.bearbeitbar() && ctx.geaendert())
    teile.push(el('small', {class: 'leise'}, t('Erst den Gleisplan speichern.')));
  return gruppe('Fahrzeug-Regeln', ...teile);
}

function melderAendern(o, aktion, i) {
  if (!Array.isArray(o.sensors)) o.sensors = [];
  const l = o.sensors;
  if (aktion === 'dazu') l.push({});
  else if (aktion === 'weg') l.splice(i, 1);
  else if (aktion === 'hoch' && i > 0) [l[i - 1], l[i]] = [l[i], l[i - 1]];
  else if (aktion === 'runter' && i < l.length - 1) [l[i + 1], l[i]] = [l[i], l[i + 1]];
}

function signalFelder(ctx, o) {
  const typ = ctx.katalog().find(k => k.id === o.sys);
  const art = o.art || (typ && typ.art) || 'haupt';
  const teile = [
    feld(ctx, o, 'art', 'Signalart', 'wahl', { werte: [['', t('aus dem Signaltyp')], ['haupt', t('Hauptsignal')],
      ['vor', t('Vorsignal')], ['kombi', t('Kombiniert')], ['sperr', t('Sperrsignal')]] }),
    art === 'vor' ? feld(ctx, o, 'vorAbstandCm', 'Vorsignalabstand (cm)', 'zahl', { min: 0, max: 100000 })
      : feld(ctx, o, 'hauptAbstandCm', 'Hauptsignalabstand (cm)', 'zahl', { min: 0, max: 100000 }),
    art === 'vor' ? null : feld(ctx, o, 'abfahrS', 'Abfahrzeit (s)', 'zahl', { min: 0, max: 3600 }),
  ];
  const schalten = [
    feld(ctx, o, 'swInterfaceId', 'Schnittstelle', 'wahl', { werte: schnittstellenWahl(ctx) }),
    feld(ctx, o, 'swProto', 'Protokoll', 'wahl',
         { werte: [['', t('keine')], ['dcc', 'DCC'], ['motorola', 'Motorola'], ['pv', t('Schaltknoten')]] }),
    feld(ctx, o, 'swAddr', 'Adresse', 'zahl', { grenzen: adressGrenzen(o) }),
  ];
  if (o.swProto === 'dcc') {
    schalten.push(feld(ctx, o, 'dccModus', 'Zubehörbefehle', 'wahl', { werte: [['', t('Erweitert')], ['basic', t('Einfach')]] }));
  }
  const aspekte = typ ? moeglicheLagen(typ).map(z => feld(ctx, o, ['aspekte', z], z, 'zahl', { ganz: true, min: 0, max: 255 })) : [];
  return [...teile, gruppe('Schalten', ...schalten, decoderKnopf(o)), aspekte.length ? gruppe('Aspekte', ...aspekte) : null,
          ...signalTeile(ctx, o, typ)];
}

function schrankenFelder(ctx, o, seite, titel) {
  const p = ['schranken', seite];
  const teile = [
    feld(ctx, o, [...p, 'swInterfaceId'], 'Schnittstelle', 'wahl', { werte: schnittstellenWahl(ctx) }),
    feld(ctx, o, [...p, 'swProto'], 'Protokoll', 'wahl',
         { werte: [['', 'DCC'], ['motorola', 'Motorola'], ['pv', t('Schaltknoten')]] }),
    feld(ctx, o, [...p, 'swAddr'], 'Adresse', 'zahl', { grenzen: adressGrenzen(o, p) }),
    feld(ctx, o, [...p, 'swInvert'], 'Ausgänge vertauscht', 'wahr'),
  ];
  if (holen(o, [...p, 'swProto']) === 'pv') {
    teile.push(feld(ctx, o, [...p, 'aspZu'], 'Aspekt zu', 'zahl', { ganz: true, min: 0, max: 15 }),
               feld(ctx, o, [...p, 'aspAuf'], 'Aspekt auf', 'zahl', { ganz: true, min: 0, max: 15 }));
  }
  return gruppe(titel, ...teile, decoderKnopf(o, p));
}

// The inspector's fields for the selected object. ctx: bearbeitbar(), aendern(fn), form(inst),
// schnittstellen(), katalog(), blockLaenge(id) → { cm, alt }, melderZentrale(key) → the entry of
// the feedback-station answer, zentraleName(id), geaendert(), param.
woerterbuchErgaenzen({
  'Lichter': 'Lights', 'Licht hinzufügen': 'Add light', 'Licht entfernen': 'Remove light',
  'An-Ausgang': 'On output', 'Aspekte': 'Aspects', 'Start-Aspekt': 'Start aspect', 'Beim Start an': 'On at start',
  'Schaltzeiten': 'Switching times', 'z. B. 18:30 an 01234; 23:00 aus 0123456': 'e.g. 18:30 an 01234; 23:00 aus 0123456',
  'Zeit „{text}“ ist nicht lesbar (hh:mm an|aus Tage 0–6)': 'Time “{text}” is not readable (hh:mm an|aus days 0–6)',
  'Zufallszeiten': 'Random times', 'z. B. 20:00–23:00 alle 15 0123456': 'e.g. 20:00–23:00 alle 15 0123456',
  'Zufallszeit „{text}“ ist nicht lesbar ([hh:mm–hh:mm] alle Minuten Tage 0–6)':
    'Random time “{text}” is not readable ([hh:mm–hh:mm] alle minutes days 0–6)',
  'Entkuppler': 'Uncoupler', 'Adresse bzw. Knoten': 'Address or node', 'Ausgang tauschen': 'Swap output',
  'Pulslänge (ms)': 'Pulse length (ms)', 'Aspekt': 'Aspect', 'Direkt schalten': 'Switch directly',
  'Modus': 'Mode', 'direkt': 'direct', 'über Ablauf': 'through a plan', 'Art': 'Kind', 'Taster': 'Push button',
  'Schalter': 'Switch', 'Entkupplungsgleis (Kennung)': 'Uncoupler track (id)', 'Knoten': 'Node',
  'Zustand an': 'State on', 'Zustand aus': 'State off', 'Aspekt an': 'Aspect on', 'Aspekt aus': 'Aspect off',
  'grün': 'green', 'rot': 'red', 'Adresse': 'Address',
});

// The fixed switching times as one line: "hh:mm an|aus days" joined by "; " (days 0 = Monday).
function zeitenText(sched) {
  return (Array.isArray(sched) ? sched : []).filter(z => z && typeof z === 'object' && z.random !== true)
    .map(z => `${z.time ?? ''} ${z.on === true ? 'an' : 'aus'} ${(Array.isArray(z.days) ? z.days : []).join('')}`.trim())
    .join('; ');
}
function zeitenLesen(text) {
  const aus = [];
  for (const teil of text.split(';').map(x => x.trim()).filter(Boolean)) {
    const m = /^(\d{1,2}:\d{2})\s+(an|aus)(?:\s+([0-6]+))?$/.exec(teil);
    if (!m) return { fehler: t('Zeit „{text}“ ist nicht lesbar (hh:mm an|aus Tage 0–6)', { text: teil }) };
    aus.push({ time: m[1], on: m[2] === 'an', days: [...new Set((m[3] || '').split('').map(Number))] });
  }
  return { wert: aus };
}

// The random entries as one line: "[from–to] alle minutes days" joined by "; ": within the window
// (all day without one) the light toggles about every so many minutes on those days.
function zufallText(sched) {
  return (Array.isArray(sched) ? sched : []).filter(z => z && typeof z === 'object' && z.random === true)
    .map(z => {
      const fenster = z.from && z.to ? `${z.from}–${z.to} ` : '';
      return `${fenster}alle ${z.freq ?? 15} ${(Array.isArray(z.days) ? z.days : []).join('')}`.trim();
    })
    .join('; ');
}
function zufallLesen(text) {
  const aus = [];
  for (const teil of text.split(';').map(x => x.trim()).filter(Boolean)) {
    const m = /^(?:(\d{1,2}:\d{2})\s*[-–]\s*(\d{1,2}:\d{2})\s+)?alle\s+(\d+(?:[.,]\d+)?)(?:\s+([0-6]+))?$/.exec(teil);
    if (!m) return { fehler: t('Zufallszeit „{text}“ ist nicht lesbar ([hh:mm–hh:mm] alle Minuten Tage 0–6)', { text: teil }) };
    const z = { random: true };
    if (m[1]) Object.assign(z, { from: m[1], to: m[2] });
    z.freq = Number(m[3].replace(',', '.'));
    z.days = [...new Set((m[4] || '').split('').filter(Boolean).map(Number))];
    aus.push(z);
  }
  return { wert: aus };
}

// The light outputs of a building, station or piece, each with its station, address and times.
function lichterFelder(ctx, o) {
  const liste = Array.isArray(o.addrs) ? o.addrs : [];
  const teile = [];
  liste.forEach((a, i) => {
    if (!a || typeof a !== 'object') return;
    const p = k => ['addrs', i, k];
    const zeiten = el('input', { type: 'text', dataset: { feld: `addrs.${i}.sched` }, disabled: !ctx.bearbeitbar(),
                                 placeholder: t('z. B. 18:30 an 01234; 23:00 aus 0123456') });
    zeiten.value = zeitenText(a.sched);
    const fehler = el('small', { class: 'fehler', role: 'alert', dataset: { fehler: `addrs.${i}.sched` }, hidden: true });
    zeiten.addEventListener('change', () => {
      const r = zeitenLesen(zeiten.value);
      if (r.fehler) { fehler.textContent = r.fehler; fehler.hidden = false; return; }
      const zufall = (Array.isArray(a.sched) ? a.sched : []).filter(z => z && z.random === true);
      ctx.aendern(() => setzen(o, p('sched'), r.wert.length || zufall.length ? [...r.wert, ...zufall] : undefined));
    });
    // The random entries beside the fixed times, each kept when the other is edited.
    const zufaellig = el('input', { type: 'text', dataset: { feld: `addrs.${i}.zufall` }, disabled: !ctx.bearbeitbar(),
                                    placeholder: t('z. B. 20:00–23:00 alle 15 0123456') });
    zufaellig.value = zufallText(a.sched);
    const zufallFehler = el('small', { class: 'fehler', role: 'alert', dataset: { fehler: `addrs.${i}.zufall` }, hidden: true });
    zufaellig.addEventListener('change', () => {
      const r = zufallLesen(zufaellig.value);
      if (r.fehler) { zufallFehler.textContent = r.fehler; zufallFehler.hidden = false; return; }
      const fest = (Array.isArray(a.sched) ? a.sched : []).filter(z => !(z && z.random === true));
      ctx.aendern(() => setzen(o, p('sched'), fest.length || r.wert.length ? [...fest, ...r.wert] : undefined));
    });
    const weg = el('button', { type: 'button', dataset: { lichtWeg: String(i) }, disabled: !ctx.bearbeitbar(),
                               on: { click: () => ctx.aendern(() => { o.addrs.splice(i, 1); if (!o.addrs.length) delete o.addrs; }) } },
                   t('Licht entfernen'));
    teile.push(el('fieldset', { class: 'gruppe-feld', dataset: { licht: String(i) } },
      el('legend', {}, String(a.name || a.id || i)),
      feld(ctx, o, p('id'), 'Kennung'), feld(ctx, o, p('name'), 'Name'),
      feld(ctx, o, p('itf'), 'Schnittstelle', 'wahl', { werte: schnittstellenWahl(ctx) }),
      feld(ctx, o, p('proto'), 'Protokoll', 'wahl', { werte: [['dcc', 'DCC'], ['motorola', 'Motorola'], ['pv', 'Pravik-Vortell']] }),
      feld(ctx, o, p('addr'), 'Adresse bzw. Knoten', 'zahl', { ganz: true, min: 0, max: 2048 }),
      a.proto === 'pv' ? feld(ctx, o, p('aspekte'), 'Aspekte', 'zahl', { ganz: true, min: 0, max: 16 })
        : feld(ctx, o, p('anAusgang'), 'An-Ausgang', 'wahl', { werte: [['gruen', t('grün')], ['rot', t('rot')]] }),
      a.proto === 'pv' ? feld(ctx, o, p('startAspekt'), 'Start-Aspekt', 'zahl', { ganz: true, min: 0, max: 15 })
        : feld(ctx, o, p('startAn'), 'Beim Start an', 'wahr'),
      zeile('Schaltzeiten', zeiten, fehler), zeile('Zufallszeiten', zufaellig, zufallFehler), weg));
  });
  const neu = el('button', { type: 'button', dataset: { lichtNeu: 'true' }, disabled: !ctx.bearbeitbar(),
                             on: { click: () => ctx.aendern(() => { (o.addrs = liste).push({ id: '', name: '', proto: 'dcc', addr: -1 }); }) } },
                 t('Licht hinzufügen'));
  return gruppe('Lichter', ...teile, neu);
}

function entkupplerFelder(ctx, o) {
  const p = k => ['entkuppler', k];
  const pv = o.entkuppler && String(o.entkuppler.swProto || '').trim().toLowerCase() === 'pv';
  return gruppe('Entkuppler',
    feld(ctx, o, p('swInterfaceId'), 'Schnittstelle', 'wahl', { werte: schnittstellenWahl(ctx) }),
    feld(ctx, o, p('swProto'), 'Protokoll', 'wahl', { werte: [['dcc', 'DCC'], ['motorola', 'Motorola'], ['pv', 'Pravik-Vortell']] }),
    feld(ctx, o, p('swAddr'), 'Adresse bzw. Knoten', 'zahl', { ganz: true, min: 0, max: 2048 }),
    pv ? feld(ctx, o, p('aspekt'), 'Aspekt', 'zahl', { ganz: true, min: 0, max: 15 }) : feld(ctx, o, p('swInvert'), 'Ausgang tauschen', 'wahr'),
    feld(ctx, o, p('pulsMs'), 'Pulslänge (ms)', 'zahl', { ganz: true, min: 50, max: 2000 }),
    decoderKnopf(o, ['entkuppler']));
}

function tasterFelder(ctx, o) {
  const d = o.direkt && typeof o.direkt === 'object' ? o.direkt : {};
  const p = k => ['direkt', k];
  const teile = [feld(ctx, o, 'modus', 'Modus', 'wahl', { werte: [['direkt', t('direkt')], ['', t('über Ablauf')]] })];
  if (o.modus === 'direkt') {
    teile.push(feld(ctx, o, p('art'), 'Art', 'wahl', { werte: [['', t('Taster')], ['schalter', t('Schalter')]] }),
               feld(ctx, o, p('entkuppler'), 'Entkupplungsgleis (Kennung)'));
    if (!d.entkuppler) {
      const proto = typeof d.protokoll === 'string' ? d.protokoll : 'dcc';
      teile.push(feld(ctx, o, p('zentrale'), 'Schnittstelle', 'wahl', { werte: schnittstellenWahl(ctx) }),
                 feld(ctx, o, p('protokoll'), 'Protokoll', 'wahl',
                      { werte: [['', 'DCC'], ['dccext', 'DCC Extended'], ['motorola', 'Motorola'], ['pv', 'Pravik-Vortell']] }));
      if (proto === 'pv') {
        teile.push(feld(ctx, o, p('knoten'), 'Knoten', 'zahl', { ganz: true, min: 1, max: 256 }),
                   feld(ctx, o, p('zustand'), 'Zustand an', 'zahl', { ganz: true, min: 0, max: 15 }),
                   feld(ctx, o, p('zustandAus'), 'Zustand aus', 'zahl', { ganz: true, min: 0, max: 15 }));
      } else {
        teile.push(feld(ctx, o, p('adresse'), 'Adresse', 'zahl', { ganz: true, min: 1, max: 2048 }));
        if (proto === 'dccext') {
          teile.push(feld(ctx, o, p('aspekt'), 'Aspekt an', 'zahl', { ganz: true, min: 0, max: 255 }),
                     feld(ctx, o, p('aspektAus'), 'Aspekt aus', 'zahl', { ganz: true, min: 0, max: 255 }));
        } else {
          teile.push(feld(ctx, o, p('ausgang'), 'An-Ausgang', 'wahl', { werte: [['gruen', t('grün')], ['rot', t('rot')]] }));
        }
      }
    }
  }
  return gruppe('Direkt schalten', ...teile);
}

export function inspektorFelder(ctx, sammlung, o) {
  const teile = [el('h3', {}, o.name || o.id ? String(o.name || o.id) : '')];
  teile.push(zeile('Kennung', el('output', { dataset: { feld: 'id' } }, typeof o.id === 'number' ? geo.zahlText(o.id) : String(o.id ?? ''))));
  if (sammlung === 'insts') {
    const f = o.type === 'flex' ? null : ctx.form(o);
    teile.push(zeile('Art', el('output', { dataset: { feld: 'type' } }, (f && f.name) || o.type)));
    teile.push(feld(ctx, o, 'name', 'Name'));
    if (o.type !== 'flex') teile.push(feld(ctx, o, 'rot', 'Drehung', 'zahl', { platzhalter: '0' }));
    if (f && f.states.length) {
      teile.push(feld(ctx, o, 'state', 'Lage', 'wahl', { werte: f.states.map(z => [z.value, z.label]), fremd: false }));
    }
    if (geo.istBuehne(o.type)) {
      if (o.type === 'turntable') {
        const mass = geo.drehscheibeMass(ctx.param, o.opts || {});
        const raster = el('select', { dataset: { feld: 'raster' }, disabled: !ctx.bearbeitbar() },
          ...geo.KONST.drehscheibenRaster.map(n => el('option', { value: String(n) }, String(n))));
        raster.value = String(mass.n);
        raster.addEventListener('change', () => ctx.aendern(() => { (o.opts ||= {}).raster = Number(raster.value); }));
        teile.push(zeile('Teilung', raster));
        const abg = el('input', { dataset: { feld: 'abgaenge' }, disabled: !ctx.bearbeitbar(), value: mass.abgaenge.join(', ') });
        abg.addEventListener('change', () => ctx.aendern(() => {
          (o.opts ||= {}).abgaenge = abg.value.split(/[\s,;]+/).filter(Boolean).map(Number).filter(Number.isInteger);
        }));
        teile.push(zeile('Abgänge', abg));
      }
      teile.push(feld(ctx, o, ['opts', 'drehzeitS'], 'Drehzeit (s)', 'zahl', { min: 0.2, max: 20 }));
      teile.push(steuerungFelder(ctx, o));
    } else if (f && f.states.length && ctx.istWeiche(o.type)) {
      teile.push(...weichenFelder(ctx, o, f), ctx.kabel.weicheFelder(o));
    } else if (o.type !== 'flex') {
      // Measured on the layout: it counts for the blocks' lengths in place of the drawing, which
      // it leaves as drawn.
      teile.push(feld(ctx, o, 'lenCm', 'Gemessene Länge (cm)', 'zahl', { min: 0, max: 100000, platzhalter: t('aus der Zeichnung') }));
    }
    if (o.type === 'uncoupler') teile.push(entkupplerFelder(ctx, o));
    // A piece other than a turnout that carries a sensor address of its own.
    if (!(f && f.states.length && ctx.istWeiche(o.type))) teile.push(zentraleZeile(ctx, 'insts', o));
    if (o.type === 'buffer' || o.type === 'turntable' || Array.isArray(o.addrs)) teile.push(lichterFelder(ctx, o));
  } else if (sammlung === 'modules') {
    teile.push(feld(ctx, o, 'name', 'Name'));
    teile.push(feld(ctx, o, 'addr', 'Modulnummer', 'zahl', { ganz: true, min: 0, max: 65535 }));
    teile.push(feld(ctx, o, 'type', 'Typ', 'wahl', { werte: ctx.modularten }));
    // A booster tile is no feedback module: it has no S88 contacts.
    if (!ctx.kabel.istBooster(o.type)) {
      teile.push(feld(ctx, o, 's88Bus', 'S88-Bus', 'wahl', { werte: [['1', '1'], ['2', '2'], ['3', '3']] }));
      teile.push(feld(ctx, o, 's88Start', 'S88-Startadresse', 'zahl', { ganz: true, min: 0, max: 65535 }));
    }
    teile.push(feld(ctx, o, 'look', 'Darstellung', 'wahl', { werte: [['drawn', t('gezeichnet')], ['photo', t('Foto')]] }));
    teile.push(...ctx.kabel.modulFelder(o));
  } else if (sammlung === 'cables') {
    teile.push(...ctx.kabel.kabelFelder(o));
  } else if (sammlung === 'signals') {
    teile.push(feld(ctx, o, 'name', 'Name'));
    teile.push(feld(ctx, o, 'sys', 'Signaltyp', 'wahl', { werte: ctx.katalog().map(k => k.id) }));
    const typ = ctx.katalog().find(k => k.id === o.sys);
    if (typ) teile.push(feld(ctx, o, 'state', 'Begriff', 'wahl', { werte: moeglicheLagen(typ), fremd: false }));
    teile.push(...signalFelder(ctx, o));
  } else if (sammlung === 'buildings') {
    teile.push(feld(ctx, o, 'name', 'Name'));
    if (o.kind === 'label') teile.push(feld(ctx, o, 'text', 'Text'));
    teile.push(feld(ctx, o, 'rot', 'Drehung', 'zahl', { platzhalter: '0' }));
    if (o.kind === 'bue') {
      teile.push(feld(ctx, o, 'span', 'Straßenbreite', 'zahl', { min: 0, max: 10000 }));
      teile.push(feld(ctx, o, 'rechtsNachS', 'Rechts später (s)', 'zahl', { min: 0, max: 30 }));
      teile.push(feld(ctx, o, 'nachlaufS', 'Nachlauf (s)', 'zahl', { min: 0, max: 60 }));
      teile.push(schrankenFelder(ctx, o, 'links', 'Schranke links'), schrankenFelder(ctx, o, 'rechts', 'Schranke rechts'));
    }
    if (o.kind === 'taster') teile.push(tasterFelder(ctx, o));
    else if (o.kind === 'logo') teile.push(...ctx.logos.felder(o));
    else if (o.kind !== 'label' && o.kind !== 'bue') teile.push(lichterFelder(ctx, o));
  } else if (sammlung === 'blocks') {
    teile.push(feld(ctx, o, 'name', 'Name'));
    teile.push(...blockFelder(ctx, o));
  }
  // Fields that do not apply are null; a null among the children would show as the text "null".
  return teile.filter(Boolean);
}
