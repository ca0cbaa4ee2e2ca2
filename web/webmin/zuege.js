// The trains panel ("?panel=zuege", or docked into the main window): every train of the project
// with its drive mode, set through "/api/train/auto" (a refusal shown under the train), the sign
// of what it waits for and the countdown of its dwell. The automatic states come from
// "/api/follower/routes" once and then from the "auto" frames of the follower stream; server
// texts are always set as text, never as markup.

import { anfragen } from './api.js';
import { el, element } from './dialog.js';
import { satzText, serverText, t, woerterbuchErgaenzen } from './sprache.js';
import { zeichenText } from './zeichen.js';
import { alarmeStarten, alarmeVon } from './alarme.js';

woerterbuchErgaenzen({
  'Kein Zug im Projekt.': 'No train in the project.',
  'Modus': 'Mode',
  'manuell': 'manual',
  'Automatik': 'Automation',
  'Stellwerk': 'Signal box',
  'Abfahrt in {s} s': 'Departure in {s} s',
  '{bahnhof} — Abfahrt in {s} s': '{bahnhof} — departure in {s} s',
  'Andocken': 'Dock',
  'Abdocken': 'Undock',
  'Züge': 'Trains',
});

const FOLGE = '/api/follower/stream';
const TAKT_MS = 250;
export const DOCK = 'dravo-dock';

const MODI = [['manuell', 'manuell'], ['auto', 'Automatik'], ['stellwerk', 'Stellwerk']];

function text(wert) {
  return typeof wert === 'string' ? wert : '';
}

function zahl(wert) {
  return typeof wert === 'number' && Number.isFinite(wert) ? wert : 0;
}

// The mode a state stands for: its own when on or in the signal box, else manual.
function modusVon(a) {
  if (!a) return 'manuell';
  const m = text(a.mode);
  if (m === 'stellwerk') return m;
  return a.on === true ? 'auto' : 'manuell';
}

// What the request of a mode asks: "auto" switches on and sends off, "stellwerk" books only.
export function modusAnfrage(train, modus) {
  if (modus === 'auto') return { trainId: train, on: true, depart: true, mode: 'auto' };
  if (modus === 'stellwerk') return { trainId: train, on: true, depart: false, mode: 'stellwerk' };
  return { trainId: train, on: false, depart: false, mode: 'manuell' };
}

// The seconds left of a dwell, rounded up, never below 0.
export function restSekunden(restMs, seitMs) {
  return Math.max(0, Math.ceil((zahl(restMs) - zahl(seitMs)) / 1000));
}

export function angedockt() {
  try {
    const l = JSON.parse(localStorage.getItem(DOCK) || '[]');
    return Array.isArray(l) ? l.filter(p => typeof p === 'string') : [];
  } catch {
    return [];
  }
}

export function dockSetzen(panel, an) {
  const l = angedockt().filter(p => p !== panel);
  if (an) l.push(panel);
  try {
    localStorage.setItem(DOCK, JSON.stringify(l));
  } catch {
    // Not remembered: the panel stays where it is.
  }
}

export class ZuegePanel {
  constructor(wurzel, bus, { jetzt = () => performance.now() } = {}) {
    this.wurzel = wurzel;
    this.bus = bus;
    this.jetzt = jetzt;
    this.zeilen = new Map();
    this.stand = new Map();
    this.ende = [];
  }

