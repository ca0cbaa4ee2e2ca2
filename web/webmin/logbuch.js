// The logbook panel ("?panel=logbuch"): the operator's journal, kept current through the event
// "logbuch" of the shared stream. The panel holds the id of its newest entry and asks only for
// what came after it; when the server answers with the whole list ("voll"), the list is
// replaced (the id fell out, the logbook was replaced, or another project is open). Beside it
// the pins stuck onto the layout ("pins" tells of a change) and the trains' booked routes
// ("follower:routes").

import { programmName, satzText, serverText, t, woerterbuchErgaenzen } from './sprache.js';
import { bestaetigen, element } from './dialog.js';
import { anfragen } from './api.js';
import { farbeVon, pinText, pinsVon } from './gleis/pins.js';

woerterbuchErgaenzen({
  'Debug': 'Debug',
  'Info': 'Info',
  'Warnung': 'Warning',
  'Störung': 'Fault',
  'Notiz ins Logbuch …': 'Note for the logbook …',
  'Eintragen': 'Add',
  'Logbuch leeren': 'Clear the logbook',
  'Das Logbuch konnte nicht geladen werden ({fehler}).': 'The logbook could not be loaded ({fehler}).',
  'Das Logbuch konnte nicht gespeichert werden.': 'The logbook could not be saved.',
  'Das ganze Logbuch leeren?': 'Clear the whole logbook?', 'Leeren': 'Clear',
  'Das Logbuch ist leer.': 'The logbook is empty.',
  'Pinnadeln': 'Pins', 'Keine Pinnadeln.': 'No pins.', 'Fahrstraßen': 'Routes',
  'Keine Fahrstraße gebucht.': 'No route booked.', '{zug}: {bloecke}': '{zug}: {bloecke}',
  // The entries' kinds, by the word of the category column.
  'Bahnhof': 'Station', 'Block': 'Block', 'Einmessen': 'Calibration', 'Fahrt': 'Running', 'Gerät': 'Device',
  'ALLE GO': 'ALL GO', 'RailCom': 'RailCom', 'Stellen': 'Set', 'Strom': 'Power', 'System': 'System',
  'Halt': 'Stop', 'Notiz': 'Note', 'Lok': 'Locomotive', 'Wartung': 'Maintenance', 'Eichfahrt': 'Calibration run',
  // The names the server gives the entries that concern no single object.
  'Weichen': 'Turnouts', 'Geräte': 'Devices', 'Loks': 'Locomotives', 'RailCom-Sender': 'RailCom transmitter',
});

// The kinds the server and the page write, as the words of the category column; an unknown
// kind is shown as it came.
const ARTEN = {
  bahnhof: 'Bahnhof', block: 'Block', einmess: 'Einmessen', fahr: 'Fahrt', geraet: 'Gerät', go: 'ALLE GO',
  rc: 'RailCom', stell: 'Stellen', stoerung: 'Störung', strom: 'Strom', system: 'System', warn: 'Warnung',
  halt: 'Halt', notiz: 'Notiz', lok: 'Lok', wartung: 'Wartung', eich: 'Eichfahrt',
};

function artText(kind) {
  const k = text(kind);
  return Object.hasOwn(ARTEN, k) ? t(ARTEN[k]) : k;
}

// A user's name stays as it is; only the server's own names are words of the page, and the
// server's word for a run before the locomotive's name ("Einmessen BR 218").
const EIGENE_NAMEN = new Set(['Weichen', 'Geräte', 'Loks', 'RailCom-Sender']);

function nameText(name) {
  const n = text(name);
  if (EIGENE_NAMEN.has(n)) return t(n);
  const m = /^(Einmessen|Eichfahrt)( .+)?$/s.exec(n);
  return m ? t(m[1]) + (m[2] || '') : programmName(n);
}

const STROM = '/api/stream';
const HOECHSTENS = 500;
const STUFEN = ['Debug', 'Info', 'Warnung', 'Störung'];

function zeit(ts) {
  if (typeof ts !== 'number' || !Number.isFinite(ts)) return '';
  const d = new Date(ts);
  const zwei = n => String(n).padStart(2, '0');
  return `${zwei(d.getDate())}.${zwei(d.getMonth() + 1)}. ${zwei(d.getHours())}:${zwei(d.getMinutes())}:${zwei(d.getSeconds())}`;
}

function text(wert) {
  return typeof wert === 'string' ? wert : '';
}

