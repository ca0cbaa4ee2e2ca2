// The calibration-run panel ("?panel=eich"): the trains that can serve as reference locomotive
// with their usable steps, the run's state, the measured blocks and connections with their
// means and a drop button per sample, and start (with the tour options), stop and reset. A tour
// is driven by automatic operation: the panel switches the train to automatic mode right after
// the start and back before the stop. Below it the learned curves with their editor. Server
// texts are always set as text, never as markup.

import { anfragen } from './api.js';
import { el, element } from './dialog.js';
import { KurvenAnsicht } from './kurven.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';
import { modusAnfrage } from './zuege.js';

woerterbuchErgaenzen({
  'Eichlok': 'Reference loco',
  'Eich-Stufe': 'Calibration step',
  'automatisch': 'automatic',
  'FS {step} ({cmS} cm/s)': 'step {step} ({cmS} cm/s)',
  '{zug} — {len} cm, {n} Stufe(n)': '{zug} — {len} cm, {n} step(s)',
  'Abdeck-Tour': 'Coverage tour',
  'auch Stumpfgleise': 'stub tracks too',
  'Starten': 'Start',
  'Stoppen': 'Stop',
  'Zurücksetzen': 'Reset',
  'Keine Eichfahrt.': 'No calibration run.',
  'ALLE HALT aktiv — die Eichlok fährt nicht an; nach dem Lösen die Eichfahrt neu starten':
    'STOP ALL active — the reference loco does not start; start the run again once it is released',
  'Eichfahrt läuft: {zug}, Stufe {step} ({cmS} cm/s)': 'Calibration run active: {zug}, step {step} ({cmS} cm/s)',
  'Eichfahrt angehalten ({zug}) — Messwerte bleiben stehen.': 'Calibration run stopped ({zug}) — measurements are kept.',
  ' · Abdeck-Tour': ' · coverage tour',
  ' · Faktor {k} aus {n}': ' · factor {k} from {n}',
  'Blöcke': 'Blocks',
  'Verbindungen': 'Connections',
  'Noch keine Messung.': 'No measurement yet.',
  'Ø {mean} cm aus {n}': 'Ø {mean} cm from {n}',
  'Messung {cm} cm verwerfen': 'Drop measurement {cm} cm',
  'alle verwerfen': 'drop all',
  'Automatik: {text}': 'Automatic operation: {text}',
});

const PFAD = '/api/eichfahrt';
const TAKT_MS = 2000;

function text(wert) {
  return typeof wert === 'string' ? wert : '';
}

function zahl(wert) {
  return typeof wert === 'number' && Number.isFinite(wert) ? wert : 0;
}

function eins(wert) {
  return String(Math.round(zahl(wert) * 10) / 10);
}

// The refusal of a request: the HTTP error, or a start's {"ok":false,"message"}.
function ablehnung(r) {
  if (!r.ok) return serverText(r.meldung);
  if (r.daten && r.daten.ok === false) return serverText(text(r.daten.message) || text(r.daten.reason));
  return '';
}

export class EichPanel {
  constructor(wurzel, bus) {
    this.wurzel = wurzel;
    this.bus = bus;
    this.stand = null;
    this.tourZug = '';
    this.ende = [];
    this.namen = null;
    this.namenTakt = 0;
  }

  async start() {
    const lauf = element('section', 'eich-lauf');
    this.standText = element('p', 'eich-stand', t('Keine Eichfahrt.'));
    this.zug = el('select', { class: 'eich-zug', 'aria-label': t('Eichlok') });
    this.stufe = el('select', { class: 'eich-stufe', 'aria-label': t('Eich-Stufe') });
    this.zug.addEventListener('change', () => this.stufenZeichnen());
    this.tour = el('input', { type: 'checkbox', class: 'eich-tour' });
    this.stumpf = el('input', { type: 'checkbox', class: 'eich-stumpf', disabled: true });
    this.tour.addEventListener('change', () => { this.stumpf.disabled = !this.tour.checked; });
    const knopf = (klasse, wort, fn) => el('button', { type: 'button', class: klasse, on: { click: fn } }, t(wort));
    this.knoepfe = [
      knopf('eich-starten', 'Starten', () => this.starten()),
      knopf('eich-stoppen', 'Stoppen', () => this.stoppen()),
      knopf('eich-zuruecksetzen', 'Zurücksetzen', () => this.aktion({ action: 'reset' })),
    ];
    const leiste = element('div', 'eich-leiste');
    leiste.append(this.zug, this.stufe, el('label', {}, this.tour, ' ' + t('Abdeck-Tour')),
                  el('label', {}, this.stumpf, ' ' + t('auch Stumpfgleise')), ...this.knoepfe);
    this.meldung = element('p', 'eich-meldung');
    this.bloecke = element('div', 'eich-bloecke');
    this.verbindungen = element('div', 'eich-verbindungen');
    lauf.append(this.standText, leiste, this.meldung,
                element('h3', '', t('Blöcke')), this.bloecke,
                element('h3', '', t('Verbindungen')), this.verbindungen);
    const kurven = element('section', 'eich-kurven');
    this.wurzel.replaceChildren(lauf, kurven);
    this.kurven = new KurvenAnsicht(kurven, this.bus);
    this.kurven.start();
    await this.laden();
    const takt = setInterval(() => this.laden(), TAKT_MS);
    this.ende.push(() => clearInterval(takt));
  }

