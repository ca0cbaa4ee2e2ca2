// A signal's fitted parts, its own picture per state, the separately switched distant part of a
// combined signal and the commands of a signal switched by plain accessory commands, in the
// inspector. Each writes the raw key the driving map and the plan drawing read: "teile",
// "begriffe", "vorSchalten" and "basic".

import { el } from '../dialog.js';
import { t, woerterbuchErgaenzen } from '../sprache.js';
import { feld, gruppe, zeile, setzen, schnittstellenWahl, adressGrenzen } from './inspektor.js';
import { moeglicheLagen, hatTeil } from './signale.js';

woerterbuchErgaenzen({
  'Ausstattung': 'Fitted parts',
  'Eigene Bilder': 'Own pictures',
  'aus dem Signaltyp ({bild})': 'from the signal type ({bild})',
  'Vorsignal getrennt schalten': 'Switch the distant part separately',
  'Vorsignal schalten': 'Distant part switching',
  'Einfache Befehle je Begriff': 'Plain commands per aspect',
  'z. B. 12:1, 13:0 (Adresse:Ausgang)': 'e.g. 12:1, 13:0 (address:output)',
  'Befehle „{text}“ sind nicht lesbar: Adresse:Ausgang, Adresse 1 bis 2048, Ausgang 0 oder 1.':
    'Commands “{text}” are not readable: address:output, address 1 to 2048, output 0 or 1.',
});

const istObjekt = v => !!v && typeof v === 'object' && !Array.isArray(v);
const stamm = s => s.split('@')[0];
const istVor = s => stamm(s).startsWith('vr');

function teileGruppe(ctx, o, typ) {
  const teile = Array.isArray(typ.ausstattung) ? typ.ausstattung.filter(x => x && typeof x.id === 'string') : [];
  if (!teile.length) return null;
  return gruppe('Ausstattung', ...teile.map(teil => {
    const k = el('input', { type: 'checkbox', dataset: { feld: `teile.${teil.id}` }, disabled: !ctx.bearbeitbar() });
    k.checked = hatTeil(teil, o);
    // The type's default needs no entry of its own.
    k.addEventListener('change', () => ctx.aendern(() => setzen(o, ['teile', teil.id], k.checked === (teil.standard === true) ? undefined : k.checked)));
    return zeile(teil.id, k);
  }));
}

// The part states a picture can be chosen for: main and distant states, with speed steps.
function teilZustaende(typ) {
  const aus = [];
  for (const s of moeglicheLagen(typ)) for (const teil of s.split(' / ')) if (!aus.includes(teil)) aus.push(teil);
  return aus;
}

function bilderGruppe(ctx, o, typ) {
  const vb = typ.vorbelegung || {};
  const felder = teilZustaende(typ).map(z => {
    const bilder = Object.keys((istVor(z) ? typ.bilderVor : typ.bilder) || {});
    const vorgabe = vb[z] ?? vb[stamm(z)] ?? '';
    return feld(ctx, o, ['begriffe', z], z, 'wahl',
                { werte: [['', t('aus dem Signaltyp ({bild})', { bild: vorgabe || '—' })], ...bilder.map(b => [b, b])] });
  });
  return felder.length ? gruppe('Eigene Bilder', ...felder) : null;
}

// The distant part of a combined signal on a binding of its own ("vorSchalten").
function vorGruppe(ctx, o, typ) {
  if ((o.art || typ.art) !== 'kombi' || !istObjekt(typ.bilderVor) || !Object.keys(typ.bilderVor).length) return null;
  const an = istObjekt(o.vorSchalten);
  const k = el('input', { type: 'checkbox', dataset: { feld: 'vorSchalten' }, disabled: !ctx.bearbeitbar() });
  k.checked = an;
  k.addEventListener('change', () => ctx.aendern(() => setzen(o, ['vorSchalten'], k.checked ? { swProto: 'dcc' } : undefined)));
  const teile = [zeile('Vorsignal getrennt schalten', k)];
  if (an) {
    const p = key => ['vorSchalten', key];
    const vor = { art: 'vor', bilder: typ.bilderVor, bilderVor: typ.bilderVor, stufen: typ.stufen };
    teile.push(
      feld(ctx, o, p('swInterfaceId'), 'Schnittstelle', 'wahl', { werte: schnittstellenWahl(ctx) }),
      feld(ctx, o, p('swProto'), 'Protokoll', 'wahl', { werte: [['dcc', 'DCC'], ['motorola', 'Motorola'], ['pv', t('Schaltknoten')]] }),
      feld(ctx, o, p('swAddr'), 'Adresse', 'zahl', { grenzen: adressGrenzen(o, ['vorSchalten']) }),
      ...[...moeglicheLagen(vor), 'vrDunkel'].map(z => feld(ctx, o, ['vorSchalten', 'aspekte', z], z, 'zahl', { ganz: true, min: 0, max: 255 })));
  }
  return gruppe('Vorsignal schalten', ...teile);
}

// "basic": per state a list of { a: address, p: output }, entered as "12:1, 13:0".
const basicText = l => (Array.isArray(l) ? l.filter(istObjekt).map(b => `${b.a}:${b.p}`).join(', ') : '');
function basicLesen(text) {
  const aus = [];
  for (const teil of text.split(/[,;]+/).map(x => x.trim()).filter(Boolean)) {
    const m = /^(\d{1,4})\s*:\s*([01])$/.exec(teil);
    if (!m || Number(m[1]) < 1 || Number(m[1]) > 2048) return null;
    aus.push({ a: Number(m[1]), p: Number(m[2]) });
  }
  return aus;
}

function basicGruppe(ctx, o, typ) {
  const basic = o.dccModus === 'basic' || o.swProto === 'motorola';
  if (!basic || !o.swProto || o.swProto === 'pv') return null;
  const felder = moeglicheLagen(typ).map(z => {
    const e = el('input', { type: 'text', dataset: { feld: `basic.${z}` }, disabled: !ctx.bearbeitbar(),
                            placeholder: t('z. B. 12:1, 13:0 (Adresse:Ausgang)') });
    e.value = basicText(istObjekt(o.basic) ? o.basic[z] : null);
    const fehler = el('small', { class: 'fehler', role: 'alert', hidden: true, dataset: { fehler: `basic.${z}` } });
    e.addEventListener('change', () => {
      const l = basicLesen(e.value);
      if (!l) {
        fehler.textContent = t('Befehle „{text}“ sind nicht lesbar: Adresse:Ausgang, Adresse 1 bis 2048, Ausgang 0 oder 1.', { text: e.value.trim() });
        fehler.hidden = false;
        return;
      }
      ctx.aendern(() => setzen(o, ['basic', z], l.length ? l : undefined));
    });
    return zeile(z, e, fehler);
  });
  return gruppe('Einfache Befehle je Begriff', ...felder);
}

export function signalTeile(ctx, o, typ) {
  if (!typ) return [];
  return [teileGruppe(ctx, o, typ), bilderGruppe(ctx, o, typ), vorGruppe(ctx, o, typ), basicGruppe(ctx, o, typ)].filter(Boolean);
}
