// The accessory panel's tiles beside the turnouts: every signal of the track plan with its live
// aspect in words and lamps, set by hand or given back to the routes ("/api/signal/hand"); every
// light output with its state, switched with a click ("/api/licht/schalten"; a node light offers
// its aspects); every turntable and transfer table with its position, moved to a chosen one
// ("/api/buehne/stellen"). The states come from the "follower:signale", "follower:licht" and
// "accessory" events and the turnout positions, which the panel hands in. Tiles carry the names
// the user gave; a nameless signal is counted, not named by its id.
//
// Every text goes in as a text node.

import { el } from './dialog.js';
import { anfragen } from './api.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';
import { hauptWorte, vorWorte } from './fahrbegriff.js';
import { lichtAusgaenge } from './gleis/lichter.js';
import { buehneLageText, buehneMass, buehneName, buehnenDes } from './gleis/buehnen.js';
import { standardParameter } from './gleis/geometrie.js';

woerterbuchErgaenzen({
  'Signale': 'Signals', 'Lichter': 'Lights', 'Drehscheiben und Schiebebühnen': 'Turntables and transfer tables',
  'Signal {nr}': 'Signal {nr}', 'Automatik': 'Automation', 'Kein Stand bekannt.': 'No aspect known.',
  'an': 'on', 'aus': 'off', 'Aspekt {n}': 'Aspect {n}', 'Stellen': 'Set', 'Lage unbekannt': 'Position unknown',
  'Ziel': 'Target',
  '{name}: {begriff} von Hand.': '{name}: {begriff} by hand.', '{name}: wieder Automatik.': '{name}: automatic again.',
  '{name}: an.': '{name}: on.', '{name}: aus.': '{name}: off.', '{name}: Aspekt {n}.': '{name}: aspect {n}.',
  '{name}: {lage} gestellt.': '{name}: {lage} set.',
});

const HAUPT = ['halt', 'fahrt', 'langsam', 'rangier'];
const VOR = ['vrHalt', 'vrFahrt', 'vrLangsam'];

const text = v => (typeof v === 'string' ? v : '');
const objekt = v => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
const idText = v => String(v ?? '');

function lampen(farben) {
  return el('span', { class: 'fb-lampen', 'aria-hidden': 'true' }, ...farben.map(f => el('span', { class: 'fb-lampe ' + f })));
}

// zeigen(text, art): the panel's message line.
export class WeitereKacheln {
  constructor(zeigen) {
    this.zeigen = zeigen;
    this.modell = {};
    this.signale = {};
    this.licht = {};
    this.lagen = {};
    this.anforderungen = {};
    this.element = el('div', { class: 'zubehoer-weitere' });
  }

  planSetzen(modell) { this.modell = objekt(modell); this.zeichnen(); }
  signaleSetzen(m) { this.signale = objekt(m); this.zeichnen(); }
  lichtSetzen(m) { this.licht = objekt(m); this.zeichnen(); }
  lagenSetzen(m) { this.lagen = objekt(m); this.zeichnen(); }
  // The requests of bridges without position feedback, from the accessory frame.
  buehnenSetzen(m) { this.anforderungen = objekt(m); this.zeichnen(); }

  signalListe() {
    const liste = Array.isArray(this.modell.signals) ? this.modell.signals.filter(s => s && typeof s === 'object') : [];
    return liste.map((s, i) => ({ id: idText(s.id), vor: s.art === 'vor',
                                  name: text(s.name).trim() || t('Signal {nr}', { nr: String(i + 1) }) }))
      .filter(s => s.id);
  }

  zeichnen() {
    // A choice the user is making in a turntable's list stays.
    const gewaehlt = new Map([...this.element.querySelectorAll('.zk-buehne')].map(k => [k.dataset.buehne, k.querySelector('select').value]));
    const teile = [];
    const abschnitt = (titel, kacheln) => {
      if (kacheln.length) teile.push(el('section', { class: 'zubehoer-gruppe' }, el('h3', {}, t(titel)),
        el('div', { class: 'zubehoer-liste' }, ...kacheln)));
    };
    abschnitt('Signale', this.signalListe().map(s => this.signalKachel(s)));
    abschnitt('Lichter', lichtAusgaenge(this.modell).map(l => this.lichtKachel(l)));
    abschnitt('Drehscheiben und Schiebebühnen', buehnenDes(this.modell).map(i => this.buehnenKachel(i, gewaehlt.get(idText(i.id)))));
    this.element.replaceChildren(...teile);
  }