function neueId() {
  const b = new Uint8Array(4);
  crypto.getRandomValues(b);
  return 'log-' + Date.now() + '-' + [...b].map(x => x.toString(16).padStart(2, '0')).join('');
}

export class LogbuchPanel {
  constructor(wurzel, bus) {
    this.wurzel = wurzel;
    this.bus = bus;
    this.liste = [];
    this.seq = -1;
    this.laeuft = false;
    this.nochmal = false;
    this.enden = [];
  }

  // Docked in the main window: taken out again when undocked.
  stop() {
    for (const ende of this.enden.splice(0)) if (typeof ende === 'function') ende();
  }

  start() {
    this.aufbauen();
    this.laden();
    const abo = (name, fn) => this.enden.push(this.bus.abonniere(STROM, name, fn));
    abo('logbuch', daten => {
      const seq = daten && daten.logbuch && daten.logbuch.seq;
      if (typeof seq === 'number' && seq !== this.seq) this.laden();
    });
    this.pinsSeq = -1;
    this.pinsLaden();
    abo('pins', daten => {
      const seq = daten && daten.pins && daten.pins.seq;
      if (typeof seq === 'number' && seq !== this.pinsSeq) this.pinsLaden();
    });
    this.zugNamen = new Map();
    anfragen('/api/state').then(r => {
      const zuege = r.ok && r.daten && r.daten.project && Array.isArray(r.daten.project.trains) ? r.daten.project.trains : [];
      for (const z of zuege) if (z && typeof z.id === 'string') this.zugNamen.set(z.id, text(z.name) || z.id);
      if (this.routen) this.routenZeichnen(this.routen);
    });
    abo('follower:routes', daten => {
      const f = daten && daten.follower;
      if (f && Array.isArray(f.routes)) this.routenZeichnen(f.routes);
    });
  }

  // Without the right to operate the pins are not this session's to read: the section stays hidden.
  async pinsLaden() {
    const r = await anfragen('/api/pins');
    this.pinsTeil.hidden = !r.ok;
    if (!r.ok) return;
    this.pinsSeq = typeof r.daten.seq === 'number' ? r.daten.seq : -1;
    const pins = pinsVon(r.daten);
    const zeilen = pins.map(p => {
      const li = element('li', 'logbuch-pin farbe-' + farbeVon(p));
      li.dataset.pin = p.id;
      li.append(element('span', 'pin-punkt'), element('span', 'pin-listentext', pinText(p)));
      return li;
    });
    if (!zeilen.length) zeilen.push(element('li', 'logbuch-leer', t('Keine Pinnadeln.')));
    this.pinsListe.replaceChildren(...zeilen);
  }

  routenZeichnen(routen) {
    this.routen = routen;
    const zeilen = routen.filter(r => r && typeof r.train === 'string' && Array.isArray(r.blocks) && r.blocks.length)
      .map(r => {
        const li = element('li', 'logbuch-route', t('{zug}: {bloecke}', { zug: this.zugNamen.get(r.train) || r.train,
                                                                          bloecke: r.blocks.map(String).join(' → ') }));
        li.dataset.zug = r.train;
        return li;
      });
    if (!zeilen.length) zeilen.push(element('li', 'logbuch-leer', t('Keine Fahrstraße gebucht.')));
    this.routenListe.replaceChildren(...zeilen);
  }

  aufbauen() {
    const kopf = element('div', 'logbuch-kopf');
    this.eingabe = element('input', 'logbuch-eingabe');
    this.eingabe.type = 'text';
    this.eingabe.maxLength = 500;
    this.eingabe.placeholder = t('Notiz ins Logbuch …');
    const eintragen = element('button', '', t('Eintragen'));
    eintragen.type = 'button';
    eintragen.addEventListener('click', () => this.notizEintragen());
    this.eingabe.addEventListener('keydown', ev => { if (ev.key === 'Enter') this.notizEintragen(); });
    const leeren = element('button', '', t('Logbuch leeren'));
    leeren.type = 'button';
    leeren.addEventListener('click', () => this.leeren());
    kopf.append(this.eingabe, eintragen, leeren);
    this.meldung = element('p', 'logbuch-meldung');
    this.meldung.hidden = true;
    this.ul = element('ol', 'logbuch-liste');
    this.ul.id = 'logbuch-liste';
    this.pinsListe = element('ul', 'logbuch-pins');
    this.pinsTeil = element('section', 'logbuch-nebenbei');
    this.pinsTeil.id = 'logbuch-pins';
    this.pinsTeil.hidden = true;
    this.pinsTeil.append(element('h3', '', t('Pinnadeln')), this.pinsListe);
    this.routenListe = element('ul', 'logbuch-routen');
    const routen = element('section', 'logbuch-nebenbei');
    routen.id = 'logbuch-routen';
    routen.append(element('h3', '', t('Fahrstraßen')), this.routenListe);
    this.routenListe.append(element('li', 'logbuch-leer', t('Keine Fahrstraße gebucht.')));
    this.wurzel.replaceChildren(kopf, this.meldung, this.pinsTeil, routen, this.ul);
  }

