// The throttles: one locomotive's deck ("?panel=deck&loco=<id>") and the throttle with a
// choice of locomotive ("?panel=throttle"). A deck drives through "/api/loco/speed" and switches
// functions through "/api/loco/function". A refusal of the server is shown right under the
// slider, and a refused speed command puts the slider back on the last step the locomotive
// took. Speed commands go out one at a time and a newer wish replaces a waiting one, so a
// dragged slider never queues up old steps.
//
// `Fahrpult.zustandSetzen` takes what the locomotive is doing from outside (the live state),
// without sending anything; both panels follow the "loco:<interface id>" events with it. A deck
// that calls up an mfx locomotive with a decoder id while the layout is online announces it
// with "/api/loco/aufrufen", so the station knows the locomotive before the first command.
//
// Beside the step the model speed in km/h from the learned curve ("/api/loco/kmhskala"); under
// the slider the cab signal of the train the locomotive leads (fahrbegriff.js).

import { anfragen } from './api.js';
import { el, element } from './dialog.js';
import { fkeyBildElement, tastend } from './fkeys.js';
import { Fahrbegriff } from './fahrbegriff.js';
import { LokLive, fahrSchnittstellen } from './lokstand.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Fahrpult': 'Throttle',
  'Vorwärts': 'Forward',
  'Rückwärts': 'Reverse',
  'Halt': 'Stop',
  'Nothalt': 'Emergency stop',
  'Fahrstufe': 'Speed step',
  'Funktionen': 'Functions',
  'Lok': 'Locomotive',
  'Lok nicht gefunden.': 'Locomotive not found.',
  'Keine Lok im Projekt.': 'No locomotive in the project.',
  'Adresse {adresse}': 'Address {adresse}',
  'Lok Adresse {adresse}': 'Locomotive address {adresse}',
  'Lok ohne Namen': 'Locomotive without a name',
  'Nothalt gesendet': 'Emergency stop sent',
  'STOP (Fahrstufe 0)': 'STOP (speed step 0)',
  'STOP (Fahrstrom aus)': 'STOP (track power off)',
  'Nothalt an die gefahrene Lok': 'Emergency stop to the driven locomotive',
  'Fahrstufe 0 an die gefahrene Lok': 'Speed step 0 to the driven locomotive',
  'Fahrstrom aus (ganze Anlage)': 'Track power off (whole layout)',
  'Fremd gesteuert': 'Driven elsewhere',
  'Fährt ohne Fahrauftrag des Sirdal: von Hand oder von einem anderen Regler.': 'Moving without a drive order of the Sirdal: by hand or from another throttle.',
  '{kmh} km/h': '{kmh} km/h', '– km/h': '– km/h', 'ohne Kennlinie': 'no curve',
  'Noch keine eingelernte Kennlinie: die Geschwindigkeit in km/h ist unbekannt.':
    'No learned curve yet: the speed in km/h is unknown.',
  'Für diese Fahrstufe hat die Kennlinie noch keinen Wert.': 'The curve has no value for this step yet.',
  'Fahrstufe {stufe} · {kmh}': 'Speed step {stufe} · {kmh}', 'Führerstandssignal': 'Cab signal',
});

// The mark of a locomotive that moves without a drive order of the server, and what it means.
export const FREMD = 'Fremd gesteuert';
export const FREMD_HINWEIS = 'Fährt ohne Fahrauftrag des Sirdal: von Hand oder von einem anderen Regler.';

const STANDARD_TASTEN = 9;  // F0 to F8 for a locomotive without a function list

// What the throttle's STOP does, as the operating option "reglerStop" says: label and title.
const STOP_ARTEN = {
  nothalt: ['Nothalt', 'Nothalt an die gefahrene Lok'],
  fahrstufe0: ['STOP (Fahrstufe 0)', 'Fahrstufe 0 an die gefahrene Lok'],
  boosterAus: ['STOP (Fahrstrom aus)', 'Fahrstrom aus (ganze Anlage)'],
};

export function stopArtVon(wert) {
  return Object.hasOwn(STOP_ARTEN, wert) ? wert : 'nothalt';
}

function ganz(wert, sonst = 0) {
  const n = typeof wert === 'string' ? Number(wert) : wert;
  return typeof n === 'number' && Number.isFinite(n) ? Math.trunc(n) : sonst;
}