  signalKachel(s) {
    const stand = this.signale[s.id];
    const teile = [el('span', { class: 'zubehoer-name' }, s.name)];
    if (stand && typeof stand === 'object') {
      const haupt = text(stand.haupt), vor = vorWorte(text(stand.vor));
      const zeile = el('span', { class: 'zubehoer-lage zk-begriff' });
      if (haupt) {
        const [wort, farben] = hauptWorte(haupt);
        zeile.append(lampen(farben), el('span', { class: 'zk-hauptwort' }, t(wort)));
      }
      if (vor) zeile.append(lampen(vor[1]), el('span', { class: 'zk-vorwort' }, t(vor[0])));
      teile.push(zeile);
      if (text(stand.grund)) teile.push(el('span', { class: 'zk-grund' }, serverText(text(stand.grund))));
    } else {
      teile.push(el('span', { class: 'zubehoer-lage' }, t('Kein Stand bekannt.')));
    }
    const begriffe = s.vor ? VOR : HAUPT;
    const knopf = (b, wort, koerper, gut) => el('button', { type: 'button', class: 'zk-knopf', dataset: { begriff: b },
      on: { click: () => this.signalHand(s, koerper, gut) } }, wort);
    teile.push(el('div', { class: 'zubehoer-lagen' },
      ...begriffe.map(b => {
        const wort = t((s.vor ? vorWorte(b) : hauptWorte(b))[0]);
        return knopf(b, wort, s.vor ? { vor: b } : { haupt: b }, t('{name}: {begriff} von Hand.', { name: s.name, begriff: wort }));
      }),
      knopf('auto', t('Automatik'), { auto: true }, t('{name}: wieder Automatik.', { name: s.name }))));
    return el('div', { class: 'zubehoer-kachel zk-signal', dataset: { signal: s.id, haupt: text(stand && stand.haupt),
                                                                      vor: text(stand && stand.vor) } }, ...teile);
  }

  async signalHand(s, koerper, gut) {
    const r = await anfragen('/api/signal/hand', { methode: 'POST', json: { id: s.id, ...koerper } });
    if (!r.ok) return this.zeigen(serverText(r.meldung), 'fehler');
    this.zeigen(gut, 'info');
  }

  lichtKachel(l) {
    const s = objekt(this.licht[l.key]);
    const an = s.on === true;
    const zustand = an ? (l.pv ? t('Aspekt {n}', { n: String(s.aspekt) }) : t('an')) : t('aus');
    const teile = [el('span', { class: 'zubehoer-name' }, l.label), el('span', { class: 'zubehoer-lage' }, zustand)];
    if (l.pv) {
      teile.push(el('div', { class: 'zubehoer-lagen' }, ...Array.from({ length: l.aspekte }, (_, i) => el('button', {
        type: 'button', class: 'zk-knopf', dataset: { aspekt: String(i) }, 'aria-pressed': String(an ? s.aspekt === i : i === 0),
        on: { click: () => this.lichtSchalten(l, { aspekt: i }) } }, i === 0 ? t('aus') : t('Aspekt {n}', { n: String(i) })))));
      return el('div', { class: 'zubehoer-kachel zk-licht', dataset: { licht: l.key, an: String(an) } }, ...teile);
    }
    return el('button', { type: 'button', class: 'zubehoer-kachel zk-licht', dataset: { licht: l.key, an: String(an) },
                          'aria-pressed': String(an), on: { click: () => this.lichtSchalten(l, { on: !an }) } }, ...teile);
  }

  async lichtSchalten(l, koerper) {
    const r = await anfragen('/api/licht/schalten', { methode: 'POST', json: { objekt: l.objekt, addr: l.addr, ...koerper } });
    if (!r.ok) return this.zeigen(serverText(r.meldung), 'fehler');
    const s = r.daten && r.daten.stand;
    if (s && typeof s === 'object') this.licht = { ...this.licht, [l.key]: s };
    this.zeichnen();
    this.zeigen(s && s.on ? (l.pv ? t('{name}: Aspekt {n}.', { name: l.label, n: String(s.aspekt) }) : t('{name}: an.', { name: l.label }))
      : t('{name}: aus.', { name: l.label }), 'info');
  }

  buehnenKachel(inst, gewaehlt) {
    const id = idText(inst.id);
    const n = Math.max(0, Math.trunc(buehneMass(inst, standardParameter()).n || 0));
    const a = objekt(this.anforderungen[id]);
    const lage = typeof a.lage === 'number' ? a.lage : this.lagen[id];
    const bekannt = typeof lage === 'number' && lage >= 0;
    const wahl = el('select', { class: 'zk-ziel', 'aria-label': t('Ziel') },
      ...Array.from({ length: n }, (_, i) => el('option', { value: String(i) }, buehneLageText(inst, i))));
    wahl.value = gewaehlt !== undefined ? gewaehlt : String(bekannt ? lage : 0);
    const stellen = el('button', { type: 'button', class: 'zk-knopf', dataset: { stellen: id },
                                   on: { click: () => this.buehneStellen(inst, Number(wahl.value)) } }, t('Stellen'));
    return el('div', { class: 'zubehoer-kachel zk-buehne', dataset: { buehne: id, position: bekannt ? String(lage) : '-1' } },
      el('span', { class: 'zubehoer-name' }, buehneName(inst)),
      el('span', { class: 'zubehoer-lage' }, bekannt ? buehneLageText(inst, lage) : t('Lage unbekannt')),
      el('div', { class: 'zubehoer-lagen' }, wahl, stellen));
  }

  async buehneStellen(inst, lage) {
    const id = idText(inst.id);
    const r = await anfragen('/api/buehne/stellen', { methode: 'POST', json: { id, lage } });
    if (!r.ok) return this.zeigen(serverText(r.meldung), 'fehler');
    const d = objekt(r.daten);
    if (typeof d.lage === 'number') this.lagen = { ...this.lagen, [id]: d.lage };
    this.zeichnen();
    this.zeigen(t('{name}: {lage} gestellt.', { name: buehneName(inst), lage: buehneLageText(inst, typeof d.lage === 'number' ? d.lage : lage) }), 'info');
  }
}
