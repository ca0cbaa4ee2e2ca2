// The cab signal of a throttle: what the server derives for the train a locomotive leads (its
// record in "fahrbegriff" of the "follower:signale" frames, keyed by the decoder address of the
// train's first locomotive), with the distances of the "follower:cm" frames. Shown in words and
// lamps: main and distant aspect, the signal, the reason of a halt, the allowed and line speed,
// the distances to the halt point and the signal, the dwell and departure countdowns and the
// limit that binds the train.
//
// The server sends a countdown coarsely (a dwell once it drifted a second, a departure per 5 s
// step, a distance once it moved a centimetre); between its frames the display counts on from
// the time each value came: times by the clock, distances by the rate the last two frames showed.
// A distance goes out at most every 200 ms and only once it moved a centimetre, so the next frame
// of a moving train comes within a tick or so: a distance is counted on for at most 300 ms past
// its newest frame, and a train that stopped is not shown nearer than it stands.

import { el } from './dialog.js';
import { BEGRIFF_ENGLISCH, HAUPT_WORTE, VOR_WORTE } from './begriffworte.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  ...BEGRIFF_ENGLISCH,
  'Führerstandssignal': 'Cab signal', 'Unbekannter Begriff': 'Unknown aspect',
  'Signal {name}': 'Signal {name}', 'Ohne Signal': 'No signal',
  'Erlaubt {kmh} km/h': 'Allowed {kmh} km/h', 'Strecke {kmh} km/h': 'Line {kmh} km/h',
  'Haltepunkt in {cm} cm': 'Stop point in {cm} cm', 'Signal in {cm} cm': 'Signal in {cm} cm',
  'Aufenthalt in {bahnhof}: noch {s} s von {gesamt} s': 'Dwell at {bahnhof}: {s} s left of {gesamt} s',
  'Aufenthalt: noch {s} s von {gesamt} s': 'Dwell: {s} s left of {gesamt} s',
  'Abfahrt in {s} s': 'Departure in {s} s',
  'Es bremst: {art} {kmh} km/h': 'Limited by: {art} {kmh} km/h',
  'Es bremst: {art} {kmh} km/h in {ort}': 'Limited by: {art} {kmh} km/h in {ort}',
  'Kein Zug dieser Lok steht auf der Anlage.': 'No train of this locomotive stands on the layout.',
  'Anlagen-Höchstgeschwindigkeit': 'layout top speed', 'Rangiergeschwindigkeit': 'shunting speed',
  'Blockgeschwindigkeit': 'block speed', 'Bahnhofsgeschwindigkeit': 'station speed',
  'Weichengeschwindigkeit': 'turnout speed', 'Zugende im Block davor': 'train end in the block behind',
  'Auftrag': 'drive order', 'Höchstgeschwindigkeit des Zuges': 'the train\'s top speed',
  'Standardgeschwindigkeit': 'default speed', 'Leine': 'leash', 'Traktion': 'consist',
  'höchste Fahrstufe der Lok': 'the locomotive\'s highest step',
  'Schleichfahrt': 'creeping', 'Lernfahrt': 'learning run', 'Messfahrt': 'measuring run',
  'Signalbegriff': 'signal aspect',
});

// The aspects in words and the lamps that show them.
const HAUPT = {
  halt: [HAUPT_WORTE.halt, ['rot']],
  fahrt: [HAUPT_WORTE.fahrt, ['gruen']],
  langsam: [HAUPT_WORTE.langsam, ['gruen', 'gelb']],
  rangier: [HAUPT_WORTE.rangier, ['weiss', 'weiss']],
};
const VOR = {
  vrHalt: [VOR_WORTE.vrHalt, ['gelb', 'gelb']],
  vrFahrt: [VOR_WORTE.vrFahrt, ['gruen', 'gruen']],
  vrLangsam: [VOR_WORTE.vrLangsam, ['gruen', 'gelb']],
  vrDunkel: [VOR_WORTE.vrDunkel, ['dunkel', 'dunkel']],
};
const TEMPO_ART = {
  anlage: 'Anlagen-Höchstgeschwindigkeit', rangier: 'Rangiergeschwindigkeit', block: 'Blockgeschwindigkeit',
  bahnhof: 'Bahnhofsgeschwindigkeit', weiche: 'Weichengeschwindigkeit', zugende: 'Zugende im Block davor',
  auftrag: 'Auftrag', vmax: 'Höchstgeschwindigkeit des Zuges', vorgabe: 'Standardgeschwindigkeit', leine: 'Leine',
  traktion: 'Traktion', anschlag: 'höchste Fahrstufe der Lok', eich: 'Eichfahrt', schleich: 'Schleichfahrt',
  lernt: 'Lernfahrt', misst: 'Messfahrt', signal: 'Signalbegriff',
};