// The speed-step format of a locomotive; a missing one is its protocol's usual.
export function fahrstufenVon(lok) {
  const s = ganz(lok && lok.speedSteps);
  if (s > 0) return s;
  const p = String((lok && lok.protocol) || '').trim().toLowerCase();
  return p.startsWith('mm') || p === 'motorola' ? 14 : 128;
}

// The highest step a throttle offers: 128-step decoders drive steps 1 to 126.
export function hoechsteStufe(stufen) {
  return stufen === 128 ? 126 : Math.max(1, stufen);
}

export function lokName(lok) {
  const name = String((lok && lok.name) || '').trim();
  if (name) return name;
  const adresse = ganz(lok && lok.address);
  return adresse > 0 ? t('Lok Adresse {adresse}', { adresse }) : t('Lok ohne Namen');
}

export function tastenVon(lok) {
  const liste = Array.isArray(lok && lok.functions) ? lok.functions : [];
  const tasten = [];
  const gesehen = new Set();
  for (const f of liste) {
    const nr = ganz(f && f.f, -1);
    if (nr < 0 || gesehen.has(nr)) continue;
    gesehen.add(nr);
    tasten.push({ f: nr, name: String(f.name || ''), mode: tastend(f.mode) ? 'momentary' : 'toggle',
                  icon: String(f.icon || '') });
  }
  if (tasten.length === 0)
    for (let nr = 0; nr < STANDARD_TASTEN; nr++) tasten.push({ f: nr, name: '', mode: 'toggle', icon: '' });
  return tasten.sort((a, b) => a.f - b.f);
}

// The controls of one locomotive.
export class Fahrpult {
  constructor(wurzel, lok, stopArt = 'nothalt') {
    this.wurzel = wurzel;
    this.lok = lok;
    this.stopArt = stopArtVon(stopArt);
    this.stufen = fahrstufenVon(lok);
    this.hoechste = hoechsteStufe(this.stufen);
    this.speed = 0;
    this.direction = 'forward';
    this.bestaetigt = { speed: 0, direction: 'forward' };  // what the locomotive last took
    this.an = new Set();
    this.fremd = false;
    this.tasten = new Map();
    this.unterwegs = false;  // a speed command is on its way
    this.wartend = null;     // the newest wish behind it
    this.gehalten = new Set();          // momentary keys held down now
    this.fktKette = Promise.resolve();  // function commands go out in the order they were given
    this.skala = null;                  // the km/h per step: { gelernt, kmh }
  }

  // The km/h per step of the learned curve; without one the display says so.
  async kmhLaden() {
    const a = await anfragen('/api/loco/kmhskala?addr=' + encodeURIComponent(String(ganz(this.lok.address))));
    if (!a.ok || !a.daten) return;
    this.skala = { gelernt: a.daten.gelernt === true, kmh: Array.isArray(a.daten.kmh) ? a.daten.kmh : [] };
    this.zeichnen();
  }

  // The km/h of a step as the display shows it, and the sentence that explains a missing one.
  kmhText(stufe) {
    if (!this.skala) return ['', ''];
    if (!this.skala.gelernt) return [t('ohne Kennlinie'), t('Noch keine eingelernte Kennlinie: die Geschwindigkeit in km/h ist unbekannt.')];
    const v = Number(this.skala.kmh[stufe]);
    if (stufe > 0 && !(v > 0)) return [t('– km/h'), t('Für diese Fahrstufe hat die Kennlinie noch keinen Wert.')];
    return [t('{kmh} km/h', { kmh: String(Math.round(v > 0 ? v : 0)) }), ''];
  }

