// The feedback panel ("?panel=melder"): for every interface that delivers feedback its modules
// and contacts, live from the event "feedback:<id>" of the shared stream. Modules that are only
// heard on the bus are marked; the channels that report a current ("strom:<id>") show it with
// their track quality; each interface has a rescan button and one that reads its state (from the
// device when its stream is not running), each showing the answer or the refusal as text. A RailCom address read on an occupied contact that belongs to no locomotive
// can be taken into the project with one click. Server texts are always set as text, never as
// markup.

import { programmName, serverText, t, woerterbuchErgaenzen } from './sprache.js';
import { anfragen } from './api.js';
import { element } from './dialog.js';
import { s88FirmwareDialog } from './firmware.js';
import { stromText } from './messwerte.js';

woerterbuchErgaenzen({
  'Kein Interface mit Rückmeldung im Projekt.': 'No interface with feedback in the project.',
  'Bus neu abfragen': 'Scan the bus again',
  'Noch kein Stand.': 'No state yet.',
  'Bus wird abgefragt …': 'Scanning the bus …',
  '{n} Modul(e) gefunden': '{n} module(s) found',
  'kein laufender Strom': 'no running stream',
  'Stand {zeit}': 'As of {zeit}',
  'Nur am Bus gehört — zählt erst, wenn der Gleisplan ihn bindet':
    'Only heard on the bus — counts once the track plan binds it',
  '(nur gehört)': '(only heard)',
  'zuletzt geändert {zeit}': 'last changed {zeit}',
  'RailCom {adresse} auf Modul {modul} Kanal {kanal}': 'RailCom {adresse} on module {modul} channel {kanal}',
  'In den Bestand übernehmen': 'Add to the roster',
  '„{name}“ angelegt': '“{name}” created',
  'gehört zu „{name}“': 'belongs to “{name}”',
  'Kanal': 'Channel',
  'Gleisqualität': 'Track quality',
  'Rohwert {roh}': 'Raw value {roh}',
  'Stand lesen': 'Read state',
  'Stand gelesen.': 'State read.',
  'Melderstatus nicht lesbar: {fehler}': 'Sensor states not readable: {fehler}',
  'kein Meldeinterface gefunden': 'no feedback interface found',
});

const STROM = '/api/stream';
// The module types whose firmware the dialog updates (Kanto-8 v2 and Kanto-8P v2).
const FW_MODULE = new Set([49, 52]);

function text(wert) {
  return typeof wert === 'string' ? wert : '';
}

function zahl(wert) {
  return typeof wert === 'number' && Number.isFinite(wert) ? wert : 0;
}

export class MelderPanel {
  constructor(wurzel, bus) {
    this.wurzel = wurzel;
    this.bus = bus;
    this.abschnitte = new Map();
    this.loks = [];
    this.staende = new Map();
    // id → "module:channel" → the channel's current readings ("strom:<id>").
    this.stroeme = new Map();
    this.enden = [];
  }

  // The locomotive RailCom reports for this address: DCC by its address, mfx by its RailCom
  // address; Motorola and analog send none.
  lokFuer(adresse) {
    for (const l of this.loks) {
      const p = text(l && l.protocol).trim().toLowerCase();
      if (p === 'mm' || p === 'motorola' || p === 'analog') continue;
      const nr = p === 'mfx' ? zahl(l.railcomAddress) : zahl(l.address);
      if (nr === adresse) return l;
    }
    return null;
  }

  async start() {
    this.liste = element('div', 'melder-liste');
    this.liste.id = 'melder-liste';
    this.leer = element('p', 'melder-leer', t('Kein Interface mit Rückmeldung im Projekt.'));
    this.wurzel.replaceChildren(this.leer, this.liste);
    const r = await anfragen('/api/state');
    const itfs = (r.ok && r.daten && r.daten.project && Array.isArray(r.daten.project.interfaces))
      ? r.daten.project.interfaces : [];
    this.loks = (r.ok && r.daten && r.daten.project && Array.isArray(r.daten.project.locos))
      ? r.daten.project.locos : [];
    for (const itf of itfs) {
      if (!itf || typeof itf.id !== 'string' || !itf.id) continue;
      if (!Array.isArray(itf.capabilities) || !itf.capabilities.includes('feedback')) continue;
      this.abschnittAnlegen(itf);
    }
    this.leer.hidden = this.abschnitte.size > 0;
  }

