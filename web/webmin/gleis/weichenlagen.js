// A turnout's position table and its end-position contacts in the inspector. The table says,
// per position, which output each address gets ("lagenBits"), whether the second address goes
// first ("lagenFolge"), with a pause between the two ("antriebWarten"), the extended aspect of
// each position ("lagenAspekte") and a switching node's aspect per state ("pvAspekte"); the
// contacts name the green and the red feedback contact of each drive ("endlagen"). The page
// computes the defaults as the driving map does, so what it shows is what the turnout gets.

import { el } from '../dialog.js';
import { t, woerterbuchErgaenzen } from '../sprache.js';
import { feld, gruppe, zeile, setzen, gesetzt, schnittstellenWahl } from './inspektor.js';

woerterbuchErgaenzen({
  'Lagentabelle': 'Position table',
  'Lage': 'Position',
  'Adresse {n}': 'Address {n}',
  'Zweite zuerst': 'Second first',
  'Zwischen den Befehlen warten': 'Pause between the commands',
  'Aspekt je Lage': 'Aspect per position',
  'Zwei Lagen tragen denselben Aspekt: keine von ihnen wird geschaltet.': 'Two positions carry the same aspect: neither of them is switched.',
  'Knoten-Aspekt je Stellung': 'Node aspect per state',
  'Jede Zahl von 0 bis {max} genau einmal.': 'Each number from 0 to {max} exactly once.',
  'Klick schaltet den Ausgang zwischen grün (1) und rot (0).': 'A click switches the output between green (1) and red (0).',
  'Endlagen-Kontakte': 'End-position contacts',
  'Antrieb {n} grün': 'Drive {n} green',
  'Antrieb {n} rot': 'Drive {n} red',
  'Ohne Adresse bleibt die Tabelle leer.': 'Without an address the table stays empty.',
});

const HAND = o => gesetzt(o.handWeiche) || gesetzt(o.federzunge);

// The positions of a shape: its own, or one per state.
export function lagenVon(f) {
  return Array.isArray(f.lagen) && f.lagen.length ? f.lagen : f.states.map(z => ({ label: z.label, wege: [z.value] }));
}

const zweiteAdresse = o => typeof o.swAddr2 === 'number' && o.swAddr2 > 0 && (typeof o.swAddr !== 'number' || o.swAddr2 !== o.swAddr);

// Extended commands: only where the interface takes them, which the map knows; the page goes by
// the turnout's own choice.
const erweitert = o => !HAND(o) && o.dccModus === 'ext' && (!o.swProto || o.swProto === 'dcc');

function adressZahl(o, f) {
  if (erweitert(o)) return 1;
  if (lagenVon(f).length > 2) return 2;
  if (f.states.length === 2 && !HAND(o) && zweiteAdresse(o)) return 2;
  return 1;
}

function bitsVorschlag(weg, j, n) {
  if (n === 2 && /^[AB][CD]$/.test(weg)) return [weg[0] === 'A' ? 1 : 0, weg[1] === 'C' ? 1 : 0];
  if (n === 2 && ['stamm', 'up', 'down'].includes(weg)) return [weg === 'up' ? 1 : 0, weg === 'down' ? 1 : 0];
  return Array.from({ length: n }, (_, k) => (j >> (n - 1 - k)) & 1);
}

// The bits of each position as the table switches them (before an inversion of two states).
function tabellenBits(o, f) {
  const n = adressZahl(o, f);
  const gleich = f.states.length === 2 && n === 2;
  const roh = Array.isArray(o.lagenBits) ? o.lagenBits : [];
  return lagenVon(f).map((l, j) => {
    const basis = gleich ? [j & 1, j & 1] : bitsVorschlag(l.wege[0] || '', j, n);
    const r = Array.isArray(roh[j]) ? roh[j] : [];
    return basis.map((b, k) => (r[k] === 1 ? 1 : r[k] === 0 ? 0 : b));
  });
}

function tabelleNoetig(o, f) {
  if (o.swProto === 'pv') return false;
  if (f.states.length > 2) return true;
  return f.states.length === 2 && !HAND(o) && (erweitert(o) || zweiteAdresse(o));
}

