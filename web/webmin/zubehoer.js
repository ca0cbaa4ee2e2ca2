// The accessory panel ("?panel=zubehoer"): one tile per turnout of the track plan with its
// name and stored position. A click switches a two-position turnout to its other position
// through "/api/turnout/switch"; a turnout of three or more positions (three-way, slips) offers
// each of its positions and sends the chosen index with the number of positions. What the
// command did and every refusal is shown as text under the tiles. Positions come from
// "/api/turnout/positions" and stay current through the "accessory" and "follower" events of
// the shared stream. The latest end-position feed (event "follower:endlagen") marks each
// turnout whose contacts do not confirm its position, with what the contacts show as text.
// After the turnouts the tiles of the signals, lights and bridges (zubehoer-kacheln.js).
// Below the tiles the accessory page (zubehoer-seite.js) and the accessory-decoder card, which
// reads and writes decoder CVs (zubehoer-cv.js).

import { serverText, t, woerterbuchErgaenzen } from './sprache.js';
import { element } from './dialog.js';
import { bauen, optionen, standardParameter } from './gleis/geometrie.js';
import { ZubehoerCVKarte } from './zubehoer-cv.js';
import { ZubehoerSeite } from './zubehoer-seite.js';
import { WeitereKacheln } from './zubehoer-kacheln.js';

woerterbuchErgaenzen({
  'Links': 'Left',
  'Stamm': 'Straight',
  'Rechts': 'Right',
  'Lage {lage}': 'Position {lage}',
  'Abzweig': 'Diverging',
  'Weiche': 'Turnout',
  'Der Gleisplan hat keine schaltbaren Weichen.': 'The track plan has no turnouts that can be switched.',
  'Weiche nicht geschaltet': 'Turnout not switched',
  'Weiche nicht geschaltet: Server nicht erreichbar': 'Turnout not switched: the server cannot be reached',
  '{name}: {lage}': '{name}: {lage}',
  'Endlage fehlt: {text}': 'End position lost: {text}',
  'Endlage nicht bestätigt: {text}': 'End position not confirmed: {text}',
});

// The marking of a turnout in the end-position feed: "stoerung" (lost), "offen" (not confirmed
// yet) or "" (confirmed or not supervised), with the contacts' state as text.
export function endlageMarke(stand, id) {
  const e = stand && typeof stand === 'object' ? stand[id] : undefined;
  if (!e || typeof e !== 'object') return { art: '', text: '' };
  const kontakte = typeof e.text === 'string' ? e.text : '';
  return e.stoerung === true
    ? { art: 'stoerung', text: t('Endlage fehlt: {text}', { text: kontakte }) }
    : { art: 'offen', text: t('Endlage nicht bestätigt: {text}', { text: kontakte }) };
}

// A position as the tile names it: the shape's word for it, else its number.
export function lageText(w, lage) {
  if (typeof lage !== 'number') return '—';
  return lage >= 0 && lage < w.lagen.length ? t(w.lagen[lage].label) : t('Lage {lage}', { lage });
}

const STROM = '/api/stream';

function istWeiche(typ) {
  return typeof typ === 'string' && (typ === 'y' || typ === 'dkw' || typ === 'ekw' || typ === 'dreiweg' ||
    typ.startsWith('turnout') || typ.startsWith('bogen'));
}

function zahl(wert, sonst) {
  const n = typeof wert === 'string' ? Number(wert) : wert;
  return typeof n === 'number' && Number.isFinite(n) ? n : sonst;
}

// The positions of a turnout in the order of its stored index, as the piece's shape names them.
function lagenDerForm(inst) {
  try {
    const zustaende = bauen(inst.type, standardParameter(), optionen(inst)).states;
    if (Array.isArray(zustaende) && zustaende.length > 0) {
      return zustaende.map(z => ({ wert: z.value, label: z.label }));
    }
  } catch (_) { /* a piece the shape code cannot build counts as two positions */ }
  return [{ wert: 'stamm', label: 'Stamm' }, { wert: 'abzweig', label: 'Abzweig' }];
}

// The plan's turnouts with what a switch command needs.
export function weichenDesPlans(plan) {
  const insts = plan && plan.model && Array.isArray(plan.model.insts) ? plan.model.insts : [];
  const aus = [];
  for (const i of insts) {
    if (!i || typeof i !== 'object' || !istWeiche(i.type) || i.id === undefined || i.id === null) continue;
    const adresse = zahl(i.swAddr, zahl(i.pvNode, -1));
    if (adresse < 0) continue;
    const id = String(i.id);
    aus.push({
      id,
      name: typeof i.name === 'string' && i.name.trim() ? i.name.trim() : t('Weiche') + ' ' + id,
      interfaceId: typeof i.swInterfaceId === 'string' ? i.swInterfaceId : '',
      protocol: typeof i.swProto === 'string' ? i.swProto : '',
      address: adresse,
      invert: i.swInvert === true,
      pulseMs: zahl(i.pulseMs, 0),
      lagen: lagenDerForm(i),
    });
  }
  return aus;
}