  stop() {
    for (const e of this.ende.splice(0)) e();
    this.kurven?.stop();
  }

  // The user's names of the trains and blocks, from the project; an id stands for itself.
  async namenLaden() {
    const [a, g] = await Promise.all([anfragen('/api/state'), anfragen('/api/trackplan')]);
    const p = a.ok && a.daten && a.daten.project ? a.daten.project : null;
    if (!p) return;
    const zuege = new Map((Array.isArray(p.trains) ? p.trains : []).filter(z => z && text(z.id)).map(z => [z.id, text(z.name)]));
    const model = g.ok && g.daten && g.daten.trackPlan ? g.daten.trackPlan.model : null;
    const bloecke = new Map((model && Array.isArray(model.blocks) ? model.blocks : []).filter(b => b && text(b.id)).map(b => [b.id, text(b.name)]));
    this.namen = { zuege, bloecke };
  }

  zugName(id) {
    return (this.namen && this.namen.zuege.get(id)) || id;
  }

  // A block by its name; a connection ("B|C") as its two blocks.
  segmentName(art, id) {
    const block = b => (this.namen && this.namen.bloecke.get(b)) || b;
    if (art !== 'conn') return block(id);
    const teile = String(id).split('|');
    return teile.length === 2 ? `${block(teile[0])} → ${block(teile[1])}` : id;
  }

  async laden() {
    if (!this.namen || ++this.namenTakt % 10 === 0) await this.namenLaden();
    const r = await anfragen(PFAD);
    if (!r.ok || !r.daten || typeof r.daten !== 'object') return;
    this.stand = r.daten;
    this.zeichnen();
  }

  kandidaten() {
    return Array.isArray(this.stand && this.stand.eichloks) ? this.stand.eichloks.filter(k => k && text(k.trainId)) : [];
  }

  zeichnen() {
    const s = this.stand;
    const gewaehlt = this.zug.value || text(s.trainId);
    const optionen = this.kandidaten().map(k => el('option', { value: k.trainId },
      t('{zug} — {len} cm, {n} Stufe(n)', { zug: this.zugName(k.trainId), len: eins(k.lokLen), n: Array.isArray(k.steps) ? k.steps.length : 0 })));
    this.zug.replaceChildren(...optionen);
    if (gewaehlt && optionen.some(o => o.value === gewaehlt)) this.zug.value = gewaehlt;
    this.stufenZeichnen();
    if (s.active === true) {
      this.standText.textContent = t('Eichfahrt läuft: {zug}, Stufe {step} ({cmS} cm/s)',
        { zug: text(s.train) || this.zugName(text(s.trainId)), step: zahl(s.fixedStep), cmS: eins(s.fixedCmS) }) +
        (s.tour === true ? t(' · Abdeck-Tour') : '') +
        (zahl(s.calibN) > 0 ? t(' · Faktor {k} aus {n}', { k: zahl(s.calib).toFixed(3), n: zahl(s.calibN) }) : '');
    } else if (text(s.trainId)) {
      this.standText.textContent = t('Eichfahrt angehalten ({zug}) — Messwerte bleiben stehen.', { zug: text(s.train) || this.zugName(s.trainId) });
    } else {
      this.standText.textContent = t('Keine Eichfahrt.');
    }
    this.standText.dataset.aktiv = s.active === true ? 'ja' : 'nein';
    this.segmenteZeichnen(this.bloecke, s.blocks, 'block');
    this.segmenteZeichnen(this.verbindungen, s.conns, 'conn');
  }