  neuesteId() {
    for (let i = this.liste.length - 1; i >= 0; i--) {
      const id = this.liste[i] && this.liste[i].id;
      if (typeof id === 'string' && id) return id;
    }
    return '';
  }

  // One load at a time; an announcement during a load asks for one more afterwards.
  async laden() {
    if (this.laeuft) {
      this.nochmal = true;
      return;
    }
    this.laeuft = true;
    try {
      do {
        this.nochmal = false;
        const ab = this.neuesteId();
        const r = await fetch('/api/logbuch' + (ab ? '?ab=' + encodeURIComponent(ab) : ''), { cache: 'no-store' });
        if (!r.ok) throw new Error(String(r.status));
        const antwort = await r.json();
        const neu = Array.isArray(antwort.logbuch) ? antwort.logbuch : [];
        this.liste = antwort.voll ? neu : this.liste.concat(neu);
        if (this.liste.length > HOECHSTENS) this.liste = this.liste.slice(-HOECHSTENS);
        this.seq = antwort.seq;
        this.zeichnen();
        this.melden('');
      } while (this.nochmal);
    } catch (e) {
      this.melden(t('Das Logbuch konnte nicht geladen werden ({fehler}).', { fehler: e.message }));
    } finally {
      this.laeuft = false;
    }
  }

  async senden(body) {
    const r = await fetch('/api/logbuch', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    }).catch(e => ({ ok: false, status: 0, text: async () => String(e) }));
    if (!r.ok) {
      const text = await r.text().catch(() => '');
      // Refused because the logbook changed since this panel read it: show what came first.
      if (r.status === 409) await this.laden();
      this.melden(text || t('Das Logbuch konnte nicht gespeichert werden.'));
    }
    return r.ok;
  }

  async notizEintragen() {
    const msg = this.eingabe.value.trim();
    if (!msg) return;
    const ok = await this.senden({ append: [{ id: neueId(), ts: Date.now(), kind: 'notiz', cat: 'notiz', name: '', msg, sev: 1 }] });
    if (ok) this.eingabe.value = '';
  }

  // Clearing names the state this panel shows: the server refuses it when entries came since.
  async leeren() {
    if (!(await bestaetigen({ titel: t('Logbuch'), text: t('Das ganze Logbuch leeren?'), ja: t('Leeren'),
                              name: 'logbuch-leeren' }))) return;
    await this.senden({ logbuch: [], seq: this.seq });
  }

  melden(nachricht) {
    this.meldung.textContent = nachricht;
    this.meldung.hidden = !nachricht;
  }

  // Newest first; every text of an entry goes in as a text node.
  zeichnen() {
    const zeilen = [];
    for (let i = this.liste.length - 1; i >= 0; i--) {
      const e = this.liste[i];
      if (!e || typeof e !== 'object') continue;
      const sev = Number.isInteger(e.sev) && e.sev >= 0 && e.sev <= 3 ? e.sev : 1;
      const li = element('li', 'logbuch-eintrag stufe-' + sev);
      li.dataset.id = text(e.id);
      li.append(element('span', 'logbuch-zeit', zeit(e.ts)),
                element('span', 'logbuch-stufe', t(STUFEN[sev])),
                element('span', 'logbuch-art', artText(e.kind)),
                element('span', 'logbuch-name', nameText(e.name)),
                element('span', 'logbuch-msg', serverText(text(e.msg))));
      if (Array.isArray(e.mehr)) {
        for (const s of e.mehr) {
          if (s && typeof s.text === 'string') li.append(element('span', 'logbuch-mehr', satzText(s)));
        }
      }
      zeilen.push(li);
    }
    if (zeilen.length === 0) zeilen.push(element('li', 'logbuch-leer', t('Das Logbuch ist leer.')));
    this.ul.replaceChildren(...zeilen);
  }
}