  async start() {
    this.liste = element('ul', 'zuege-liste');
    this.liste.id = 'zuege-liste';
    this.leer = element('p', 'zuege-leer', t('Kein Zug im Projekt.'));
    this.wurzel.replaceChildren(this.leer, this.liste);
    // Frames that arrive while the lists load are kept, and win over the older list.
    const frueh = [];
    let geladen = false;
    this.ende.push(this.bus.abonniere(FOLGE, 'follower', daten => {
      const f = daten && daten.follower;
      if (!f || f.kind !== 'auto' || typeof f.train !== 'string') return;
      if (!geladen) frueh.push(f);
      else this.merken(f.train, f);
    }));
    this.alarme = alarmeStarten(this.bus, liste => this.alarmeZeichnen(liste));
    const [s, r] = await Promise.all([anfragen('/api/state'), anfragen('/api/follower/routes')]);
    const zuege = (s.ok && s.daten && s.daten.project && Array.isArray(s.daten.project.trains))
      ? s.daten.project.trains : [];
    const autos = (r.ok && r.daten && r.daten.auto && typeof r.daten.auto === 'object') ? r.daten.auto : {};
    for (const z of zuege) {
      if (!z || typeof z.id !== 'string' || !z.id || this.zeilen.has(z.id)) continue;
      this.zeileAnlegen(z);
      if (autos[z.id] && typeof autos[z.id] === 'object') this.merken(z.id, { ...autos[z.id], train: z.id });
      else this.zeichnen(z.id);
    }
    geladen = true;
    this.alarmeZeichnen(this.alarme.liste());
    for (const f of frueh.splice(0)) this.merken(f.train, f);
    this.leer.hidden = this.zeilen.size > 0;
    const takt = setInterval(() => this.uhr(), TAKT_MS);
    this.ende.push(() => clearInterval(takt));
  }

  stop() {
    for (const e of this.ende.splice(0)) e();
  }

  zeileAnlegen(z) {
    const li = element('li', 'zuege-zug');
    li.dataset.zug = z.id;
    const name = element('span', 'zuege-name', text(z.name) || z.id);
    const wahl = el('select', { class: 'zuege-modus', 'aria-label': t('Modus') });
    for (const [wert, wort] of MODI) wahl.append(el('option', { value: wert }, t(wort)));
    wahl.addEventListener('change', () => this.modusSetzen(z.id, wahl.value));
    const schild = element('span', 'zuege-schild');
    const wo = element('ul', 'zuege-wo');
    const halt = element('span', 'zuege-halt');
    const balken = el('progress', { class: 'zuege-balken' });
    const meldung = element('p', 'zuege-meldung');
    const alarm = element('p', 'zuege-alarm');
    alarm.hidden = true;
    const kopf = element('div', 'zuege-kopf');
    kopf.append(name, wahl, halt, balken);
    li.append(kopf, alarm, schild, wo, meldung);
    this.liste.append(li);
    this.zeilen.set(z.id, { wahl, schild, wo, halt, balken, meldung, alarm, name: text(z.name) });
  }

  // Each train's newest open alarm, with the button that acknowledges it.
  alarmeZeichnen(liste) {
    for (const [id, zeile] of this.zeilen) {
      const a = alarmeVon(liste, id, zeile.name).pop();
      zeile.alarm.hidden = !a;
      if (!a) {
        zeile.alarm.replaceChildren();
        continue;
      }
      const knopf = el('button', { type: 'button', class: 'zuege-quittieren', on: { click: () => this.alarme.quittieren(a.id) } },
                       t('Quittieren'));
      zeile.alarm.replaceChildren(zeichenText('🛑 ' + a.text + ' '), knopf);
    }
  }

  async modusSetzen(train, modus) {
    const z = this.zeilen.get(train);
    if (!z) return;
    z.wahl.disabled = true;
    z.meldung.textContent = '';
    const r = await anfragen('/api/train/auto', { methode: 'POST', json: modusAnfrage(train, modus) });
    z.wahl.disabled = false;
    if (!r.ok) {
      z.meldung.textContent = serverText(r.meldung);
      z.wahl.value = modusVon(this.stand.get(train));
      return;
    }
    const a = this.stand.get(train) || {};
    const wirksam = text(r.daten && r.daten.mode) || modus;
    this.merken(train, { ...a, train, mode: wirksam, on: wirksam !== 'manuell', departed: r.daten && r.daten.departed === true });
  }

  // A state of the train: a frame without a dwell ends the one shown.
  merken(train, a) {
    if (!this.zeilen.has(train)) return;
    this.stand.set(train, { ...a, seit: this.jetzt() });
    this.zeichnen(train);
  }