const DREIWEG = { stamm: 0, up: 1, down: 2 };

function extVorgabe(o, f) {
  const lagen = lagenVon(f);
  if (o.type === 'dreiweg') {
    const v = f.states.map(z => DREIWEG[z.value]);
    if (v.every(x => x !== undefined) && v.length === lagen.length) return v;
  }
  return lagen.map((_, i) => i);
}

function extAspekte(o, f) {
  const l = o.lagenAspekte, n = lagenVon(f).length;
  return Array.isArray(l) && l.length === n && l.every(x => Number.isInteger(x) && x >= 0 && x <= 127) ? l : extVorgabe(o, f);
}

// The whole list with one entry changed; missing entries get their defaults.
function listeMit(alt, vorgabe, i, wert) {
  const neu = vorgabe.map((v, k) => (Array.isArray(alt) && alt[k] !== undefined && alt[k] !== null ? alt[k] : v));
  neu[i] = wert;
  return neu;
}

function bitTaste(ctx, o, f, j, k, bit) {
  return el('button', { type: 'button', class: 'lagebit ' + (bit ? 'gruen' : 'rot'), disabled: !ctx.bearbeitbar(),
                        dataset: { lageBit: `${j}.${k}`, wert: String(bit) },
                        title: t('Klick schaltet den Ausgang zwischen grün (1) und rot (0).'),
                        on: { click: () => ctx.aendern(() => {
                          const bits = tabellenBits(o, f);
                          bits[j][k] = 1 - bits[j][k];
                          setzen(o, ['lagenBits'], bits);
                        }) } }, bit ? t('grün') : t('rot'));
}

function tabelle(ctx, o, f) {
  const lagen = lagenVon(f);
  const n = adressZahl(o, f);
  const teile = [];
  if (erweitert(o)) {
    const asp = extAspekte(o, f);
    const doppelt = new Set(asp.filter((a, i) => asp.indexOf(a) !== i));
    lagen.forEach((l, j) => {
      const eingabe = el('input', { type: 'text', inputMode: 'numeric', dataset: { feld: `lagenAspekte.${j}` }, disabled: !ctx.bearbeitbar() });
      eingabe.value = String(asp[j]);
      const fehler = el('small', { class: 'fehler', role: 'alert', hidden: true, dataset: { fehler: `lagenAspekte.${j}` } });
      eingabe.addEventListener('change', () => {
        const w = Number(eingabe.value.trim());
        if (!/^\d+$/.test(eingabe.value.trim()) || w > 127) {
          fehler.textContent = t('Erlaubt sind {min} bis {max}.', { min: 0, max: 127 });
          fehler.hidden = false;
          return;
        }
        ctx.aendern(() => setzen(o, ['lagenAspekte'], listeMit(extAspekte(o, f), extVorgabe(o, f), j, w)));
      });
      teile.push(zeile(l.label, eingabe, fehler));
    });
    if (doppelt.size) teile.push(el('small', { class: 'fehler', dataset: { hinweis: 'aspekt-doppelt' } }, t('Zwei Lagen tragen denselben Aspekt: keine von ihnen wird geschaltet.')));
    return gruppe('Aspekt je Lage', ...teile);
  }
  const bits = tabellenBits(o, f);
  const folge = Array.isArray(o.lagenFolge) ? o.lagenFolge : [];
  const kopf = el('div', { class: 'lagenzeile kopf' }, el('span', {}, t('Lage')),
    ...Array.from({ length: n }, (_, k) => el('span', {}, t('Adresse {n}', { n: k + 1 }))),
    n === 2 ? el('span', {}, t('Zweite zuerst')) : null);
  const zeilen = lagen.map((l, j) => {
    const zuerst = el('input', { type: 'checkbox', dataset: { feld: `lagenFolge.${j}` }, disabled: !ctx.bearbeitbar() });
    zuerst.checked = folge[j] === 1;
    zuerst.addEventListener('change', () => ctx.aendern(() => {
      const neu = listeMit(folge, lagen.map(() => 0), j, zuerst.checked ? 1 : 0);
      setzen(o, ['lagenFolge'], neu.some(x => x === 1) ? neu : undefined);
    }));
    return el('div', { class: 'lagenzeile', dataset: { lage: String(j) } }, el('span', {}, l.label),
      ...bits[j].map((b, k) => bitTaste(ctx, o, f, j, k, b)), n === 2 ? zuerst : null);
  });
  const ohneAdresse = !(typeof o.swAddr === 'number' && o.swAddr > 0) || (n === 2 && !(typeof o.swAddr2 === 'number' && o.swAddr2 > 0));
  return gruppe('Lagentabelle', kopf, ...zeilen,
    n === 2 ? feld(ctx, o, 'antriebWarten', 'Zwischen den Befehlen warten', 'wahr') : null,
    ohneAdresse ? el('small', { class: 'leise' }, t('Ohne Adresse bleibt die Tabelle leer.')) : null);
}