// The accessory request that puts a turnout of weichenDesPlans into position `ziel`.
export function weicheSchaltKoerper(w, ziel) {
  const mehrlagig = w.lagen.length >= 3;
  const body = {
    name: w.name, interfaceId: w.interfaceId, address: w.address, protocol: w.protocol,
    invert: w.invert, pulseMs: w.pulseMs, turnoutId: w.id, rawValue: ziel,
    state: mehrlagig ? (w.lagen[ziel].wert === 'stamm' ? 'straight' : 'diverging')
      : ziel === 0 ? 'straight' : 'diverging',
  };
  // A node turnout of several positions takes its aspect from the position and their number.
  if (mehrlagig) Object.assign(body, { value: ziel, positions: w.lagen.length });
  return body;
}

// ziel: an accessory the window was opened for ({ itf, adresse }): its decoder card is filled in
// and shown.
export class ZubehoerPanel {
  constructor(wurzel, bus, ziel = {}) {
    this.wurzel = wurzel;
    this.bus = bus;
    this.ziel = ziel || {};
    this.weichen = [];
    this.lagen = {};
    this.endlagen = {};
    this.kacheln = new Map();
  }

  start() {
    this.aufbauen();
    const geladen = Promise.all([this.laden(), this.cvKarte.zentralenLaden()]);
    if (this.ziel.itf || this.ziel.adresse) {
      this.cvKarte.vorbelegen(this.ziel.itf, this.ziel.adresse);
      geladen.then(() => this.cvKarte.wurzel.scrollIntoView({ block: 'start' }));
    }
    this.enden = [];
    const abo = (name, fn) => this.enden.push(this.bus.abonniere(STROM, name, fn));
    abo('accessory', daten => {
      this.seite.zubehoerFrame(daten && daten.accessory);
      if (daten && daten.accessory) this.weitere.buehnenSetzen(daten.accessory.buehnen);
      this.lagenLaden();
    });
    abo('follower', daten => {
      const f = daten && daten.follower;
      if (f && f.kind === 'turnout' && typeof f.id === 'string' && typeof f.pos === 'number') {
        this.lagen[f.id] = f.pos;
        this.zeichnen();
      }
    });
    abo('follower:signale', daten => {
      const f = daten && daten.follower;
      if (f && f.signale !== undefined) this.weitere.signaleSetzen(f.signale);
    });
    abo('follower:licht', daten => {
      const f = daten && daten.follower;
      if (f && f.stand !== undefined) this.weitere.lichtSetzen(f.stand);
    });
    // The end-position state is a kept value of its own event, so a panel opened late gets the
    // current one at once.
    abo('follower:endlagen', daten => {
      const f = daten && daten.follower;
      if (!f || f.kind !== 'endlagen') return;
      // Each frame carries the whole state: a turnout missing from it is confirmed.
      this.endlagen = f.stand && typeof f.stand === 'object' ? f.stand : {};
      this.zeichnen();
    });
  }

  // Docked in the main window: taken out again when undocked.
  stop() {
    for (const ende of this.enden || []) if (typeof ende === 'function') ende();
    this.enden = [];
  }

  aufbauen() {
    this.liste = element('div', 'zubehoer-liste');
    this.liste.id = 'zubehoer-liste';
    this.meldung = element('p', 'zubehoer-meldung');
    this.meldung.id = 'zubehoer-meldung';
    this.meldung.hidden = true;
    this.cvKarte = new ZubehoerCVKarte();
    this.seite = new ZubehoerSeite();
    this.seite.cvKarte = this.cvKarte;
    this.weitere = new WeitereKacheln((text, art) => this.zeigen(text, art));
    this.wurzel.replaceChildren(this.liste, this.weitere.element, this.meldung, this.seite.wurzel, this.cvKarte.wurzel);
  }

  async laden() {
    try {
      const r = await fetch('/api/trackplan', { cache: 'no-store' });
      if (r.ok) {
        const daten = await r.json();
        this.weichen = weichenDesPlans(daten && daten.trackPlan);
        this.weitere.planSetzen(daten && daten.trackPlan && daten.trackPlan.model);
      }
    } catch (_) { /* the next event tries again */ }
    await Promise.all([this.lagenLaden(), this.seite.laden(), this.lichtLaden()]);
  }

  // The lights' table until the first "follower:licht" frame.
  async lichtLaden() {
    try {
      const r = await fetch('/api/licht', { cache: 'no-store' });
      if (r.ok) {
        const d = await r.json();
        if (d && d.stand && typeof d.stand === 'object') this.weitere.lichtSetzen({ ...d.stand, ...this.weitere.licht });
      }
    } catch (_) { /* the stream brings it */ }
  }