  aufbauen() {
    const adresse = ganz(this.lok.address);
    this.regler = el('input', {
      class: 'fp-regler', type: 'range', min: 0, max: this.hoechste, step: 1, value: 0,
      'aria-label': t('Fahrstufe'),
      on: { input: () => this.fahren(ganz(this.regler.value), this.direction) },
    });
    this.stufeFeld = element('output', 'fp-stufe', '0');
    this.kmhFeld = element('output', 'fp-kmh', '');
    this.begriffFeld = el('section', { class: 'fp-begriff', 'aria-label': t('Führerstandssignal'), hidden: true });
    this.vor = el('button', { type: 'button', class: 'fp-richtung', dataset: { richtung: 'forward' },
                              on: { click: () => this.richtungWechseln('forward') } }, t('Vorwärts'));
    this.rueck = el('button', { type: 'button', class: 'fp-richtung', dataset: { richtung: 'reverse' },
                                on: { click: () => this.richtungWechseln('reverse') } }, t('Rückwärts'));
    const halt = el('button', { type: 'button', class: 'fp-halt', on: { click: () => this.fahren(0, this.direction) } },
                    t('Halt'));
    const [stopLabel, stopTitel] = STOP_ARTEN[this.stopArt];
    const nothalt = el('button', { type: 'button', class: 'fp-nothalt', title: t(stopTitel), dataset: { stop: this.stopArt },
                                   on: { click: () => this.nothalt() } },
                       t(stopLabel));
    const tastenFeld = el('div', { class: 'fp-tasten' });
    for (const taste of tastenVon(this.lok)) {
      const knopf = el('button', {
        type: 'button', class: 'fp-taste', dataset: { f: String(taste.f), mode: taste.mode },
        title: taste.name || 'F' + taste.f, 'aria-pressed': 'false',
      }, fkeyBildElement(taste.icon, 'fp-taste-bild'), element('span', 'fp-taste-nr', 'F' + taste.f), taste.name ? element('span', 'fp-taste-name', taste.name) : null);
      if (taste.mode === 'momentary') {
        // On while held, by pointer or by Space/Enter; off when let go.
        const druck = () => {
          if (this.gehalten.has(taste.f)) return;
          this.gehalten.add(taste.f);
          this.funktion(taste.f, true);
        };
        const los = () => {
          if (this.gehalten.delete(taste.f)) this.funktion(taste.f, false);
        };
        knopf.addEventListener('pointerdown', druck);
        knopf.addEventListener('pointerup', los);
        knopf.addEventListener('pointerleave', los);
        knopf.addEventListener('pointercancel', los);
        knopf.addEventListener('keydown', ev => { if (ev.key === ' ' || ev.key === 'Enter') { ev.preventDefault(); druck(); } });
        knopf.addEventListener('keyup', ev => { if (ev.key === ' ' || ev.key === 'Enter') los(); });
        knopf.addEventListener('blur', los);
      } else {
        knopf.addEventListener('click', () => this.funktion(taste.f, !this.an.has(taste.f)));
      }
      this.tasten.set(taste.f, knopf);
      tastenFeld.append(knopf);
    }
    this.meldung = el('p', { class: 'fp-meldung', role: 'alert', hidden: true });
    this.fremdMarke = el('span', { class: 'fp-fremd', title: t(FREMD_HINWEIS), hidden: true }, t(FREMD));
    this.wurzel.replaceChildren(el('div', { class: 'fahrpult', dataset: { loco: String(this.lok.id || '') } },
      el('div', { class: 'fp-kopf' }, element('strong', 'fp-name', lokName(this.lok)),
         element('span', 'fp-adresse', t('Adresse {adresse}', { adresse })), this.fremdMarke),
      el('div', { class: 'fp-fahrt' }, this.regler, this.stufeFeld, this.kmhFeld), this.meldung, this.begriffFeld,
      el('div', { class: 'fp-knoepfe' }, this.vor, this.rueck, halt, nothalt),
      el('h3', {}, t('Funktionen')), tastenFeld));
    this.zeichnen();
    this.kmhLaden();
  }

  // What the locomotive does as the live state reports it; sends nothing.
  zustandSetzen({ speed, direction, functions, foreign } = {}) {
    const frei = !this.unterwegs && !this.wartend;
    if (speed !== undefined) {
      this.bestaetigt.speed = Math.max(0, ganz(speed));
      if (frei) this.speed = this.bestaetigt.speed;
    }
    if (direction === 'forward' || direction === 'reverse') {
      this.bestaetigt.direction = direction;
      if (frei) this.direction = direction;
    }
    if (Array.isArray(functions)) this.an = new Set(functions.map(f => ganz(f, -1)).filter(f => f >= 0));
    this.fremd = foreign === true;
    this.zeichnen();
  }