const STROM = '/api/stream';
const VORAUS_MS = 300;
const TAKT_MS = 250;

const zahl = v => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = v => (typeof v === 'string' ? v : '');
const objekt = v => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
const ganzeKmh = v => String(Math.round(v));

export const hauptWorte = k => HAUPT[k] || ['Unbekannter Begriff', ['dunkel']];
export const vorWorte = k => VOR[k] || null;
export const tempoArtWort = k => TEMPO_ART[k] || k;
// A signal record's aspects in words, main before distant; no aspect at all reads as a halt.
export function standWorte(stand) {
  const haupt = text(stand.haupt), vor = vorWorte(text(stand.vor));
  const worte = [...(haupt ? [hauptWorte(haupt)[0]] : []), ...(vor ? [vor[0]] : [])];
  return (worte.length ? worte : [HAUPT_WORTE.halt]).map(w => t(w)).join(' / ');
}

// A distance counted on from its last two readings: the rate they show, for at most VORAUS_MS
// after the newest, never below 0.
export function strecke(messung, jetzt) {
  if (!messung) return 0;
  const { wert, zeit, rate } = messung;
  if (!(rate > 0)) return wert;
  return Math.max(0, wert - rate * Math.min(VORAUS_MS, Math.max(0, jetzt - zeit)) / 1000);
}

function messen(alt, wert, jetzt) {
  if (!(wert > 0)) return null;
  if (!alt || !(jetzt > alt.zeit)) return { wert, zeit: jetzt, rate: alt ? alt.rate : 0 };
  const rate = (alt.wert - wert) / ((jetzt - alt.zeit) / 1000);
  return { wert, zeit: jetzt, rate: rate > 0 ? rate : 0 };
}

// Follows the cab records and the distances for one address and draws them into `wurzel`.
export class Fahrbegriff {
  constructor(wurzel, adresse, { jetzt = () => performance.now() } = {}) {
    this.wurzel = wurzel;
    this.adresse = String(adresse);
    this.jetzt = jetzt;
    this.begriff = null;
    this.empfangen = 0;
    this.halt = null;
    this.signal = null;
    this.uhr = 0;
    this.abos = [];
  }

  folgen(bus) {
    if (!bus) return;
    this.abos.push(bus.abonniere(STROM, 'follower:signale', daten => {
      const f = objekt(daten && daten.follower);
      if (f.fahrbegriff !== undefined) this.setzen(objekt(f.fahrbegriff)[this.adresse] || null);
    }));
    this.abos.push(bus.abonniere(STROM, 'follower:cm', daten => {
      const f = objekt(daten && daten.follower);
      this.cmSetzen(objekt(objekt(f.cm)[this.adresse]));
    }));
  }

  // A record of the live state ("fahrbegriff" of /api/live) before the first frame.
  anfang(liste) {
    if (this.begriff === null && this.empfangen === 0) this.setzen(objekt(liste)[this.adresse] || null);
  }

  setzen(b) {
    const neu = b && typeof b === 'object' ? b : null;
    // Another block or signal: the distances of the last one mean nothing for this one.
    if (!neu || !this.begriff || text(neu.block) !== text(this.begriff.block)) this.halt = this.signal = null;
    this.begriff = neu;
    this.empfangen = this.jetzt();
    this.zeichnen();
  }

  cmSetzen(c) {
    const jetzt = this.jetzt();
    this.halt = messen(this.halt, zahl(c.halt), jetzt);
    this.signal = messen(this.signal, zahl(c.signal), jetzt);
    this.zeichnen();
  }

