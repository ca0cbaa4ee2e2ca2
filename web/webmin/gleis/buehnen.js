// The bridges of the operate mode: every turntable and transfer table drawn in its position
// (from the turnout positions; a bridge without position feedback from the requests of the
// accessory state), drawn as turning while a move lasts and as unknown where no position is
// known, and the bridge's menu: the exits with a track to move to, the commands the program
// sends for a position, and the named keys of a decoder without position feedback.
//
// Names, refusals and the program's sentences go in as text nodes only.

import * as geo from './geometrie.js';
import { el } from '../dialog.js';
import { anfragen } from '../api.js';
import { serverText, t, woerterbuchErgaenzen } from '../sprache.js';
import { tasteName } from '../buehnentasten.js';

woerterbuchErgaenzen({
  'Drehscheibe': 'Turntable', 'Schiebebühne': 'Transfer table', 'Segmentdrehscheibe': 'Sector table',
  'Abgang {n}': 'Exit {n}', 'Gleis {n}': 'Track {n}', 'Position {n}': 'Position {n}',
  'Lage unbekannt': 'Position unknown', 'Lage unbekannt · {aktion}': 'Position unknown · {aktion}',
  'dreht …': 'turning …', 'Befehle für {lage}:': 'Commands for {lage}:',
  'Ohne Steuerung: die Lage wird nur gemerkt.': 'Not controlled: the position is only recorded.',
  'Kein Gleis an der Bühne.': 'No track meets the bridge.',
  'Ohne Steuerung, weil kein Gleis an der Bühne liegt: es gibt keine Lage zum Stellen.':
    'Not controlled, because no track meets the bridge: there is no position to set.',
  '{name}: {lage} gestellt.': '{name}: {lage} set.', '{name}: {taste} gesendet.': '{name}: {taste} sent.',
  'bewegen': 'move', 'richtung': 'direction', 'licht': 'light', 'sound': 'sound',
  // The keys' own names come with buehnentasten.js.
});

// The display names of the decoder keys; the program lists a key by its id.
const idText = v => (typeof v === 'number' ? geo.zahlText(v) : String(v ?? ''));
const zahl = v => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const STANDARD_SCHRITT_S = 1.2;
// A move the program announced without its time ends at the latest after this.
const HOECHSTENS_DREHEN_S = 120;

// The bridges of a plan model.
export const buehnenDes = m => (Array.isArray(m && m.insts) ? m.insts : [])
  .filter(i => i && typeof i === 'object' && geo.istBuehne(i.type));

// The raster, the positions and how an exit relates to them, per kind.
export function buehneMass(inst, p) {
  const o = geo.optionen(inst);
  if (inst.type === 'schiebebuehne') return { art: 'schiebe', ...geo.schiebeMass(p, o) };
  if (inst.type === 'segmentscheibe') return { art: 'segment', ...geo.segmentMass(p, o) };
  return { art: '', ...geo.drehscheibeMass(p, o) };
}

// The bridge's name, else the word for its kind.
export function buehneName(inst) {
  if (inst && typeof inst.name === 'string' && inst.name.trim()) return inst.name;
  if (inst && inst.type === 'segmentscheibe') return t('Segmentdrehscheibe');
  if (inst && inst.type === 'schiebebuehne') return t('Schiebebühne');
  return t('Drehscheibe');
}

export const buehneLageText = (inst, lage) => (inst.type === 'schiebebuehne' ? t('Gleis {n}', { n: lage + 1 }) : t('Position {n}', { n: lage + 1 }));