  abschnittAnlegen(itf) {
    const wurzel = element('section', 'melder-itf');
    wurzel.dataset.itf = itf.id;
    const kopf = element('div', 'melder-kopf');
    kopf.append(element('h2', '', programmName(text(itf.name)) || itf.id));
    const knopf = element('button', 'melder-rescan', t('Bus neu abfragen'));
    knopf.type = 'button';
    const meldung = element('span', 'melder-meldung');
    knopf.addEventListener('click', () => this.neuAbfragen(itf.id, knopf, meldung));
    // The state outside the live stream: read from the device when its stream is not running.
    const lesen = element('button', 'melder-lesen', t('Stand lesen'));
    lesen.type = 'button';
    lesen.addEventListener('click', () => this.standLesen(itf.id, lesen, meldung));
    kopf.append(knopf, lesen, meldung);
    const stand = element('p', 'melder-stand', t('Noch kein Stand.'));
    const module = element('div', 'melder-module');
    const railcom = element('ul', 'melder-railcom');
    const rcMeldung = element('p', 'melder-meldung melder-rc-meldung');
    wurzel.append(kopf, stand, module, railcom, rcMeldung);
    this.liste.append(wurzel);
    this.abschnitte.set(itf.id, { stand, module, railcom, rcMeldung });
    this.enden.push(this.bus.abonniere(STROM, 'feedback:' + itf.id, daten => {
      if (daten && daten.feedback) this.zeichnen(itf.id, daten.feedback);
    }));
    // Only the channels that carry a reading come; one that is missing reads nothing now.
    this.enden.push(this.bus.abonniere(STROM, 'strom:' + itf.id, daten => {
      const liste = daten && daten.strom && Array.isArray(daten.strom.channels) ? daten.strom.channels : [];
      this.stroeme.set(itf.id, new Map(liste.filter(k => k && typeof k === 'object')
        .map(k => [`${zahl(k.module)}:${zahl(k.channel)}`, k])));
      this.stromZeichnen(itf.id);
    }));
  }

  // Docked in the main window: taken out again when undocked.
  stop() {
    for (const ende of this.enden.splice(0)) if (typeof ende === 'function') ende();
  }

  async neuAbfragen(id, knopf, meldung) {
    knopf.disabled = true;
    meldung.textContent = t('Bus wird abgefragt …');
    const r = await anfragen('/api/feedback/rescan?id=' + encodeURIComponent(id), { methode: 'POST' });
    knopf.disabled = false;
    if (!r.ok) {
      meldung.textContent = r.meldung;
      meldung.classList.add('melder-fehler');
      return;
    }
    meldung.classList.remove('melder-fehler');
    meldung.textContent = t('{n} Modul(e) gefunden', { n: zahl(r.daten && r.daten.modules) }) +
      (r.daten && r.daten.live ? '' : ' — ' + t('kein laufender Strom'));
  }

  async standLesen(id, knopf, meldung) {
    knopf.disabled = true;
    const r = await anfragen('/api/feedback/refresh', { methode: 'POST', json: { interfaceId: id } });
    knopf.disabled = false;
    const st = r.ok && r.daten && r.daten.feedback;
    const fehler = r.ok ? text(r.daten && r.daten.melderError) : r.meldung;
    meldung.classList.toggle('melder-fehler', !!fehler);
    meldung.textContent = !r.ok ? serverText(fehler)
      : fehler ? t('Melderstatus nicht lesbar: {fehler}', { fehler: serverText(fehler) }) : t('Stand gelesen.');
    if (st && typeof st === 'object') this.zeichnen(id, st);
  }

  zeichnen(id, st) {
    const a = this.abschnitte.get(id);
    if (!a) return;
    a.stand.textContent = t('Stand {zeit}', { zeit: text(st.updated) });
    const kanaele = new Map();
    for (const k of Array.isArray(st.channels) ? st.channels : []) {
      const m = zahl(k && k.module);
      if (!kanaele.has(m)) kanaele.set(m, []);
      kanaele.get(m).push(k);
    }
    const teile = [];
    for (const m of Array.isArray(st.modules) ? st.modules : []) {
      if (!m) continue;
      const addr = zahl(m.addr);
      const kasten = element('div', 'melder-modul');
      kasten.dataset.modul = String(addr);
      if (m.gehoert === true) {
        kasten.classList.add('melder-gehoert');
        kasten.title = t('Nur am Bus gehört — zählt erst, wenn der Gleisplan ihn bindet');
      }
      const name = element('div', 'melder-modulname', programmName(text(m.name)) || String(addr));
      if (m.gehoert === true) name.append(element('span', 'melder-gehoert-marke', ' ' + t('(nur gehört)')));
      const kontakte = element('ol', 'melder-kontakte');
      for (const k of kanaele.get(addr) || []) {
        const li = element('li', 'melder-kontakt', String(zahl(k.channel)));
        li.dataset.kontakt = String(zahl(k.channel));
        if (k.occupied === true) li.classList.add('belegt');
        if (k.short === true) li.classList.add('kurzschluss');
        li.title = (text(k.name) ? text(k.name) + ' — ' : '') + t('zuletzt geändert {zeit}', { zeit: text(k.lastChange) });
        kontakte.append(li);
      }
      const strom = element('table', 'melder-strom');
      strom.hidden = true;
      kasten.append(name, kontakte, strom);
      // The smart modules with two CPUs take new firmware through the controller.
      if (FW_MODULE.has(zahl(m.type))) {
        const fw = element('button', 'melder-firmware', t('Modul-Firmware …'));
        fw.type = 'button';
        fw.dataset.aktion = 'modul-firmware';
        fw.addEventListener('click', () => s88FirmwareDialog(id, addr, zahl(m.type)));
        kasten.append(fw);
      }
      teile.push(kasten);
    }
    a.module.replaceChildren(...teile);
    this.staende.set(id, st);
    this.stromZeichnen(id);
    this.railComZeichnen(id);
  }

