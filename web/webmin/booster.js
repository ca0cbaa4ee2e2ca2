// The boosters on the module buses: the top bar's booster chip (all boosters on, off or a short;
// shown only while a bus state lists a booster module, its click is the main switch) and the
// booster panel, which lists every booster module per bus and switches single outputs.
// The chip reads the booster poll once, then the follower's "booster" push, and shares what it
// knows with the other windows of this browser.

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { panelOeffnen } from './fenster.js';
import { programmName, serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Booster': 'Boosters',
  'Booster EIN': 'Boosters ON',
  'Booster AUS': 'Boosters OFF',
  'Booster-Monitor öffnen': 'Open the booster monitor',
  'KURZSCHLUSS': 'SHORT CIRCUIT',
  'Booster: KURZSCHLUSS': 'Boosters: SHORT CIRCUIT',
  'AUS': 'OFF',
  'EIN': 'ON',
  'Booster ein — klicken zum Ausschalten': 'Boosters on — click to switch off',
  'Booster aus — klicken zum Einschalten': 'Boosters off — click to switch on',
  'Kein Booster-Modul auf einem Dravo-Bus.': 'No booster module on a Dravo bus.',
  'Adresse': 'Address',
  'Name': 'Name',
  'Typ': 'Type',
  'Kanal A': 'Output A',
  'Kanal B': 'Output B',
  'Spannung': 'Voltage',
  'Strom A': 'Current A',
  'Strom B': 'Current B',
  'Temperatur': 'Temperature',
  'Zeit': 'Time',
});

const STROM = '/api/stream';
const KANAL = 'dravo-booster-master';
// The bus stream's events arrive per interface; at most this many buses are listened to.
const MAX_BUSSE = 32;

// The booster modules of a bus state (modules with booster data).
function boosterModule(st) {
  const mods = st && Array.isArray(st.modules) ? st.modules : [];
  return mods.filter(m => m && m.booster && typeof m.booster === 'object');
}

// "an", "aus" or "kurz" over every output of every booster; null when no bus lists a booster.
export function boosterGesamt(states) {
  let gesehen = false, an = false, kurz = false;
  for (const st of Object.values(states || {})) {
    for (const m of boosterModule(st)) {
      gesehen = true;
      for (const k of [m.booster.channelA, m.booster.channelB]) {
        if (k === 2) kurz = true;
        if (k === 1) an = true;
      }
    }
  }
  if (!gesehen) return null;
  return kurz ? 'kurz' : an ? 'an' : 'aus';
}

export function kanalText(k) {
  return k === 2 ? t('KURZSCHLUSS') : k === 1 ? t('EIN') : t('AUS');
}