  zeichnen(train) {
    const z = this.zeilen.get(train);
    const a = this.stand.get(train);
    if (!z) return;
    const modus = modusVon(a);
    if (!z.wahl.disabled) z.wahl.value = modus;
    z.wahl.closest('li').dataset.modus = modus;
    const satz = a && a.waitSatz && typeof a.waitSatz === 'object' ? satzText(a.waitSatz) : '';
    z.schild.textContent = satz || serverText(text(a && a.wait));
    z.schild.dataset.stufe = text(a && a.waitStufe);
    z.schild.dataset.art = text(a && a.waitArt);
    const orte = a && Array.isArray(a.waitWo) ? a.waitWo : [];
    z.wo.replaceChildren(...orte.filter(o => o && typeof o === 'object').map(o => {
      const li = element('li', 'zuege-ort');
      const ziel = text(o.ziel);
      const s = o.satz && typeof o.satz === 'object' ? satzText(o.satz) : '';
      li.textContent = ziel && s ? ziel + ': ' + s : ziel || s;
      return li;
    }));
    this.halt(train);
  }

  halt(train) {
    const z = this.zeilen.get(train);
    const a = this.stand.get(train);
    const gesamt = zahl(a && a.dwellTotalS);
    // The end of a dwell is pushed by nobody: it is over when its time has run out here.
    const rest = gesamt > 0 ? restSekunden(a.dwellRemainMs, this.jetzt() - a.seit) : 0;
    const aktiv = rest > 0 && modusVon(a) !== 'manuell';
    z.halt.hidden = !aktiv;
    z.balken.hidden = !aktiv;
    if (!aktiv) {
      z.halt.textContent = '';
      delete z.halt.dataset.rest;
      return;
    }
    const bahnhof = text(a.bahnhof);
    z.halt.dataset.rest = String(rest);
    z.halt.textContent = bahnhof
      ? t('{bahnhof} — Abfahrt in {s} s', { bahnhof, s: rest })
      : t('Abfahrt in {s} s', { s: rest });
    z.balken.max = gesamt;
    z.balken.value = Math.min(gesamt, rest);
  }

  uhr() {
    for (const train of this.zeilen.keys()) this.halt(train);
  }
}

// The panels docked into the main window: a section each, with the button that pops it out
// again. Follows the list when another window docks a panel. `weitere` adds panels of other
// modules: name → { titel, neu(inhalt, bus, teil) } (a panel with start() and stop()); a docked
// name "deck:<id>" is the panel "deck" for the part "<id>" (one locomotive's throttle).
export function dockStarten(wurzel, bus, oeffnen, weitere = {}) {
  const panele = { zuege: { titel: 'Züge', neu: (inhalt, b) => new ZuegePanel(inhalt, b) }, ...weitere };
  const offen = new Map();
  const zeichnen = () => {
    const liste = angedockt();
    for (const [name, { panel, teil }] of offen) {
      if (liste.includes(name)) continue;
      panel.stop();
      teil.remove();
      offen.delete(name);
    }
    for (const name of liste) {
      const trenn = name.indexOf(':');
      const art = Object.hasOwn(panele, name) ? panele[name]
        : trenn > 0 && Object.hasOwn(panele, name.slice(0, trenn)) ? panele[name.slice(0, trenn)] : null;
      if (!art || offen.has(name)) continue;
      const kopf = element('header', 'dock-kopf');
      const ab = el('button', { type: 'button', class: 'dock-ab' }, t('Abdocken'));
      ab.addEventListener('click', () => {
        dockSetzen(name, false);
        zeichnen();
        oeffnen(name);
      });
      kopf.append(element('h2', '', t(art.titel)), ab);
      const inhalt = element('div', 'dock-inhalt');
      const teil = element('section', 'dock-panel');
      teil.dataset.panel = name;
      teil.append(kopf, inhalt);
      wurzel.append(teil);
      const panel = art.neu(inhalt, bus, trenn > 0 ? name.slice(trenn + 1) : '');
      offen.set(name, { panel, teil });
      panel.start();
    }
    wurzel.hidden = offen.size === 0;
  };
  addEventListener('storage', e => { if (e.key === DOCK) zeichnen(); });
  zeichnen();
  return { zeichnen };
}

// The button of the pop-out window that docks the panel into the main window and closes it.
export function andockKnopf(panel) {
  const b = el('button', { type: 'button', class: 'dock-an' }, t('Andocken'));
  b.addEventListener('click', () => {
    dockSetzen(panel, true);
    window.close();
  });
  return b;
}
