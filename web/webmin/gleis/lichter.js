// Lights, direct push buttons and uncoupler tracks of the operate mode: every light output is
// drawn on its object in its last known state (from the "licht" frames of the follower feed),
// a click switches it (a node light offers its aspects), a direct push button is pressed (a
// switch-type one shows on from the accessory state's "taster"), an uncoupler track triggers.
//
// Names, refusals and the program's sentences go in as text nodes only.

import * as geo from './geometrie.js';
import { el } from '../dialog.js';
import { anfragen } from '../api.js';
import { serverText, t, woerterbuchErgaenzen } from '../sprache.js';

woerterbuchErgaenzen({
  'Licht {n}': 'Light {n}', 'an': 'on', 'aus': 'off', 'Aspekt {n}': 'Aspect {n}',
  '{name}: an.': '{name}: on.', '{name}: aus.': '{name}: off.', '{name}: Aspekt {n}.': '{name}: aspect {n}.',
  'Taster': 'Push button', '{name} gedrückt.': '{name} pressed.', '{name} ausgelöst.': '{name} triggered.',
  'Entkuppler {id}': 'Uncoupler {id}', 'Licht schalten: {name}': 'Switch light: {name}',
});

const idText = v => (typeof v === 'number' ? geo.zahlText(v) : String(v ?? ''));
const zahl = v => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const text = v => (typeof v === 'string' ? v : '');
const liste = v => (Array.isArray(v) ? v.filter(x => x && typeof x === 'object') : []);

// Every light output of a plan model, in the server's reading order, with its object's place.
export function lichtAusgaenge(modell) {
  const m = modell || {};
  const aus = [];
  for (const feld of ['buildings', 'stations', 'insts']) {
    for (const o of liste(m[feld])) {
      const id = idText(o.id);
      if (!id) continue;
      liste(o.addrs).forEach((a, i) => {
        const addrId = text(a.id) || String(i);
        const name = text(a.name).trim() || t('Licht {n}', { n: addrId });
        const objekt = text(o.name).trim();
        aus.push({ key: id + ':' + addrId, objekt: id, addr: addrId, o, index: i,
                   label: objekt ? objekt + ' · ' + name : name,
                   pv: text(a.proto).trim().toLowerCase() === 'pv',
                   aspekte: Math.max(2, zahl(a.aspekte) || 0) });
      });
    }
  }
  return aus;
}