export function boosterChip(u, wurzel) {
  let states = {};
  let laeuft = false;
  const chip = el('button', { type: 'button', id: 'bus-booster-chip', class: 'chip bus-booster-chip', hidden: true },
                  t('Booster'));
  // Beside the switch the way to the booster window with every booster's outputs and values.
  const fenster = el('button', { type: 'button', id: 'bus-booster-fenster', class: 'chip bus-booster-fenster',
                                 title: t('Booster-Monitor öffnen'), 'aria-label': t('Booster-Monitor öffnen'),
                                 on: { click: () => panelOeffnen('booster') } }, '↗');
  // Folded into the bar's menu only when the bar has no room left (app.js).
  const gruppe = el('span', { id: 'bus-booster', class: 'bus-booster', hidden: true, dataset: { falten: 'eng' } }, chip, fenster);
  wurzel.append(gruppe);
  // At phone width the chip may sit in the menu: a short circuit is said in the message strip too.
  const kurzMeldung = el('span', { id: 'booster-kurz', class: 'booster-kurz', role: 'alert', hidden: true },
                         t('Booster: KURZSCHLUSS'));
  document.querySelector('#kopf-meldung')?.append(kurzMeldung);
  const kanal = typeof BroadcastChannel === 'function' ? new BroadcastChannel(KANAL) : null;

  function uebernehmen(neu, teilen) {
    states = neu && typeof neu === 'object' ? { ...neu } : {};
    if (teilen && kanal) kanal.postMessage({ states });
    zeichnen();
  }

  // Only the buses of stations online count: the program keeps a bus's last state while its
  // station is off, but its boosters are not on then.
  function online() {
    const s = u.staat();
    if (!s || !s.hardwareOnline) return {};
    const st = s.interfaceStatuses || {};
    return Object.fromEntries(Object.entries(states).filter(([id]) => (st[id] || {}).status === 'online'));
  }

  function zeichnen() {
    const g = boosterGesamt(online());
    gruppe.hidden = chip.hidden = g === null;
    chip.dataset.zustand = g || '';
    kurzMeldung.hidden = g !== 'kurz';
    chip.textContent = g === 'kurz' ? t('KURZSCHLUSS') : g === 'an' ? t('Booster EIN') : t('Booster AUS');
    chip.title = g === 'an' ? t('Booster ein — klicken zum Ausschalten') : t('Booster aus — klicken zum Einschalten');
    chip.disabled = laeuft || !(u.verbunden() && u.darf('operate'));
  }

  chip.addEventListener('click', async () => {
    const an = boosterGesamt(online()) === 'an';
    laeuft = true;
    zeichnen();
    const a = await anfragen('/api/power/master', { methode: 'POST', json: { on: !an } });
    laeuft = false;
    if (!a.ok) chip.title = serverText(a.meldung);
    zeichnen();
  });

  // The server pushes every change of a booster, and the stream hands a new page the last push:
  // once one came, the poll's answer, read before it perhaps, would put an older state back.
  let gepusht = false;
  if (kanal) kanal.addEventListener('message', ev => {
    if (ev.data && ev.data.states) uebernehmen(ev.data.states, false);
  });
  u.bus().abonniere(STROM, 'follower:booster', daten => {
    const f = daten && daten.follower;
    if (!f || f.kind !== 'booster') return;
    gepusht = true;
    uebernehmen(f.dravoBuses, true);
  });
  anfragen('/api/booster/poll').then(r => {
    if (!gepusht && r.ok && r.daten && r.daten.states) uebernehmen(r.daten.states, true);
  }).catch(() => {});
  zeichnen();
  return { zeichnen };
}

// `?panel=booster`: per bus a table of its booster modules from the bus stream.
export class BoosterPanel {
  constructor(wurzel) {
    this.wurzel = wurzel;
    this.busse = new Map();   // interface id → { abschnitt, tbody }
    this.namen = new Map();   // interface id → its project name
  }

  start() {
    this.leer = el('p', { class: 'booster-leer' }, t('Kein Booster-Modul auf einem Dravo-Bus.'));
    this.liste = el('div', { id: 'booster-liste', class: 'booster-liste' });
    this.meldung = el('p', { class: 'booster-meldung', role: 'status' });
    this.wurzel.replaceChildren(this.leer, this.liste, this.meldung);
    this.quelle = new EventSource('/api/interfaces/dravobus/stream');
    this.gehoert = new Set();
    const hoeren = id => {
      if (this.gehoert.has(id) || this.gehoert.size >= MAX_BUSSE) return;
      this.gehoert.add(id);
      this.quelle.addEventListener('state:' + id, ev => {
        try {
          const d = JSON.parse(ev.data);
          if (d && d.state) this.zeigen(id, d.state);
        } catch { /* a frame that is no JSON shows nothing */ }
      });
    };
    anfragen('/api/state').then(r => {
      const itfs = r.ok && r.daten && r.daten.project && Array.isArray(r.daten.project.interfaces)
        ? r.daten.project.interfaces : [];
      for (const i of itfs) {
        if (!i || typeof i.id !== 'string' || !i.id) continue;
        if (typeof i.name === 'string' && i.name.trim()) this.namen.set(i.id, programmName(i.name.trim()));
        hoeren(i.id);
      }
    }).catch(() => {});
    this.zeichnenLeer();
  }

  // Docked in the main window: taken out again when undocked.
  stop() {
    if (this.quelle) this.quelle.close();
    this.quelle = null;
  }