  zeichnen() {
    const b = this.begriff;
    this.wurzel.hidden = false;
    if (!b) {
      this.uhrStellen(false);
      this.wurzel.dataset.haupt = '';
      return this.wurzel.replaceChildren(el('p', { class: 'fb-leer' }, t('Kein Zug dieser Lok steht auf der Anlage.')));
    }
    const jetzt = this.jetzt();
    const seit = jetzt - this.empfangen;
    const [hauptWort, hauptLampen] = hauptWorte(text(b.haupt));
    const vor = vorWorte(text(b.vor));
    const lampen = (liste, klasse) => el('span', { class: 'fb-lampen ' + klasse, 'aria-hidden': 'true' },
      ...liste.map(f => el('span', { class: 'fb-lampe ' + f })));
    const zeilen = [];
    const zeile = (klasse, ...teile) => zeilen.push(el('p', { class: 'fb-zeile ' + klasse }, ...teile));
    const name = text(b.signalName).trim() || text(b.signalId);
    zeile('fb-signal', name ? t('Signal {name}', { name }) : t('Ohne Signal'));
    if (text(b.grund)) zeile('fb-grund', serverText(text(b.grund)));
    const tempo = [];
    if (zahl(b.kmh) > 0) tempo.push(t('Erlaubt {kmh} km/h', { kmh: ganzeKmh(b.kmh) }));
    if (zahl(b.streckeKmh) > 0) tempo.push(t('Strecke {kmh} km/h', { kmh: ganzeKmh(b.streckeKmh) }));
    if (tempo.length) zeile('fb-tempo', tempo.join(' · '));
    const halt = strecke(this.halt, jetzt), signal = strecke(this.signal, jetzt);
    const wege = [];
    if (halt > 0) wege.push(el('span', { class: 'fb-haltcm' }, t('Haltepunkt in {cm} cm', { cm: String(Math.round(halt)) })));
    if (signal > 0) wege.push(el('span', { class: 'fb-signalcm' }, t('Signal in {cm} cm', { cm: String(Math.round(signal)) })));
    if (wege.length) zeile('fb-wege', ...wege.flatMap((w, i) => (i ? [' · ', w] : [w])));
    const dwell = zahl(b.dwellMs) - seit;
    if (zahl(b.dwellMs) > 0) {
      const werte = { s: String(Math.max(0, Math.ceil(dwell / 1000))), gesamt: String(Math.round(zahl(b.dwellTotalS))),
                      bahnhof: text(b.bahnhof) };
      zeile('fb-dwell', werte.bahnhof ? t('Aufenthalt in {bahnhof}: noch {s} s von {gesamt} s', werte)
        : t('Aufenthalt: noch {s} s von {gesamt} s', werte));
    }
    const abfahrt = zahl(b.abfahrtMs) - seit;
    if (zahl(b.abfahrtMs) > 0) zeile('fb-abfahrt', t('Abfahrt in {s} s', { s: String(Math.max(0, Math.ceil(abfahrt / 1000))) }));
    if (text(b.tempoArt)) {
      const werte = { art: t(tempoArtWort(text(b.tempoArt))), kmh: ganzeKmh(zahl(b.tempoKmh)), ort: text(b.tempoOrt) };
      zeile('fb-grenze', werte.ort ? t('Es bremst: {art} {kmh} km/h in {ort}', werte) : t('Es bremst: {art} {kmh} km/h', werte));
    }
    this.wurzel.dataset.haupt = text(b.haupt);
    this.wurzel.dataset.vor = text(b.vor);
    this.wurzel.replaceChildren(
      el('div', { class: 'fb-begriffe' },
        el('span', { class: 'fb-haupt' }, lampen(hauptLampen, 'haupt'), el('strong', { class: 'fb-hauptwort' }, t(hauptWort))),
        vor ? el('span', { class: 'fb-vor' }, lampen(vor[1], 'vor'), el('span', { class: 'fb-vorwort' }, t(vor[0]))) : null),
      ...zeilen);
    // Count on while something counts down.
    const laeuft = (zahl(b.dwellMs) > 0 && dwell > 0) || (zahl(b.abfahrtMs) > 0 && abfahrt > 0)
      || (this.halt && this.halt.rate > 0 && halt > 0) || (this.signal && this.signal.rate > 0 && signal > 0);
    this.uhrStellen(!!laeuft);
  }

  uhrStellen(an) {
    if (an && !this.uhr) this.uhr = setInterval(() => this.zeichnen(), TAKT_MS);
    if (!an && this.uhr) {
      clearInterval(this.uhr);
      this.uhr = 0;
    }
  }

  beenden() {
    this.uhrStellen(false);
    for (const ende of this.abos) ende();
    this.abos = [];
  }
}