// ctx: modell(), param(), form(inst), linien() (the plan's Linien), svg(name, attrs), ebene(id),
// kannHandeln(), meldung(text, art), neuZeichnen(), menue() (the menu's section element).
export function buehnenTeil(ctx) {
  const anforderungen = new Map();  // bridge id -> { lage, aktion } of a bridge without feedback
  const drehtBis = new Map();       // bridge id -> end of its move (ms)
  let wahl = '';                    // the bridge whose menu is open
  let gewaehlt = null;              // the position whose commands the menu shows
  let befehle = null;               // the menu bridge's answer of the command listing
  let uhr = null;

  const stuecke = () => buehnenDes(ctx.modell());
  const stueck = id => stuecke().find(i => idText(i.id) === id) || null;

  const mass = inst => buehneMass(inst, ctx.param());
  const label = buehneName;

  function schritte(m, von, nach) {
    if (!(m.n >= 1)) return 0;
    if (m.art === '') {
      const d = (((nach - von) % m.n) + m.n) % m.n;
      return Math.min(d, m.n - d);
    }
    const k = v => Math.min(m.n - 1, Math.max(0, v));
    return Math.abs(k(nach) - k(von));
  }

  function drehenBis(id, sekunden) {
    if (!(sekunden > 0)) return;
    drehtBis.set(id, Date.now() + Math.min(sekunden, HOECHSTENS_DREHEN_S) * 1000);
    zeitGeben();
  }

  // Redraws once the next move ends.
  function zeitGeben() {
    clearTimeout(uhr);
    const jetzt = Date.now();
    for (const [id, bis] of drehtBis) if (bis <= jetzt) drehtBis.delete(id);
    if (!drehtBis.size) return;
    uhr = setTimeout(() => { zeitGeben(); zeichnen(); }, Math.max(50, Math.min(...drehtBis.values()) - jetzt));
  }

  // A new position of a bridge: the piece takes it, a change is drawn as turning for the time
  // its steps take.
  function lageSetzen(inst, lage, still = false) {
    const m = mass(inst);
    const vorher = geo.buehneLage(m.n, inst);
    const bekannt = inst.state !== undefined && inst.state !== null && inst.state !== '';
    inst.state = lage;
    const nachher = geo.buehneLage(m.n, inst);
    if (still || !bekannt || vorher === nachher) return vorher !== nachher;
    const o = geo.optionen(inst);
    const schritt = zahl(o.drehzeitS) > 0 ? o.drehzeitS : STANDARD_SCHRITT_S;
    drehenBis(idText(inst.id), schritte(m, vorher, nachher) * schritt);
    return true;
  }

  // The turnout positions: a bridge's entry is its position. `still` (a fresh load) draws no
  // move. Answers the ids of the bridges whose position changed.
  function lagenAnwenden(lagen, still = false) {
    const geaendert = [];
    for (const inst of stuecke()) {
      const id = idText(inst.id);
      const a = anforderungen.get(id);
      const pos = a && a.lage >= 0 ? a.lage : lagen[id];
      if (typeof pos !== 'number' || pos < 0 || inst.state === pos) continue;
      lageSetzen(inst, pos, still);
      geaendert.push(inst.id);
    }
    if (geaendert.length) menueStand();
    return geaendert;
  }

  // The accessory state's requests of the bridges without position feedback.
  function anforderungenSetzen(m, lagen) {
    anforderungen.clear();
    for (const [id, a] of Object.entries(m && typeof m === 'object' && !Array.isArray(m) ? m : {})) {
      if (!a || typeof a !== 'object') continue;
      anforderungen.set(id, { lage: zahl(a.lage) ?? -1, aktion: typeof a.aktion === 'string' ? a.aktion : '' });
    }
    const geaendert = lagenAnwenden(lagen);
    menueStand();
    return geaendert;
  }

  // The bridges drawn over the plan: its line in its state, turning, or unknown.
  function zeichnen() {
    const g = ctx.ebene('buehnen');
    const jetzt = Date.now();
    g.replaceChildren(...stuecke().map(inst => {
      const id = idText(inst.id);
      const a = anforderungen.get(id);
      const unbekannt = !!a && a.lage < 0;
      const dreht = !unbekannt && (drehtBis.get(id) || 0) > jetzt;
      const linie = geo.buehneLinie(inst, ctx.param());
      const zustand = unbekannt ? 'unbekannt' : dreht ? 'dreht' : 'steht';
      const d = linie.map((p, i) => (i ? 'L' : 'M') + p.x.toFixed(1) + ' ' + p.y.toFixed(1)).join('');
      const teile = [ctx.svg('path', { d, class: 'buehne-linie ' + zustand })];
      if (unbekannt || dreht) {
        const mitte = linie[Math.floor(linie.length / 2)] || { x: geo.zahl(inst.px), y: geo.zahl(inst.py) };
        const e = ctx.svg('text', { x: mitte.x.toFixed(1), y: (mitte.y + 18).toFixed(1), class: 'buehne-text' });
        e.textContent = unbekannt ? (a.aktion ? t('Lage unbekannt · {aktion}', { aktion: tasteName(a.aktion) }) : t('Lage unbekannt')) : t('dreht …');
        teile.push(e);
      }
      return ctx.svg('g', { class: 'buehne', 'data-buehne': id, 'data-zustand': zustand,
                            'data-lage': unbekannt ? '-1' : String(geo.buehneLage(mass(inst).n, inst)) }, ...teile);
    }));
  }

  // The exits a track meets, as positions to move to with their names.
  function ziele(inst) {
    const m = mass(inst);
    const linien = ctx.linien();
    const eigene = geo.zahl(inst.id);
    const ports = geo.instanzPorts(inst, ctx.param(), ctx.form(inst));
    const mitGleis = new Set();
    for (const p of ports) {
      const nr = Number(p.id.slice(1));
      if (!Number.isInteger(nr)) continue;
      if (linien.mitEndeNahe(p).some(i => geo.zahl(i.id) !== eigene)) mitGleis.add(nr);
    }
    const aus = [];
    if (m.art === 'schiebe') {
      for (let i = 0; i < m.n; i++) {
        if (mitGleis.has(i) || mitGleis.has(i + m.n)) aus.push({ lage: i, text: t('Gleis {n}', { n: i + 1 }) });
      }
    } else {
      for (const nr of [...mitGleis].sort((a, b) => a - b)) {
        if (m.art === 'segment' && nr >= m.n) continue;
        aus.push({ lage: nr, text: t('Abgang {n}', { n: nr + 1 }) });
      }
    }
    return aus;
  }

  const lageText = buehneLageText;

  async function stellen(inst, koerper, gut) {
    const r = await anfragen('/api/buehne/stellen', { methode: 'POST', json: { id: idText(inst.id), ...koerper } });
    if (!r.ok) return ctx.meldung(r.meldung, 'fehler');
    const d = r.daten && typeof r.daten === 'object' ? r.daten : {};
    if (typeof d.lage === 'number' && koerper.aktion === undefined) {
      if (lageSetzen(inst, d.lage) || zahl(d.dauerS) > 0) drehenBis(idText(inst.id), zahl(d.dauerS) || 0);
      ctx.neuZeichnen();
    }
    ctx.meldung(gut(d), 'info');
  }

  async function menueOeffnen(id) {
    const inst = stueck(id);
    const box = ctx.menue();
    if (!inst || !box) return;
    wahl = id;
    gewaehlt = geo.buehneLage(mass(inst).n, inst);
    befehle = null;
    menueZeichnen();
    // The menu may open below the train controls, out of the panel's view: bring it in.
    box.scrollIntoView({ block: 'nearest' });
    const r = await anfragen('/api/buehne/befehle?id=' + encodeURIComponent(id));
    if (wahl !== id) return;
    befehle = r.ok && r.daten && typeof r.daten === 'object' ? r.daten : { steuerung: false, fehler: r.meldung };
    menueZeichnen();
    box.scrollIntoView({ block: 'nearest' });
  }

  function menueZeichnen() {
    const box = ctx.menue();
    const inst = wahl ? stueck(wahl) : null;
    if (!box) return;
    box.hidden = !inst;
    if (!inst) return box.replaceChildren();
    const darf = ctx.kannHandeln();
    const name = label(inst);
    const ziel = ziele(inst);
    const knoepfe = ziel.map(z => el('button', {
      type: 'button', dataset: { lage: String(z.lage) }, disabled: !darf,
      on: {
        click: () => {
          gewaehlt = z.lage;
          befehleZeigen(inst);
          stellen(inst, { lage: z.lage }, () => t('{name}: {lage} gestellt.', { name, lage: z.text }));
        },
        mouseenter: () => { gewaehlt = z.lage; befehleZeigen(inst); },
      },
    }, z.text));
    const teile = [el('h4', {}, name), el('p', { class: 'buehnenstand' }),
      ziel.length ? el('div', { class: 'knoepfe ziele' }, ...knoepfe) : el('p', {}, t('Kein Gleis an der Bühne.')),
      el('div', { class: 'befehle' })];
    const aktionen = befehle && Array.isArray(befehle.aktionen) ? befehle.aktionen.filter(a => a && a.gruppe !== 'einrichten') : [];
    const gruppen = new Map();
    for (const a of aktionen) {
      if (typeof a.aktion !== 'string') continue;
      if (!gruppen.has(a.gruppe)) gruppen.set(a.gruppe, []);
      gruppen.get(a.gruppe).push(a);
    }
    for (const [gruppe, liste] of gruppen) {
      teile.push(el('div', { class: 'knoepfe tasten', dataset: { gruppe: String(gruppe) } },
        el('span', { class: 'leise' }, t(String(gruppe))),
        ...liste.map(a => el('button', {
          type: 'button', dataset: { aktion: a.aktion }, disabled: !darf, title: typeof a.befehl === 'string' ? a.befehl : '',
          on: { click: () => stellen(inst, { aktion: a.aktion }, () => t('{name}: {taste} gesendet.', { name, taste: tasteName(a.aktion) })) },
        }, tasteName(a.aktion)))));
    }
    box.replaceChildren(...teile);
    menueStand();
    befehleZeigen(inst);
  }

  function menueStand() {
    const p = document.querySelector('.buehnenstand');
    const inst = wahl ? stueck(wahl) : null;
    if (!p || !inst) return;
    const a = anforderungen.get(wahl);
    const lage = a && a.lage < 0 ? -1 : geo.buehneLage(mass(inst).n, inst);
    p.dataset.lage = String(lage);
    p.replaceChildren(document.createTextNode(lage < 0
      ? (a.aktion ? t('Lage unbekannt · {aktion}', { aktion: tasteName(a.aktion) }) : t('Lage unbekannt'))
      : lageText(inst, lage)));
  }

  // The commands of the chosen position, as the program would send them.
  function befehleZeigen(inst) {
    const box = document.querySelector('#buehnenmenue .befehle');
    if (!box) return;
    if (!befehle) return box.replaceChildren();
    if (befehle.steuerung !== true) {
      return box.replaceChildren(el('p', { class: 'leise' },
        typeof befehle.fehler === 'string' && befehle.fehler ? serverText(befehle.fehler)
          // Without a track at the bridge there is no position to control: say so.
          : ziele(inst).length ? t('Ohne Steuerung: die Lage wird nur gemerkt.')
            : t('Ohne Steuerung, weil kein Gleis an der Bühne liegt: es gibt keine Lage zum Stellen.')));
    }
    if (typeof befehle.fehler === 'string' && befehle.fehler) return box.replaceChildren(el('p', { class: 'fehler' }, befehle.fehler));
    const zeile = (Array.isArray(befehle.lagen) ? befehle.lagen : []).find(z => z && z.lage === gewaehlt);
    const liste = zeile && Array.isArray(zeile.befehle) ? zeile.befehle.filter(b => typeof b === 'string') : [];
    box.replaceChildren(el('p', { class: 'leise' }, t('Befehle für {lage}:', { lage: lageText(inst, gewaehlt) })),
      zeile && zeile.fehler ? el('p', { class: 'fehler' }, String(zeile.fehler)) : el('ul', {}, ...liste.map(b => el('li', {}, b))));
  }

  return {
    ist: id => !!stueck(id),
    label: id => label(stueck(id)),
    lagenAnwenden,
    anforderungenSetzen,
    zeichnen,
    menueOeffnen,
    menueSchliessen: () => { wahl = ''; menueZeichnen(); },
    rechte: () => { if (wahl) menueZeichnen(); },
    menueStand,
  };
}