  zeichnen() {
    if (!this.regler) return;
    this.regler.value = String(this.speed);
    this.stufeFeld.textContent = String(this.speed);
    const [kmh, warum] = this.kmhText(this.speed);
    this.kmhFeld.textContent = kmh;
    this.kmhFeld.title = warum;
    this.kmhFeld.dataset.gelernt = String(!!(this.skala && this.skala.gelernt));
    if (kmh) this.regler.setAttribute('aria-valuetext', t('Fahrstufe {stufe} · {kmh}', { stufe: String(this.speed), kmh }));
    this.regler.title = kmh ? t('Fahrstufe {stufe} · {kmh}', { stufe: String(this.speed), kmh }) : '';
    this.vor.setAttribute('aria-pressed', String(this.direction === 'forward'));
    this.rueck.setAttribute('aria-pressed', String(this.direction === 'reverse'));
    this.fremdMarke.hidden = !this.fremd;
    for (const [f, knopf] of this.tasten) knopf.setAttribute('aria-pressed', String(this.an.has(f)));
  }

  befehl(extra) {
    const l = this.lok;
    return { interfaceId: String(l.interfaceId || ''), protocol: String(l.protocol || ''), address: ganz(l.address),
             speedSteps: this.stufen, ...extra };
  }

  // Changing the direction under way stops the locomotive; the operator raises the speed again.
  richtungWechseln(richtung) {
    this.fahren(0, richtung);
  }

  fahren(stufe, richtung) {
    this.speed = Math.min(this.hoechste, Math.max(0, stufe));
    this.direction = richtung;
    this.zeichnen();
    this.senden({ speed: this.speed, direction: richtung, emergency: false });
  }

  // The STOP: emergency stop or step 0 to this locomotive, or the whole layout's track power off.
  async nothalt() {
    if (this.stopArt === 'boosterAus') {
      const a = await anfragen('/api/power/master', { methode: 'POST', json: { on: false } });
      this.zeigen(a.ok ? '' : serverText(a.meldung));
      return;
    }
    this.speed = 0;
    this.zeichnen();
    this.senden({ speed: 0, direction: this.direction, emergency: this.stopArt === 'nothalt' });
  }

  async senden(wunsch) {
    if (this.unterwegs) {
      this.wartend = wunsch;
      return;
    }
    this.unterwegs = true;
    try {
      for (let w = wunsch; w; w = this.wartend, this.wartend = null) {
        const a = await anfragen('/api/loco/speed', { methode: 'POST', json: this.befehl(w) });
        if (a.ok) {
          this.bestaetigt = { speed: w.speed, direction: w.direction };
          this.zeigen('');
          continue;
        }
        // Refused: the controls show what the locomotive does, and a wish behind it goes too.
        this.wartend = null;
        this.speed = this.bestaetigt.speed;
        this.direction = this.bestaetigt.direction;
        this.zeichnen();
        this.zeigen(serverText(a.meldung));
      }
    } finally {
      this.unterwegs = false;
    }
  }

  funktion(f, an) {
    // A short press of a momentary key must not let its "off" overtake its "on".
    this.fktKette = this.fktKette.then(async () => {
      const a = await anfragen('/api/loco/function', { methode: 'POST', json: this.befehl({ index: f, on: an }) });
      if (a.ok) {
        if (an) this.an.add(f);
        else this.an.delete(f);
        this.zeichnen();
      }
      this.zeigen(a.ok ? '' : serverText(a.meldung));
    });
    return this.fktKette;
  }

  zeigen(text) {
    this.meldung.textContent = text || '';
    this.meldung.hidden = !text;
  }
}

// The project's locomotives and interfaces and whether the layout is online.
async function projektLesen() {
  const a = await anfragen('/api/state');
  const d = a.ok && a.daten ? a.daten : {};
  const p = d.project || {};
  const locos = Array.isArray(p.locos) ? p.locos.filter(l => l && typeof l.id === 'string') : [];
  return { locos, schnittstellen: fahrSchnittstellen(p), online: d.hardwareOnline === true,
           stopArt: stopArtVon(d.reglerStop) };
}

