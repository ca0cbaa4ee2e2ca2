// The learned curves (from "/api/follower/curves") with their editor: per train the cm/s of
// each step with its sample count and hand mark, a step set by hand or thrown out, the learning
// switch, a new measuring and the deletion of the curve; per locomotive one entry of its
// speed-gate curve. The copy follows the "kurven" patches of the follower stream, but only a
// patch whose number is exactly one above the copy's; any other number fetches the package
// anew. Server texts are always set as text, never as markup.

import { anfragen } from './api.js';
import { el, element } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Gelernte Kennlinien': 'Learned curves',
  'Noch keine gelernte Kennlinie.': 'No learned curve yet.',
  'Einlernen': 'Learning',
  'Neu einmessen': 'Measure again',
  'Kennlinie löschen': 'Delete curve',
  'FS': 'Step',
  'cm/s': 'cm/s',
  'Messungen': 'Samples',
  'von Hand': 'by hand',
  'Setzen': 'Set',
  'Werfen': 'Throw out',
  'Fahrstufe': 'Speed step',
  'Lok-Einmessung': 'Loco gate curve',
  'vorwärts': 'forward',
  'rückwärts': 'reverse',
  'km/h': 'km/h',
  'FS {step} {tat}': 'step {step} {tat}',
  'unverändert': 'unchanged',
  'gesetzt': 'set',
});

const PAKET = '/api/follower/curves';
const FOLGE = '/api/follower/stream';

function text(wert) {
  return typeof wert === 'string' ? wert : '';
}

function zahl(wert) {
  return typeof wert === 'number' && Number.isFinite(wert) ? wert : 0;
}

function objekt(wert) {
  return wert && typeof wert === 'object' && !Array.isArray(wert) ? wert : null;
}

// A JSON merge patch applied to a copy of the target: null removes a member, an object merges
// into an object member, anything else replaces.
export function mergePatch(ziel, patch) {
  if (!objekt(patch)) return patch;
  const aus = objekt(ziel) ? { ...ziel } : {};
  for (const [name, wert] of Object.entries(patch)) {
    if (wert === null) delete aus[name];
    else aus[name] = mergePatch(aus[name], wert);
  }
  return aus;
}

// What a "kurven" frame asks of a copy that belongs to counter value `seq` (null: none yet).
export function kurvenFrame(seq, frame) {
  return seq !== null && zahl(frame && frame.seq) === seq + 1 && objekt(frame.patch) ? 'patch' : 'laden';
}

export class KurvenAnsicht {
  constructor(wurzel, bus) {
    this.wurzel = wurzel;
    this.bus = bus;
    this.paket = null;
    this.seq = null;
    this.laeuft = false;
    this.nochmal = false;
    this.ende = [];
  }

  start() {
    this.liste = element('div', 'kurven-liste');
    this.meldung = element('p', 'kurven-meldung');
    this.wurzel.replaceChildren(element('h3', '', t('Gelernte Kennlinien')), this.meldung, this.liste);
    this.ende.push(this.bus.abonniere(FOLGE, 'follower', daten => this.frame(daten && daten.follower)));
    this.laden();
  }

  stop() {
    for (const e of this.ende.splice(0)) e();
  }

  frame(f) {
    if (!f) return;
    if (f.kind === 'hello') {
      const n = f.seq && f.seq.kurven;
      if (typeof n === 'number') this.seq = n;
      this.laden();
      return;
    }
    if (f.kind !== 'kurven') return;
    if (this.paket && !this.laeuft && kurvenFrame(this.seq, f) === 'patch') {
      this.paket = mergePatch(this.paket, f.patch);
      this.seq = f.seq;
      this.zeichnen();
      return;
    }
    if (typeof f.seq === 'number') this.seq = f.seq;
    this.laden();
  }

  // One fetch at a time; a change that comes in meanwhile fetches once more after it.
  async laden() {
    if (this.laeuft) {
      this.nochmal = true;
      return;
    }
    this.laeuft = true;
    this.wurzel.dataset.laedt = 'ja';
    try {
      do {
        this.nochmal = false;
        const r = await anfragen(PAKET);
        if (r.ok && objekt(r.daten)) this.paket = r.daten;
      } while (this.nochmal);
    } finally {
      this.laeuft = false;
      delete this.wurzel.dataset.laedt;
    }
    this.zeichnen();
  }

  zeichnen() {
    // For whoever watches the view: the counter value its copy belongs to.
    if (this.seq !== null) this.wurzel.dataset.seq = String(this.seq);
    const curves = objekt(this.paket && this.paket.curves) || {};
    const loks = objekt(this.paket && this.paket.lokKurven) || {};
    const teile = [];
    for (const id of Object.keys(curves).sort()) teile.push(this.zugZeichnen(id, objekt(curves[id]) || {}));
    for (const id of Object.keys(loks).sort()) teile.push(this.lokZeichnen(id, objekt(loks[id]) || {}));
    if (teile.length === 0) teile.push(element('p', 'kurven-leer', t('Noch keine gelernte Kennlinie.')));
    this.liste.replaceChildren(...teile);
  }