  async lagenLaden() {
    try {
      const r = await fetch('/api/turnout/positions', { cache: 'no-store' });
      if (r.ok) {
        const daten = await r.json();
        this.lagen = daten && typeof daten.positions === 'object' && daten.positions ? daten.positions : {};
      }
    } catch (_) { /* keep what is shown */ }
    this.weitere.lagenSetzen(this.lagen);
    this.zeichnen();
  }

  zeichnen() {
    if (this.weichen.length === 0) {
      this.liste.replaceChildren(element('p', 'zubehoer-leer', t('Der Gleisplan hat keine schaltbaren Weichen.')));
      this.kacheln.clear();
      return;
    }
    const neu = [];
    for (const w of this.weichen) {
      if (w.lagen.length >= 3) {
        neu.push(this.mehrlagigeKachel(w));
        continue;
      }
      let k = this.kacheln.get(w.id);
      if (!k) {
        k = element('button', 'zubehoer-kachel');
        k.type = 'button';
        k.dataset.id = w.id;
        k.append(element('span', 'zubehoer-name'), element('span', 'zubehoer-lage'),
          element('span', 'zubehoer-endlage'));
        k.addEventListener('click', () => this.schalten(w));
        this.kacheln.set(w.id, k);
      }
      k.querySelector('.zubehoer-name').textContent = w.name;
      const lage = this.lagen[w.id];
      k.dataset.lage = typeof lage === 'number' ? String(lage) : '';
      k.querySelector('.zubehoer-lage').textContent = lageText(w, lage);
      this.endlageZeigen(k, w);
      neu.push(k);
    }
    this.liste.replaceChildren(...neu);
  }

  // A tile with one button per position; the stored one is marked.
  mehrlagigeKachel(w) {
    let k = this.kacheln.get(w.id);
    if (!k) {
      k = element('div', 'zubehoer-kachel zubehoer-mehrlagig');
      k.dataset.id = w.id;
      const wahl = element('div', 'zubehoer-lagen');
      w.lagen.forEach((lage, index) => {
        const b = element('button', 'zubehoer-lagewahl', t(lage.label));
        b.type = 'button';
        b.dataset.index = String(index);
        b.addEventListener('click', () => this.schalten(w, index));
        wahl.append(b);
      });
      k.append(element('span', 'zubehoer-name'), element('span', 'zubehoer-lage'),
        element('span', 'zubehoer-endlage'), wahl);
      this.kacheln.set(w.id, k);
    }
    k.querySelector('.zubehoer-name').textContent = w.name;
    const lage = this.lagen[w.id];
    const bekannt = typeof lage === 'number' && lage >= 0 && lage < w.lagen.length;
    k.dataset.lage = typeof lage === 'number' ? String(lage) : '';
    k.querySelector('.zubehoer-lage').textContent = lageText(w, lage);
    for (const b of k.querySelectorAll('.zubehoer-lagewahl')) {
      b.setAttribute('aria-pressed', String(bekannt && Number(b.dataset.index) === lage));
    }
    this.endlageZeigen(k, w);
    return k;
  }

  endlageZeigen(k, w) {
    const marke = endlageMarke(this.endlagen, w.id);
    k.dataset.endlage = marke.art;
    const feld = k.querySelector('.zubehoer-endlage');
    feld.textContent = marke.text;
    feld.hidden = marke.art === '';
  }

  // A two-position turnout goes to its other position; a turnout of more positions to `index`.
  async schalten(w, index) {
    const mehrlagig = w.lagen.length >= 3;
    const ziel = mehrlagig ? index : this.lagen[w.id] === 1 ? 0 : 1;
    this.meldung.hidden = true;
    const body = weicheSchaltKoerper(w, ziel);
    try {
      const r = await fetch('/api/turnout/switch', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
      });
      const text = await r.text();
      if (!r.ok) {
        let meldung = text.trim();
        try {
          const j = JSON.parse(text);
          if (j && typeof j.message === 'string') meldung = j.message;
        } catch (_) { /* plain text */ }
        this.zeigen(serverText(meldung) || t('Weiche nicht geschaltet') + ` (${r.status})`);
        return;
      }
      let detail = '';
      try {
        const j = JSON.parse(text);
        if (j && typeof j.detail === 'string') detail = j.detail;
      } catch (_) { /* no detail */ }
      this.lagen[w.id] = ziel;
      this.zeichnen();
      // What went on the wire stays at hand as the tooltip; the line says it in words.
      this.zeigen(t('{name}: {lage}', { name: w.name, lage: lageText(w, ziel) }), 'info', detail);
    } catch (e) {
      this.zeigen(t('Weiche nicht geschaltet: Server nicht erreichbar'));
    }
  }

  // A refusal ("fehler") or what a command did ("info").
  zeigen(text, art = 'fehler', detail = '') {
    this.meldung.textContent = text;
    this.meldung.dataset.art = art;
    this.meldung.title = serverText(detail);
    this.meldung.hidden = false;
  }
}