// An mfx locomotive with a decoder id, called up while online: the station learns it now. The
// answer does not matter; a failed binding is tried again before the first drive command.
export function lokAufrufen(lok, online) {
  if (!online || String(lok.protocol || '') !== 'mfx' || !String(lok.decoderUid || '').trim()) return;
  anfragen('/api/loco/aufrufen', { methode: 'POST', json: { locoId: lok.id } }).catch(() => {});
}

// One throttle on the live state: the stream's events and, until the first of them, the state
// "/api/live" gives as the throttle opens.
class LiveFahrpult {
  constructor(bus, schnittstellen) {
    this.bus = bus;
    this.pult = null;
    this.begriff = null;
    this.live = new LokLive(bus, () => this.anwenden());
    this.live.folgen(schnittstellen);
  }

  zeigen(pult) {
    this.pult = pult;
    if (this.begriff) this.begriff.beenden();
    this.begriff = new Fahrbegriff(pult.begriffFeld, ganz(pult.lok.address));
    this.begriff.folgen(this.bus);
    if (this.live.gehoert) this.anwenden();
    else this.liveHolen(pult);
  }

  anwenden() {
    if (!this.pult) return;
    const e = this.live.eintrag(this.pult.lok);
    this.pult.zustandSetzen(e || { foreign: false });
  }

  beenden() {
    this.live.beenden();
    if (this.begriff) this.begriff.beenden();
    this.pult = null;
  }

  async liveHolen(pult) {
    const a = await anfragen('/api/live');
    if (this.pult !== pult) return;
    if (a.ok && a.daten && this.begriff) this.begriff.anfang(a.daten.fahrbegriff);
    if (this.live.gehoert) return;
    const locos = a.ok && a.daten && a.daten.locoLive && Array.isArray(a.daten.locoLive.locos)
      ? a.daten.locoLive.locos : [];
    const eintrag = locos.find(l => l && ganz(l.address) === ganz(pult.lok.address));
    if (eintrag) pult.zustandSetzen(eintrag);
  }
}

// "?panel=deck&loco=<id>": one locomotive's own window.
export class DeckPanel {
  constructor(wurzel, bus, locoId) {
    this.wurzel = wurzel;
    this.bus = bus;
    this.locoId = locoId;
    this.pult = null;
  }

  async start() {
    const { locos, schnittstellen, online, stopArt } = await projektLesen();
    const lok = locos.find(l => l.id === this.locoId);
    if (!lok) {
      this.wurzel.replaceChildren(element('p', 'fp-leer', t('Lok nicht gefunden.')));
      return;
    }
    // Docked in the main window, the window keeps its own title.
    if (document.body.classList.contains('panelmodus')) document.title = lokName(lok) + ' · Dravo-Talvor';
    this.pult = new Fahrpult(this.wurzel, lok, stopArt);
    this.pult.aufbauen();
    lokAufrufen(lok, online);
    this.live = new LiveFahrpult(this.bus, schnittstellen);
    this.live.zeigen(this.pult);
  }

  // Docked in the main window: taken out again when undocked.
  stop() {
    if (this.live) this.live.beenden();
  }
}

// "?panel=throttle": a throttle with a choice of the project's locomotives.
export class ThrottlePanel {
  constructor(wurzel, bus) {
    this.wurzel = wurzel;
    this.bus = bus;
    this.pult = null;
  }

  async start() {
    const { locos: loks, schnittstellen, online, stopArt } = await projektLesen();
    if (loks.length === 0) {
      this.wurzel.replaceChildren(element('p', 'fp-leer', t('Keine Lok im Projekt.')));
      return;
    }
    const wahl = el('select', { class: 'fp-wahl', 'aria-label': t('Lok') },
                    loks.map(l => el('option', { value: l.id }, `${lokName(l)} (${ganz(l.address)})`)));
    const feld = el('div', { class: 'fp-feld' });
    const live = new LiveFahrpult(this.bus, schnittstellen);
    this.live = live;
    const zeigen = () => {
      const lok = loks.find(l => l.id === wahl.value);
      this.pult = new Fahrpult(feld, lok, stopArt);
      this.pult.aufbauen();
      lokAufrufen(lok, online);
      live.zeigen(this.pult);
    };
    wahl.addEventListener('change', zeigen);
    this.wurzel.replaceChildren(wahl, feld);
    zeigen();
  }

  stop() {
    if (this.live) this.live.beenden();
  }
}