  zugZeichnen(id, kurve) {
    const teil = element('section', 'kurven-zug');
    teil.dataset.zug = id;
    const lernen = el('input', { type: 'checkbox', class: 'kurven-einlernen', checked: kurve.einlernen !== false });
    lernen.addEventListener('change', () => this.senden('/api/train/einlernen', { trainId: id, on: lernen.checked }));
    const knopf = (klasse, wort, pfad) =>
      el('button', { type: 'button', class: klasse, on: { click: () => this.senden(pfad, { trainId: id }) } }, t(wort));
    const kopf = element('div', 'kurven-kopf');
    kopf.append(element('h4', '', id), el('label', {}, lernen, ' ' + t('Einlernen')),
                knopf('kurven-neu', 'Neu einmessen', '/api/follower/curve/remeasure'),
                knopf('kurven-loeschen', 'Kennlinie löschen', '/api/follower/curve/reset'));
    const tabelle = element('table', 'kurven-stufen');
    const kopfzeile = element('tr');
    for (const w of ['FS', 'cm/s', 'Messungen', 'von Hand', '']) kopfzeile.append(element('th', '', w ? t(w) : ''));
    tabelle.append(kopfzeile);
    const cmPerS = objekt(kurve.cmPerS) || {};
    const proben = objekt(kurve.samples) || {};
    const hand = objekt(kurve.hand) || {};
    const stufen = Object.keys(cmPerS).filter(k => Number(k) > 0).sort((a, b) => Number(a) - Number(b));
    for (const k of stufen) {
      const zeile = element('tr', 'kurven-stufe');
      zeile.dataset.stufe = k;
      const feld = el('input', { type: 'number', class: 'kurven-wert', min: '0', max: '600', step: '0.01',
                                 value: String(zahl(cmPerS[k])), 'aria-label': t('cm/s') });
      const setzen = el('button', { type: 'button', class: 'kurven-setzen', on: {
        click: () => this.senden('/api/follower/curve/step', { trainId: id, step: Number(k), cmS: Number(feld.value) }),
      } }, t('Setzen'));
      const werfen = el('button', { type: 'button', class: 'kurven-werfen', on: {
        click: () => this.senden('/api/follower/curve/step', { trainId: id, step: Number(k) }),
      } }, t('Werfen'));
      const werkzeug = element('td');
      werkzeug.append(feld, setzen, werfen);
      // The hand comes as a picture of the application's own: not every computer has a font with it.
      const vonHand = element('td', 'kurven-hand');
      if (hand[k] === true) vonHand.append(el('img', { src: '/assets/symbole/hand.svg', alt: t('von Hand'), width: 16, height: 16 }));
      zeile.append(element('td', '', k), element('td', 'kurven-cms', zahl(cmPerS[k]).toFixed(2)),
                   element('td', 'kurven-proben', String(zahl(proben[k]))), vonHand, werkzeug);
      tabelle.append(zeile);
    }
    // A step the curve has no value for yet.
    const neuStufe = el('input', { type: 'number', class: 'kurven-neu-stufe', min: '1', max: '126', 'aria-label': t('Fahrstufe') });
    const neuWert = el('input', { type: 'number', class: 'kurven-neu-wert', min: '0', max: '600', step: '0.01', 'aria-label': t('cm/s') });
    const neu = element('div', 'kurven-neu-zeile');
    neu.append(t('FS') + ' ', neuStufe, ' ' + t('cm/s') + ' ', neuWert, el('button', { type: 'button', class: 'kurven-neu-setzen', on: {
      click: () => this.senden('/api/follower/curve/step', { trainId: id, step: Number(neuStufe.value), cmS: Number(neuWert.value) }),
    } }, t('Setzen')));
    teil.append(kopf, tabelle, neu);
    return teil;
  }

  lokZeichnen(id, lok) {
    const teil = element('section', 'kurven-lok');
    teil.dataset.lok = id;
    const richtung = el('select', { class: 'kurven-tor-richtung' });
    richtung.append(el('option', { value: 'fwd' }, t('vorwärts')), el('option', { value: 'rev' }, t('rückwärts')));
    const stufe = el('input', { type: 'number', class: 'kurven-tor-stufe', min: '1', max: '126', 'aria-label': t('Fahrstufe') });
    const kmh = el('input', { type: 'number', class: 'kurven-tor-kmh', min: '0', step: '0.1', 'aria-label': t('km/h') });
    const setzen = el('button', { type: 'button', class: 'kurven-tor-setzen', on: {
      click: () => this.torSetzen(id, richtung.value, Number(stufe.value), Number(kmh.value)),
    } }, t('Setzen'));
    const vor = Array.isArray(lok.forward) ? lok.forward.length : 0;
    teil.append(element('h4', '', id + ' — ' + t('Lok-Einmessung') + (vor ? ` (${vor})` : '')),
                richtung, ' ' + t('FS') + ' ', stufe, ' ' + t('km/h') + ' ', kmh, setzen);
    return teil;
  }

  async torSetzen(lok, dir, step, kmh) {
    const r = await anfragen('/api/loco/kennlinie/stufe', { methode: 'POST',
      json: { locoId: lok, dir, index: step - 1, kmh10: Math.round(kmh * 10) } });
    if (!r.ok) return this.meldungSetzen(serverText(r.meldung), true);
    this.meldungSetzen(t('FS {step} {tat}', { step, tat: t(r.daten && r.daten.geaendert ? 'gesetzt' : 'unverändert') }), false);
  }

  // The change itself comes back through the stream; here only the answer's text or refusal.
  async senden(pfad, body) {
    const r = await anfragen(pfad, { methode: 'POST', json: body });
    if (!r.ok) return this.meldungSetzen(serverText(r.meldung), true);
    const d = objekt(r.daten) || {};
    this.meldungSetzen(serverText(text(d.hinweis) || text(d.tat)), false);
  }

  meldungSetzen(wert, fehler) {
    this.meldung.textContent = wert;
    this.meldung.classList.toggle('kurven-fehler', fehler);
  }
}