  zeichnenLeer() {
    let n = 0;
    for (const b of this.busse.values()) n += b.tbody.children.length;
    this.leer.hidden = n > 0;
  }

  zeigen(id, st) {
    let b = this.busse.get(id);
    if (!b) {
      const tbody = el('tbody');
      const kopf = el('tr', {}, ...['Adresse', 'Name', 'Typ', 'Kanal A', 'Kanal B', 'Spannung', 'Strom A',
                                    'Strom B', 'Temperatur', 'Zeit'].map(s => el('th', {}, t(s))));
      const abschnitt = el('section', { class: 'booster-bus', dataset: { itf: id } },
                           el('h2', {}, this.namen.get(id) || id), el('table', { class: 'booster-tabelle' }, el('thead', {}, kopf), tbody));
      b = { abschnitt, tbody };
      this.busse.set(id, b);
      this.liste.append(abschnitt);
    }
    // Rows are kept and updated in place: a state push every second would otherwise replace a
    // button between the press and the release of a click, and the click would be lost.
    const module = boosterModule(st);
    const reihen = module.map(m => {
      const alt = b.zeilen?.get(m.address);
      const z = alt || this.zeile(id);
      this.fuellen(z, m);
      return z;
    });
    b.zeilen = new Map(module.map((m, i) => [m.address, reihen[i]]));
    const jetzt = [...b.tbody.children];
    if (jetzt.length !== reihen.length || reihen.some((z, i) => jetzt[i] !== z.tr)) b.tbody.replaceChildren(...reihen.map(z => z.tr));
    this.zeichnenLeer();
  }

  zeile(id) {
    const z = { m: null, zellen: [] };
    const ausgang = buchstabe => {
      const knopf = el('button', { type: 'button', class: 'booster-kanal', dataset: { kanal: buchstabe } });
      knopf.addEventListener('click', () => { if (z.m) this.schalten(id, z.m, buchstabe); });
      return knopf;
    };
    z.knopfA = ausgang('a');
    z.knopfB = ausgang('b');
    const td = () => { const c = el('td'); z.zellen.push(c); return c; };
    const [adresse, name, typ] = [td(), td(), td()];
    const mitte = [el('td', {}, z.knopfA), el('td', {}, z.knopfB)];
    const rest = [td(), td(), td(), td(), td()];
    z.tr = el('tr', {}, adresse, name, typ, ...mitte, ...rest);
    return z;
  }

  fuellen(z, m) {
    const d = m.booster;
    const zahl = (v, e) => (typeof v === 'number' && isFinite(v) ? v.toFixed(1) + ' ' + e : '–');
    z.m = m;
    z.tr.dataset.adresse = String(m.address);
    const texte = [String(m.address), programmName(m.name), String(m.typeName || m.type),
                   zahl(d.voltageV, 'V'), zahl(d.currentA, 'A'), zahl(d.currentB, 'A'), zahl(d.temperatureC, '°C'),
                   d.updated ? String(d.updated) : '–'];
    z.zellen.forEach((c, i) => { if (c.textContent !== texte[i]) c.textContent = texte[i]; });
    for (const [knopf, k] of [[z.knopfA, d.channelA], [z.knopfB, d.channelB]]) {
      if (knopf.dataset.zustand !== String(k)) knopf.dataset.zustand = String(k);
      const text = kanalText(k);
      if (knopf.textContent !== text) knopf.textContent = text;
    }
  }

  // One output toggled (a short counts as on: a click switches it off), the other kept.
  async schalten(id, m, buchstabe) {
    const a = m.booster.channelA === 0 ? 0 : 1;
    const b = m.booster.channelB === 0 ? 0 : 1;
    const json = { id, address: m.address, channelA: buchstabe === 'a' ? 1 - a : a, channelB: buchstabe === 'b' ? 1 - b : b };
    const r = await anfragen('/api/interfaces/dravobus/channel', { methode: 'POST', json });
    this.meldung.textContent = r.ok ? '' : serverText(r.meldung);
  }
}