// ctx: modell(), svg(name, attrs), ebene(id), kannHandeln(), meldung(text, art), menue().
export function lichterTeil(ctx) {
  let stand = {};               // light key -> { on, aspekt, um, quelle }
  let tasterAn = new Set();     // switch-type buttons that show on
  let wahl = '';                // the node light whose aspect menu is open
  const ausgaenge = () => lichtAusgaenge(ctx.modell());
  const taster = () => liste((ctx.modell() || {}).buildings).filter(b => b.kind === 'taster');
  const entkuppler = () => liste((ctx.modell() || {}).insts).filter(i => i.type === 'uncoupler');
  const ort = o => `translate(${zahl(o.px) || 0} ${zahl(o.py) || 0})`;

  function zeichnen() {
    const lichter = ausgaenge().map(l => {
      const s = stand[l.key];
      const an = !!(s && s.on);
      return ctx.svg('g', { class: 'licht' + (an ? ' an' : ''), 'data-licht': l.key, 'data-an': String(an),
                            transform: `${ort(l.o)} translate(${-12 + 12 * l.index} -18)` },
        ctx.svg('circle', { r: 5, class: 'licht-punkt' }),
        ctx.svg('title', {}, l.label + ': ' + (an ? (l.pv ? t('Aspekt {n}', { n: s.aspekt }) : t('an')) : t('aus'))));
    });
    const knoepfe = taster().map(b => {
      const id = text(b.id);
      const an = tasterAn.has(id);
      return ctx.svg('g', { class: 'taster-knopf' + (an ? ' an' : ''), 'data-taster': id, 'data-an': String(an),
                            transform: ort(b) },
        ctx.svg('rect', { x: -9, y: -9, width: 18, height: 18, rx: 4 }),
        ctx.svg('title', {}, text(b.name) || t('Taster')));
    });
    const ek = entkuppler().map(i => ctx.svg('g', { class: 'entkuppler-knopf', 'data-entkuppler': idText(i.id),
                                                     transform: ort(i) },
      ctx.svg('rect', { x: -10, y: -4, width: 20, height: 8 }),
      ctx.svg('title', {}, text(i.name).trim() || t('Entkuppler {id}', { id: idText(i.id) }))));
    ctx.ebene('lichter').replaceChildren(...ek, ...lichter, ...knoepfe);
  }

  async function schalten(l, koerper) {
    const r = await anfragen('/api/licht/schalten', { methode: 'POST', json: { objekt: l.objekt, addr: l.addr, ...koerper } });
    if (!r.ok) return ctx.meldung(serverText(r.meldung), 'fehler');
    const s = r.daten && r.daten.stand;
    if (s && typeof s === 'object') stand = { ...stand, [l.key]: s };
    zeichnen();
    ctx.meldung(s && s.on ? (l.pv ? t('{name}: Aspekt {n}.', { name: l.label, n: s.aspekt }) : t('{name}: an.', { name: l.label }))
      : t('{name}: aus.', { name: l.label }), 'info');
  }

  function menueZeichnen() {
    const box = ctx.menue();
    if (!box) return;
    const l = ausgaenge().find(x => x.key === wahl);
    box.hidden = !l;
    if (!l) return box.replaceChildren();
    box.replaceChildren(el('h4', {}, t('Licht schalten: {name}', { name: l.label })),
      el('div', { class: 'knoepfe' }, ...Array.from({ length: l.aspekte }, (_, i) => el('button', {
        type: 'button', dataset: { aspekt: String(i) }, disabled: !ctx.kannHandeln(),
        on: { click: () => { wahl = ''; menueZeichnen(); schalten(l, { aspekt: i }); } } },
      i === 0 ? t('aus') : t('Aspekt {n}', { n: i })))));
  }

  async function druecken(b) {
    const id = text(b.id);
    const schalter = b.direkt && b.direkt.art === 'schalter';
    const an = schalter ? !tasterAn.has(id) : true;
    const r = await anfragen('/api/taster', { methode: 'POST', json: { id, an } });
    if (!r.ok) return ctx.meldung(serverText(r.meldung), 'fehler');
    if (!schalter) anfragen('/api/taster', { methode: 'POST', json: { id, an: false } });
    ctx.meldung(t('{name} gedrückt.', { name: text(b.name) || t('Taster') }), 'info');
  }

  async function ausloesen(i) {
    const r = await anfragen('/api/entkuppler/ausloesen', { methode: 'POST', json: { id: idText(i.id) } });
    if (!r.ok) return ctx.meldung(serverText(r.meldung), 'fehler');
    ctx.meldung(t('{name} ausgelöst.', { name: text(i.name).trim() || t('Entkuppler {id}', { id: idText(i.id) }) }), 'info');
  }

  return {
    zeichnen,
    // The light table of a "licht" frame (also replayed to a late window).
    stand(s) { stand = s && typeof s === 'object' ? s : {}; zeichnen(); },
    taster(t2) { tasterAn = new Set(t2 && typeof t2 === 'object' ? Object.keys(t2).filter(k => t2[k]) : []); zeichnen(); },
    // True when the click meant a light, a button or an uncoupler.
    klick(ziel) {
      const g = ziel && ziel.closest ? ziel.closest('[data-licht], [data-taster], [data-entkuppler]') : null;
      if (!g) return false;
      if (!ctx.kannHandeln()) return true;
      if (g.dataset.licht !== undefined) {
        const l = ausgaenge().find(x => x.key === g.dataset.licht);
        if (!l) return true;
        if (l.pv) { wahl = l.key; menueZeichnen(); return true; }
        schalten(l, { on: !(stand[l.key] && stand[l.key].on) });
        return true;
      }
      if (g.dataset.taster !== undefined) {
        const b = taster().find(x => text(x.id) === g.dataset.taster);
        if (b) druecken(b);
        return true;
      }
      const i = entkuppler().find(x => idText(x.id) === g.dataset.entkuppler);
      if (i) ausloesen(i);
      return true;
    },
    rechte() { for (const k of (ctx.menue() || document.createElement('div')).querySelectorAll('[data-aspekt]')) k.disabled = !ctx.kannHandeln(); },
  };
}