// A switching node's aspect per state, for the kinds whose states it numbers itself: a
// permutation of 0 … n-1, or nothing (then the defaults).
function pvTabelle(ctx, o, f) {
  const n = f.states.length;
  const lagen = lagenVon(f);
  if (!(o.type === 'ekw' || o.type === 'dreiweg' || (o.type === 'dkw' && lagen.length === n)) || n < 2) return null;
  const vorgabe = o.type === 'dreiweg' ? f.states.map(z => DREIWEG[z.value] ?? 0) : f.states.map((_, i) => i);
  const jetzt = Array.isArray(o.pvAspekte) && o.pvAspekte.length === n ? o.pvAspekte : vorgabe;
  const fehler = el('small', { class: 'fehler', role: 'alert', hidden: true, dataset: { fehler: 'pvAspekte' } });
  const eingaben = f.states.map((_, i) => {
    const e = el('input', { type: 'text', inputMode: 'numeric', dataset: { feld: `pvAspekte.${i}` }, disabled: !ctx.bearbeitbar() });
    e.value = String(jetzt[i]);
    return e;
  });
  const felder = f.states.map((z, i) => {
    const e = eingaben[i];
    e.addEventListener('change', () => {
      const neu = eingaben.map(x => (/^\d+$/.test(x.value.trim()) ? Number(x.value.trim()) : NaN));
      const ok = neu.every(x => Number.isInteger(x) && x >= 0 && x < n) && new Set(neu).size === n;
      if (!ok) {
        fehler.textContent = t('Jede Zahl von 0 bis {max} genau einmal.', { max: n - 1 });
        fehler.hidden = false;
        return;
      }
      ctx.aendern(() => setzen(o, ['pvAspekte'], neu));
    });
    return zeile(z.label, e);
  });
  return gruppe('Knoten-Aspekt je Stellung', ...felder, fehler);
}

// The position settings inside the turnout's switching group.
export function weichenLagen(ctx, o, f) {
  if (o.swProto === 'pv') return [pvTabelle(ctx, o, f)].filter(Boolean);
  return tabelleNoetig(o, f) ? [tabelle(ctx, o, f)] : [];
}

// The end-position contacts: one pair per drive (two for three and more positions).
export function endlagenFelder(ctx, o, f) {
  const antriebe = lagenVon(f).length < 3 ? 1 : 2;
  const teile = [feld(ctx, o, ['endlagen', 'itf'], 'Rückmelde-Schnittstelle', 'wahl', { werte: schnittstellenWahl(ctx) })];
  for (let i = 0; i < antriebe; i++) {
    const nachher = () => {
      // Contacts without an address go, and so does the whole entry without any.
      const a = o.endlagen && Array.isArray(o.endlagen.a) ? o.endlagen.a : [];
      for (let k = 0; k < a.length; k++) if (a[k] === undefined) a[k] = {};
      if (!a.some(x => x && (x.gn || x.rt))) delete o.endlagen;
    };
    teile.push(feld(ctx, o, ['endlagen', 'a', i, 'gn'], t('Antrieb {n} grün', { n: i + 1 }), 'melder', { nachher }),
               feld(ctx, o, ['endlagen', 'a', i, 'rt'], t('Antrieb {n} rot', { n: i + 1 }), 'melder', { nachher }));
  }
  return gruppe('Endlagen-Kontakte', ...teile);
}