  stufenZeichnen() {
    const k = this.kandidaten().find(c => c.trainId === this.zug.value);
    const vorher = this.stufe.value;
    const optionen = [el('option', { value: '' }, t('automatisch'))];
    for (const st of k && Array.isArray(k.steps) ? k.steps : [])
      if (st && zahl(st.step) > 0)
        optionen.push(el('option', { value: String(st.step) }, t('FS {step} ({cmS} cm/s)', { step: st.step, cmS: eins(st.cmS) })));
    this.stufe.replaceChildren(...optionen);
    if (optionen.some(o => o.value === vorher)) this.stufe.value = vorher;
  }

  segmenteZeichnen(wurzel, segmente, art) {
    const eintraege = segmente && typeof segmente === 'object' ? Object.entries(segmente).sort(([a], [b]) => a.localeCompare(b)) : [];
    if (eintraege.length === 0) {
      wurzel.replaceChildren(element('p', 'eich-leer', t('Noch keine Messung.')));
      return;
    }
    const zeilen = eintraege.map(([id, seg]) => {
      const proben = Array.isArray(seg && seg.samples) ? seg.samples : [];
      const zeile = element('div', 'eich-segment');
      zeile.dataset[art] = id;
      zeile.append(element('span', 'eich-id', this.segmentName(art, id)),
                   element('span', 'eich-mittel', t('Ø {mean} cm aus {n}', { mean: eins(seg.mean), n: zahl(seg.count) })));
      proben.forEach((cm, i) => {
        const b = el('button', { type: 'button', class: 'eich-probe', title: t('Messung {cm} cm verwerfen', { cm: eins(cm) }),
                                 on: { click: () => this.verwerfen(art, id, i) } }, eins(cm) + ' ×');
        b.dataset.index = String(i);
        zeile.append(b);
      });
      zeile.append(el('button', { type: 'button', class: 'eich-alle', on: { click: () => this.verwerfen(art, id, -1) } },
                      t('alle verwerfen')));
      return zeile;
    });
    wurzel.replaceChildren(...zeilen);
  }

  // Buttons are off while a request runs; the answer's text or refusal goes under them.
  async schritt(fn) {
    for (const k of this.knoepfe) k.disabled = true;
    try {
      this.meldungSetzen(await fn(), false);
    } catch (e) {
      this.meldungSetzen(e.message, true);
    } finally {
      for (const k of this.knoepfe) k.disabled = false;
      await this.laden();
    }
  }

  meldungSetzen(wert, fehler) {
    const m = typeof wert === 'object' && wert ? wert : { text: wert || '', fehler };
    this.meldung.textContent = m.text;
    this.meldung.classList.toggle('eich-fehler', m.fehler === true);
  }

  aktion(body) {
    return this.schritt(async () => {
      const r = await anfragen(PFAD, { methode: 'POST', json: body });
      const nein = ablehnung(r);
      return nein ? { text: nein, fehler: true } : { text: '' };
    });
  }

  starten() {
    const trainId = this.zug.value;
    if (!trainId) return Promise.resolve();
    const body = { action: 'start', trainId, tour: this.tour.checked, tourStubs: this.tour.checked && this.stumpf.checked };
    if (this.stufe.value) body.fixedStep = Number(this.stufe.value);
    return this.schritt(async () => {
      const r = await anfragen(PFAD, { methode: 'POST', json: body });
      const nein = ablehnung(r);
      if (nein) return { text: nein, fehler: true };
      const fahrt = serverText(text(r.daten && r.daten.fahrtText));
      if (!body.tour) return { text: fahrt, fehler: r.daten.faehrt !== true };
      this.tourZug = trainId;
      const a = await anfragen('/api/train/auto', { methode: 'POST', json: modusAnfrage(trainId, 'auto') });
      if (!a.ok) return { text: fahrt + ' — ' + t('Automatik: {text}', { text: serverText(a.meldung) }), fehler: true };
      return { text: fahrt };
    });
  }

  stoppen() {
    const s = this.stand || {};
    return this.schritt(async () => {
      // The automatic operation lets go of a touring train first, so that it does not send it
      // on; also of one this panel sent on a tour that has ended meanwhile.
      const tour = s.tour === true || (this.tourZug && this.tourZug === s.trainId);
      if (s.active === true && tour && text(s.trainId))
        await anfragen('/api/train/auto', { methode: 'POST', json: modusAnfrage(s.trainId, 'manuell') });
      this.tourZug = '';
      const r = await anfragen(PFAD, { methode: 'POST', json: { action: 'stop' } });
      const nein = ablehnung(r);
      return nein ? { text: nein, fehler: true } : { text: '' };
    });
  }

  verwerfen(art, id, index) {
    return this.aktion({ action: 'drop', kind: art, id, index });
  }
}