  // Per module the channels that report a current or a track quality: the current with its
  // unit, the quality in percent, the raw value in the tooltip.
  stromZeichnen(id) {
    const a = this.abschnitte.get(id);
    const werte = this.stroeme.get(id);
    if (!a) return;
    for (const kasten of a.module.querySelectorAll('.melder-modul')) {
      const modul = Number(kasten.dataset.modul);
      const tabelle = kasten.querySelector('.melder-strom');
      const zeilen = [...(werte || new Map()).values()]
        .filter(k => zahl(k.module) === modul)
        .sort((x, y) => zahl(x.channel) - zahl(y.channel))
        .map(k => {
          const tr = element('tr');
          tr.dataset.kanal = String(zahl(k.channel));
          const ma = zahl(k.currentMA);
          const q = zahl(k.trackQuality);
          const zelle = (wert, text) => {
            const td = element('td', '', text);
            td.dataset.wert = wert;
            return td;
          };
          tr.append(element('th', '', `${t('Kanal')} ${zahl(k.channel)}`),
                    zelle('strom', stromText(ma)), zelle('qualitaet', q ? `${t('Gleisqualität')} ${q} %` : ''));
          if (zahl(k.currentRaw)) tr.title = t('Rohwert {roh}', { roh: zahl(k.currentRaw) });
          return tr;
        });
      tabelle.replaceChildren(...zeilen);
      tabelle.hidden = zeilen.length === 0;
    }
  }

  // The addresses read on occupied contacts, each once, with the first contact that reads it.
  railComZeichnen(id) {
    const a = this.abschnitte.get(id);
    const st = this.staende.get(id);
    if (!a || !st) return;
    const gesehen = new Map();
    for (const k of Array.isArray(st.channels) ? st.channels : []) {
      if (!k || k.occupied !== true || !Array.isArray(k.railCom)) continue;
      for (const adr of k.railCom)
        if (Number.isInteger(adr) && adr > 0 && !gesehen.has(adr)) gesehen.set(adr, k);
    }
    const zeilen = [];
    for (const [adresse, k] of gesehen) {
      const li = element('li', 'melder-rc', t('RailCom {adresse} auf Modul {modul} Kanal {kanal}',
        { adresse, modul: zahl(k.module), kanal: zahl(k.channel) }));
      li.dataset.railcom = String(adresse);
      const lok = this.lokFuer(adresse);
      if (lok) {
        li.append(element('span', 'melder-rc-lok', ' — ' + t('gehört zu „{name}“', { name: text(lok.name) })));
      } else {
        const knopf = element('button', 'melder-rc-neu', t('In den Bestand übernehmen'));
        knopf.type = 'button';
        knopf.addEventListener('click', () => this.uebernehmen(id, adresse, knopf));
        li.append(' ', knopf);
      }
      zeilen.push(li);
    }
    a.railcom.replaceChildren(...zeilen);
  }

  async uebernehmen(id, adresse, knopf) {
    const a = this.abschnitte.get(id);
    knopf.disabled = true;
    const r = await anfragen('/api/loco/aus-railcom', { methode: 'POST', json: { address: adresse } });
    knopf.disabled = false;
    if (!r.ok) {
      a.rcMeldung.textContent = r.meldung;
      a.rcMeldung.classList.add('melder-fehler');
      return;
    }
    const lok = r.daten && r.daten.loco;
    if (lok && typeof lok === 'object') {
      if (!this.lokFuer(adresse)) this.loks = [...this.loks, lok];
      a.rcMeldung.classList.remove('melder-fehler');
      a.rcMeldung.textContent = r.daten.created === true
        ? t('„{name}“ angelegt', { name: text(lok.name) })
        : t('gehört zu „{name}“', { name: text(lok.name) });
    }
    for (const itf of this.abschnitte.keys()) this.railComZeichnen(itf);
  }
}
