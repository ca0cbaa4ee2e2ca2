// Operate mode of the track page: the layout live with its trains (head, tail, body, the blind
// lengths ahead and behind), sensors, turnouts and routes, and with the right to operate the
// actions to place, move and take off trains, book and release routes, go and stop, and switch
// turnouts. The page opens no event stream: the shell relays the train-logic feed and the
// sensors as "dravo:strom" messages. After a (re)load the picture is built from the hello's
// placements and routes, the turnout positions and the trains of the state; a lost "pos" frame
// does no harm, the next one corrects it.
//
// Train, block and turnout names, refusals and sentences go in as text nodes only.

import * as geo from './geometrie.js';
import * as L from './lauf.js';
import { el } from '../dialog.js';
import { anfragen } from '../api.js';
import { serverText, t, woerterbuchErgaenzen } from '../sprache.js';
import { zeichenBild } from '../zeichen.js';
import { lageText, weichenDesPlans, weicheSchaltKoerper } from '../zubehoer.js';
import { signalStellen, standLage } from './signale.js';
import { hauptWorte, standWorte, vorWorte } from '../fahrbegriff.js';
import { bahnhofTeil } from './bahnhoefe.js';
import { zugAktionen } from './zugaktionen.js';
import { alarmeVon } from '../alarme.js';
import { simAktionen } from './simaktionen.js';
import { buehnenTeil } from './buehnen.js';
import { lichterTeil } from './lichter.js';
import { pinsTeil } from './pins.js';
import { inMph, tempoEinheit, tempoKmh } from '../tempo.js';

woerterbuchErgaenzen({
  'Zug': 'Train', 'Aufgleisen / Versetzen': 'Place / move', 'Fahrstraße buchen': 'Book route',
  'Ins Depot': 'To depot', 'Fahrstraße freigeben': 'Release route', 'Los': 'Go', 'Halt': 'Stop',
  'Nothalt': 'Emergency stop', 'wie sie liegt': 'as it lies', 'Rangierfahrt': 'Shunting',
  'Höchstens cm/s': 'At most cm/s', 'Depot': 'Depot', 'Ziel: {ziel}': 'Target: {ziel}',
  'Fahrtrichtung in {block}: wohin zeigt die Spitze?': 'Direction in {block}: where does the head point?',
  'Richtung {wohin}': 'Towards {wohin}', 'Richtung Prellbock': 'Towards the buffer stop',
  'Richtung Gleisende': 'Towards the end of the track',
  'Ende {ende}': 'End {ende}',
  'Der Zug fährt — versetzt wird nur im Stand.': 'The train is moving — it is moved only while standing.',
  'Die Lage im Block ist ungültig.': 'The position in the block is invalid.',
  'Der Sirdal führt die Züge gerade selbst — Aufgleisen ist dann gesperrt.':
    'The Sirdal is leading the trains itself — placing is locked then.',
  'Gebucht: {bloecke}': 'Booked: {bloecke}', 'Freigegeben.': 'Released.', 'Nichts zum Freigeben.': 'Nothing to release.',
  'Gestellt: {weichen}': 'Switched: {weichen}', 'Übersprungen: {weichen}': 'Skipped: {weichen}',
  'Zurückgestellt: {grund}': 'Deferred: {grund}', 'Erst einen Zug wählen.': 'Choose a train first.',
  'Aufgegleist.': 'Placed.', 'Im Depot.': 'In the depot.', 'Fährt.': 'Driving.', 'Angehalten.': 'Stopped.',
  'Stellung von {name}': 'Position of {name}', '{name}: {lage}': '{name}: {lage}',
  'Angekommen in {block}.': 'Arrived in {block}.', 'Fahrt beendet.': 'Drive ended.',
  'Fahrt beendet in {block}.': 'Drive ended in {block}.',
  'Aufgegleist. {zug} ({zugCm} cm) ist länger als {block} ({blockCm} cm) und ragt über das Blockende hinaus.':
    'Placed. {zug} ({zugCm} cm) is longer than {block} ({blockCm} cm) and reaches beyond the block\'s end.',
  'Ohne Melder-Auskunft': 'Without sensor information',
  'Block': 'Block', 'Block {block}': 'Block {block}', 'Gesperrt': 'Locked', 'Frei': 'Not locked',
  'Sperren': 'Lock', 'Entsperren': 'Unlock', 'Halteplatz': 'Stop room',
  'Block {block} gesperrt.': 'Block {block} locked.', 'Block {block} entsperrt.': 'Block {block} unlocked.',
  'Einfahrt an Ende {ende}: {cm} cm bis zum Haltepunkt, davon {dahinter} cm in den Blöcken dahinter':
    'Entry at end {ende}: {cm} cm up to the stop point, {dahinter} cm of it in the blocks behind',
  'Keine Angabe für diesen Block.': 'No figure for this block.',
});

woerterbuchErgaenzen({
  'Ausfahrten': 'Exits', 'frei': 'free', 'wartet: {why}': 'waiting: {why}',
  'Vorschau nach {ziel}: {bloecke}': 'Preview to {ziel}: {bloecke}',
  'Kein Weg nach {ziel}: {grund}': 'No way to {ziel}: {grund}', 'Fahrstraße stellen': 'Set route',
  'Gestellt nach {ziel}.': 'Set to {ziel}.',
  'Signal {name}': 'Signal {name}', 'Langsam km/h': 'Slow km/h', 'Automatik': 'Automation',
  'Kein Stand bekannt.': 'No aspect known.',
  '{drehscheibe}: {grund}': '{drehscheibe}: {grund}',
  'Gebucht über {drehscheibe} nach {ziel}: der Ablauf läuft.': 'Booked over {drehscheibe} to {ziel}: the sequence is running.',
  'Signal {name}: {begriff} von Hand.': 'Signal {name}: {begriff} by hand.',
  'Signal {name}: wieder Automatik.': 'Signal {name}: automatic again.',
});

const PLATZ_SAETZE = {
  'zug-faehrt': 'Der Zug fährt — versetzt wird nur im Stand.',
  'lage-ungueltig': 'Die Lage im Block ist ungültig.',
  'sirdal-fuehrt': 'Der Sirdal führt die Züge gerade selbst — Aufgleisen ist dann gesperrt.',
};

const zahl = v => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const textVon = v => (typeof v === 'string' ? v : '');
const idText = v => (typeof v === 'number' ? geo.zahlText(v) : String(v ?? ''));

export function betriebAnlegen(u) {
  const z = {
    darf: false,                       // the right "operate"
    darfEdit: false,                   // the right "edit" (the station list)
    verbunden: true,                   // the shell's connection state is "verbunden"
    zuege: new Map(),                  // id -> { id, name, lenCm, lok, platz, live }
    alarme: [],                        // the trains' open alarms, from the shell
    lokZug: new Map(),                 // locomotive address -> train id
    routes: [],
    koerper: {bloecke: {}, weichen: {}},
    fahrwege: {},
    cm: {},
    melder: new Map(),                 // interface id -> Set of occupied keys
    lagen: {},                         // turnout id -> position
    ohne: {bloecke: {}, weichen: {}},  // blocks and turnouts without sensor information -> sentence
    auswahl: '',                       // chosen train id
    wege: {
      train: '',
      zu: new Map()
    },                     // blocks the chosen train may enter in neither direction -> why
    modus: 'buchen',       // 'platz' or 'buchen'
    unterwegs: new Set(),  // trains with a request in flight
    plan: null,            // the plan the run caches belong to
    signale: {},           // signal id -> its aspect record
    bue: {},               // level crossing id -> { zu, links, rechts }
    sperren: {},           // block id -> the operator's lock (true locked, false unlocked)
    blockWahl: '',         // the block whose menu is open
    platz: null,           // the stop room of the block whose menu is open: { block, eintrag }
    abfahrt: {},           // train id -> its departure information as the "abfahrt" frame gave it
    vorschau: null,        // the route preview of the chosen target: { train, ziel, daten }
    signalWahl: '',        // the signal whose menu is open
    nachbarn: null,        // block id -> per end the blocks beyond it, from the driving map
    faehrt: null,          // the train whose "Fährt." the line shows: { train, gesehen (its order was seen) }
    auftraege: null,       // the trains with a drive order as the routes feed names them (null: not told)
    ankunft: null,         // the train whose arrival the line shows: { train, text }
    welt: undefined,       // the dry run of the last state: a change drops what the feed said of the trains
  };
  let geom = null;
  let zugTeil = null;     // the chosen train's commands
  let simTeil = null;     // its commands on the virtual layout of a dry run
  let bahnhoefe = null;   // the station list
  let nachbarnUnterwegs = null;  // the request for the driving map's neighbours, while it runs
  const buehnen = buehnenTeil({
    modell: u.modell, param: u.param, form: u.form, svg: u.svg, ebene: id => ebene(id),
    linien: () => geometrie().linien, kannHandeln: () => kannHandeln(), meldung: (text, art) => meldung(text, art),
    neuZeichnen: () => u.neuZeichnen(), menue: () => document.querySelector('#buehnenmenue'),
  });
  const lichter = lichterTeil({
    modell: u.modell, svg: u.svg, ebene: id => ebene(id), kannHandeln: () => kannHandeln(),
    meldung: (text, art) => meldung(text, art), menue: () => document.querySelector('#lichtmenue'),
  });
  const pins = pinsTeil({ svg: u.svg, ebene: id => ebene(id), kannHandeln: () => kannHandeln(),
                          meldung: (text, art) => meldung(text, art) });

  // ---- plan geometry ---------------------------------------------------------------------------

  function geometrie() {
    const m = u.modell();
    if (geom && geom.modell === m) return geom;
    const linien = new L.Linien(m, u.param(), u.form);
    const s = geo.pxProCm(m.settings, u.param());
    const bloecke = new Map();
    const stueckBlock = new Map();
    for (const b of Array.isArray(m.blocks) ? m.blocks : []) {
      if (!b || typeof b !== 'object') continue;
      const lauf = L.blockLauf(linien, b);
      const id = idText(b.id);
      const eintrag = { b, lauf, lenCm: lauf ? geo.blockLenCm(b, lauf.T, s, m.settings) : 0,
                        melder: (Array.isArray(b.sensors) ? b.sensors : []).filter(x => x && x.addr !== undefined).map(x => ({
                          key: L.schluessel(idText(x.addr)),
                          itf: textVon(x.fbInterfaceId) || textVon(x.itf) || textVon(b.fbInterfaceId),
                        })) };
      bloecke.set(id, eintrag);
      for (const l of lauf ? lauf.lauf : []) {
        if (!stueckBlock.has(l.id)) stueckBlock.set(l.id, []);
        stueckBlock.get(l.id).push(id);
      }
    }
    const weichen = new Map(weichenDesPlans({ model: m }).map(w => [w.id, w]));
    geom = { modell: m, linien, bloecke, stueckBlock, weichen, pxProCm: s };
    return geom;
  }

  const blockLen = (id, ev) => {
    const e = geometrie().bloecke.get(id);
    const c = ev && zahl(ev.cmLen);
    return c && c > 0 ? c : e ? e.lenCm : 0;
  };

  // The points of a block's run between two positions in cm from end 0.
  function blockStrecke(id, von, bis, ev) {
    const e = geometrie().bloecke.get(id);
    if (!e || !e.lauf) return [];
    const len = blockLen(id, ev);
    const s0 = L.laufSAmCm(e.lauf, len, Math.min(len, Math.max(0, von)));
    const s1 = L.laufSAmCm(e.lauf, len, Math.min(len, Math.max(0, bis)));
    const pts = [];
    const schritte = Math.max(1, Math.ceil(Math.abs(s1 - s0) / 6));
    for (let i = 0; i <= schritte; i++) {
      const p = L.punktAufLauf(e.lauf.lauf, s0 + (s1 - s0) * i / schritte);
      if (p) pts.push(p);
    }
    return pts;
  }

  // Where a block end lies: end 0 or 1 as a point.
  function endPunkt(id, ende) {
    const e = geometrie().bloecke.get(id);
    if (!e || !e.lauf) return null;
    return L.punktAmCm(e.lauf, 1, ende === 0 ? 0 : 1);
  }

  // ---- state from the program ------------------------------------------------------------------

  async function staatLaden() {
    const [s, p] = await Promise.all([anfragen('/api/state'), anfragen('/api/turnout/positions')]);
    if (p.ok && p.daten && p.daten.positions && typeof p.daten.positions === 'object') {
      z.lagen = { ...p.daten.positions };
      lagenAnwenden(true);
    }
    if (simTeil && s.ok) simTeil.stand(objekt(s.daten).sim);
    const proj = s.ok && s.daten && s.daten.project;
    if (!proj) return;
    // Entering or leaving a dry run changes the world: what the feed said of the trains belonged
    // to the other one, the state's placements count.
    const sim = objekt(s.daten.sim);
    const welt = JSON.stringify([sim.active === true, textVon(sim.path)]);
    const neueWelt = z.welt !== undefined && z.welt !== welt;
    z.welt = welt;
    // The routes, ways, bodies and messages of the other world go with it; the feed brings this
    // world's anew.
    if (neueWelt) {
      z.abfahrt = {};
      z.routes = [];
      z.fahrwege = {};
      z.koerper = { bloecke: {}, weichen: {} };
      z.cm = {};
      z.auftraege = null;
      meldung('');
      anfragen('/api/follower/routes').then(r => {
        if (!r.ok || !r.daten || typeof r.daten !== 'object' || z.welt !== welt) return;
        routesUebernehmen(r.daten);
        zeichnen();
      });
    }
    const loks = new Map((Array.isArray(proj.locos) ? proj.locos : []).filter(l => l && l.id).map(l => [l.id, zahl(l.address) || 0]));
    const alt = z.zuege;
    z.zuege = new Map();
    z.lokZug.clear();
    for (const tr of Array.isArray(proj.trains) ? proj.trains : []) {
      if (!tr || typeof tr.id !== 'string') continue;
      const lokId = Array.isArray(tr.locos) && tr.locos[0] ? tr.locos[0].id : '';
      const adresse = loks.get(lokId) || 0;
      const vorher = neueWelt ? null : alt.get(tr.id);
      z.zuege.set(tr.id, {
        id: tr.id, name: textVon(tr.name) || tr.id, lenCm: zahl(tr.lenCm) || zahl(tr.bodyLenCm) || 0, adresse,
        platz: vorher && vorher.platzAusFeed ? vorher.platz : (tr.placement || null),
        platzAusFeed: !!(vorher && vorher.platzAusFeed), live: vorher ? vorher.live : null,
      });
      if (adresse > 0) z.lokZug.set(adresse, tr.id);
    }
    if (!z.zuege.has(z.auswahl)) z.auswahl = z.zuege.size ? z.zuege.keys().next().value : '';
    panelZeichnen();
    zeichnen();
    ausfahrtenHolen();
  }

  // `still`: a fresh load, whose bridge positions are no moves to draw.
  function lagenAnwenden(still = false) {
    linienNeu(buehnen.lagenAnwenden(z.lagen, still));
    const m = u.modell();
    for (const i of Array.isArray(m.insts) ? m.insts : []) {
      if (!i || typeof i !== 'object') continue;
      const pos = z.lagen[idText(i.id)];
      if (typeof pos !== 'number') continue;
      const f = u.form(i);
      if (!f || !f.states || !(pos >= 0 && pos < f.states.length) || i.state === f.states[pos].value) continue;
      i.state = f.states[pos].value;
      // The turnout's lines name the route in use; they are drawn anew with it.
      if (geom) geom.linien.cache.delete(geo.zahl(i.id));
    }
  }

  // The pieces whose lines follow their position are drawn anew with it.
  function linienNeu(ids) {
    if (geom) for (const id of ids) geom.linien.cache.delete(geo.zahl(id));
  }

  function platzSetzen(train, p) {
    const zug = z.zuege.get(train);
    if (!zug) return;
    zug.platz = p && typeof p === 'object' ? p : null;
    zug.platzAusFeed = true;
    zug.live = null;
  }

  function ereignisse(liste) {
    for (const ev of Array.isArray(liste) ? liste : []) {
      const zug = ev && z.zuege.get(ev.train);
      if (!zug || typeof ev.block !== 'string') continue;
      zug.live = ev;
    }
  }

  function routesUebernehmen(f) {
    if (Array.isArray(f.routes)) z.routes = f.routes.filter(r => r && typeof r === 'object');
    // The feed names the trains with a drive order, and leaves the list out when there is none.
    if (Array.isArray(f.routes)) z.auftraege = new Set((Array.isArray(f.fahrt) ? f.fahrt : []).filter(t => typeof t === 'string'));
    if (f.koerper && typeof f.koerper === 'object') z.koerper = f.koerper;
    if (f.signale !== undefined) signaleUebernehmen(f.signale);
    // The routes push leaves the crossings out when there are none.
    if (f.bue !== undefined || f.kind === 'routes') bueUebernehmen(f.bue);
  }

  const objekt = v => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
  function signaleUebernehmen(m) {
    z.signale = Object.fromEntries(Object.entries(objekt(m)).filter(([, v]) => v && typeof v === 'object'));
  }
  function bueUebernehmen(m) {
    z.bue = Object.fromEntries(Object.entries(objekt(m)).filter(([, v]) => v && typeof v === 'object')
      .map(([id, v]) => [id, { zu: v.zu === true, links: v.links === true, rechts: v.rechts === true }]));
  }
  // The hello names every block the operator locked or unlocked; a block it leaves out is unlocked.
  function sperrenUebernehmen(m) {
    z.sperren = Object.fromEntries(Object.entries(objekt(m)).filter(([, v]) => typeof v === 'boolean'));
    blockMenueZeichnen();
  }

  // The display of the gaps: only text values count, whatever else a frame carries.
  function ohneUebernehmen(o) {
    if (!o || typeof o !== 'object') return;
    const saetze = m => Object.fromEntries(Object.entries(m && typeof m === 'object' ? m : {})
      .filter(([, v]) => typeof v === 'string'));
    z.ohne = { bloecke: saetze(o.bloecke), weichen: saetze(o.weichen) };
  }

  // A relayed event of the shell's stream; `replay` marks a value the shell kept from before.
  function strom(name, daten, replay) {
    if (name.startsWith('feedback:')) {
      const fb = daten && daten.feedback;
      if (!fb) return;
      const an = new Set();
      for (const k of Array.isArray(fb.channels) ? fb.channels : []) {
        if (k && k.occupied === true) an.add(zahl(k.module) + '.' + zahl(k.channel));
      }
      z.melder.set(name.slice('feedback:'.length), an);
      return melderZeichnen();
    }
    if (name === 'stations') return bahnhoefe && bahnhoefe.ereignis(daten);
    if (name === 'pins') return pins.ereignis(daten);
    if (name === 'accessory') {
      const acc = daten && daten.accessory;
      if (!acc || typeof acc !== 'object') return;
      // Accessory frames come often: the plan is drawn anew only when a bridge moved, else
      // just the bridges' layer.
      lichter.taster(acc.taster);
      const bewegt = buehnen.anforderungenSetzen(acc.buehnen, z.lagen);
      if (!bewegt.length) return buehnen.zeichnen();
      linienNeu(bewegt);
      return u.neuZeichnen();
    }
    if (name === 'alarme') {
      z.alarme = Array.isArray(daten && daten.liste) ? daten.liste : [];
      return zeichnen();
    }
    const f = daten && daten.follower;
    if (!f || typeof f !== 'object') return;
    switch (name === 'follower' ? f.kind : name.slice('follower:'.length)) {
      case 'licht':
        return lichter.stand(f.stand);
      case 'hello':
        // A kept greeting may be older than the state just loaded: its placements count only
        // when it is new. A train it does not name stands in the depot.
        if (!replay) {
          const platz = f.placements && typeof f.placements === 'object' ? f.placements : {};
          for (const zug of z.zuege.values()) if (!zug.live) platzSetzen(zug.id, platz[zug.id] || null);
        }
        routesUebernehmen(f);
        ohneUebernehmen(f.ohneAuskunft);
        sperrenUebernehmen(f.locks);
        zugListeZeichnen();
        return zeichnen();
      case 'blocklock':
        // The same kind carries single block locks and the gaps' display.
        if (typeof f.block === 'string' && typeof f.locked === 'boolean') {
          z.sperren = { ...z.sperren, [f.block]: f.locked };
          sperrenZeichnen();
          blockMenueZeichnen();
        }
        if (f.ohneAuskunft !== undefined) {
          ohneUebernehmen(f.ohneAuskunft);
          auskunftZeichnen();
        }
        return;
      case 'signale':
        signaleUebernehmen(f.signale);
        bueUebernehmen(f.bue);
        bueZeichnen();
        signalStandZeigen();
        return signaleZeichnen();
      case 'pos': case 'anchor':
        ereignisse(f.events);
        return zuegeZeichnen();
      case 'placement':
        platzSetzen(f.train, f.placement);
        if (zugTeil) zugTeil.zeichnen();
        zugListeZeichnen();
        ausfahrtenNeu(f.train);
        return zuegeZeichnen();
      case 'auto':
        return zugTeil && zugTeil.auto(f);
      case 'turnout':
        if (typeof f.id === 'string' && typeof f.pos === 'number') {
          z.lagen[f.id] = f.pos;
          lagenAnwenden();
          u.neuZeichnen();
        }
        return;
      case 'routes':
        routesUebernehmen(f);
        if (zugTeil) zugTeil.einmess(f.einmess);
        fahrtBeendet();
        return zeichnen();
      case 'fahrweg':
        z.fahrwege = f.fahrwege && typeof f.fahrwege === 'object' ? f.fahrwege : {};
        fahrtBeendet();
        return zuegeZeichnen();
      case 'cm':
        z.cm = f.cm && typeof f.cm === 'object' ? f.cm : {};
        return zuegeZeichnen();
      case 'abfahrt':
        z.abfahrt = objekt(f.abfahrt);
        return ausfahrtenZeichnen();
    }
  }

  // ---- exits and the route preview -------------------------------------------------------------

  // The exits of the chosen standing train: free, waiting with its why, refused with its why, and
  // a drive lock beside.
  function ausfahrtenZeichnen() {
    if (zugTeil) zugTeil.zeichnen();
    const box = document.querySelector('#ausfahrten');
    if (!box) return;
    const a = objekt(z.abfahrt[z.auswahl]);
    const optionen = (Array.isArray(a.options) ? a.options : []).filter(o => o && typeof o === 'object');
    box.hidden = !u.aktiv() || !optionen.length;
    box.querySelector('ul').replaceChildren(...optionen.map(o => {
      const why = serverText(textVon(o.why));
      const text = (textVon(o.name) || textVon(o.block)) + ': ' +
        (o.ok === true ? t('frei') : o.waitable === true ? t('wartet: {why}', { why }) : why) +
        (textVon(o.sperre) ? ' · ' + serverText(o.sperre) : '');
      return el('li', { dataset: { block: textVon(o.block), ok: String(o.ok === true), waitable: String(o.waitable === true) } }, text);
    }));
  }

  // The frame comes only on a change: a page that opens later, or another train chosen, asks.
  // Which blocks the chosen train may not enter, by its vehicle, class and station rules.
  async function wegeHolen(train) {
    const r = await anfragen(`/api/train/wege?train=${encodeURIComponent(train)}`);
    if (train !== z.auswahl) return;
    const zu = new Map();
    const liste = r.ok && r.daten && Array.isArray(r.daten.bloecke) ? r.daten.bloecke : [];
    for (const b of liste) {
      if (!b || typeof b.id !== 'string' || !b.ab || !b.ba || b.ab.ok !== false ||
          b.ba.ok !== false)
        continue;
      zu.set(b.id, serverText(textVon(b.ab.text) || textVon(b.ba.text) || textVon(b.ab.why)));
    }
    z.wege = {train, zu};
    zuegeZeichnen();
  }

  // The exits of a train placed anew or at the end of its drive are asked for again: the push
  // comes only when the automatic's candidates change.
  function ausfahrtenNeu(train) {
    if (train !== z.auswahl) return;
    z.abfahrt = Object.fromEntries(Object.entries(z.abfahrt).filter(([id]) => id !== train));
    ausfahrtenHolen();
  }

  async function ausfahrtenHolen() {
    const train = z.auswahl;
    if (train) wegeHolen(train);
    if (!train) return ausfahrtenZeichnen();
    const r = await anfragen(`/api/follower/abfahrt?train=${encodeURIComponent(train)}`);
    if (r.ok && r.daten && typeof r.daten === 'object' && !(train in z.abfahrt)) z.abfahrt = { ...z.abfahrt, [train]: r.daten };
    ausfahrtenZeichnen();
  }

  // The preview of the way to a target, on the plan and in the panel, before it is booked or set.
  async function vorschauHolen(train, ziel) {
    const r = await anfragen(`/api/follower/route?train=${q(train)}&to=${q(ziel)}`);
    z.vorschau = r.ok && r.daten && typeof r.daten === 'object' ? { train, ziel, daten: r.daten } : null;
    vorschauZeichnen();
  }

  function vorschauZeichnen() {
    if (!u.aktiv()) return;
    const v = z.vorschau;
    const d = v ? v.daten : {};
    const bloecke = Array.isArray(d.blocks) ? d.blocks.filter(b => typeof b === 'string') : [];
    const g = ebene('vorschauweg');
    g.replaceChildren(...bloecke.map(b => blockLinie(b, 'vorschau')).filter(Boolean));
    g.dataset.bloecke = bloecke.join(',');
    const box = document.querySelector('#vorschau');
    if (!box) return;
    box.hidden = !v;
    if (!v) return box.replaceChildren();
    const zeilen = [d.found === true
      ? t('Vorschau nach {ziel}: {bloecke}', { ziel: blockName(v.ziel), bloecke: bloecke.map(blockName).join(' → ') })
      : t('Kein Weg nach {ziel}: {grund}', { ziel: blockName(v.ziel), grund: serverText(textVon(d.reason)) })];
    if (textVon(d.sperre)) zeilen.push(serverText(d.sperre));
    box.replaceChildren(...zeilen.map(text => el('p', {}, text)),
      el('button', { type: 'button', dataset: { stellen: v.ziel }, disabled: d.found !== true || !kannHandeln(),
                     on: { click: () => stellen(v.train, v.ziel) } }, t('Fahrstraße stellen')));
  }

  // ---- drawing -----------------------------------------------------------------------------------

  const pfad = pts => pts.map((p, i) => (i ? 'L' : 'M') + p.x.toFixed(1) + ' ' + p.y.toFixed(1)).join('');

  function ebene(id) {
    const welt = u.welt();
    let g = welt.querySelector('#' + id);
    if (!g) {
      g = u.svg('g', { id, class: 'betrieb' });
      welt.append(g);
    }
    return g;
  }

  function zeichnen() {
    if (!u.aktiv()) return;
    routenZeichnen();
    sperrenZeichnen();
    melderZeichnen();
    zuegeZeichnen();
    auskunftZeichnen();
    signaleZeichnen();
    bueZeichnen();
    buehnen.zeichnen();
    lichter.zeichnen();
    pins.planZeichnen();
  }

  // Each level crossing of the plan with its barriers across the road (closed) or raised.
  function bueZeichnen() {
    if (!u.aktiv()) return;
    const plan = (Array.isArray(u.modell().buildings) ? u.modell().buildings : [])
      .filter(b => b && typeof b === 'object' && b.kind === 'bue');
    ebene('bue').replaceChildren(...plan.map(b => {
      const id = idText(b.id);
      const a = z.bue[id] || { zu: false, links: false, rechts: false };
      const h = (zahl(b.span) || 80) / 2;
      const arm = (seite, x) => u.svg('path', { class: `bue-arm ${seite} ${a[seite] ? 'zu' : 'auf'}`,
                                                d: a[seite] ? `M${x} -10L${x} 10` : `M${x} -10L${x} -26` });
      return u.svg('g', { class: 'bue' + (a.zu ? ' zu' : ''), 'data-bue': id, 'data-zu': String(a.zu),
                          'data-links': a.links ? 'zu' : 'auf', 'data-rechts': a.rechts ? 'zu' : 'auf',
                          transform: `translate(${zahl(b.px) || 0} ${zahl(b.py) || 0}) rotate(${zahl(b.rot) || 0})` },
                   arm('links', -h), arm('rechts', h));
    }));
  }

  // Each signal of the plan in the aspect of its record.
  function signaleZeichnen() {
    if (!u.aktiv()) return;
    const plan = new Map((Array.isArray(u.modell().signals) ? u.modell().signals : [])
      .filter(s => s && typeof s === 'object').map(s => [idText(s.id), s]));
    for (const g of u.welt().querySelectorAll('.signal[data-signal]')) signalZeichnen(g, plan.get(g.dataset.signal));
  }
  function signalZeichnen(g, s) {
    if (s) signalStellen(g, u.signalTyp(s), z.signale[g.dataset.signal], u.svg, s, signalZeile);
  }

  // The blocks the operator locked.
  function sperrenZeichnen() {
    if (!u.aktiv()) return;
    const g = ebene('sperren');
    const gesperrt = Object.keys(z.sperren).filter(b => z.sperren[b] === true).sort();
    g.replaceChildren(...gesperrt.map(b => blockLinie(b, 'gesperrt')).filter(Boolean));
    g.dataset.gesperrt = gesperrt.join(',');
  }

  function blockLinie(id, klasse, extra = {}) {
    const e = geometrie().bloecke.get(id);
    if (!e || !e.lauf) return null;
    const pts = blockStrecke(id, 0, blockLen(id));
    return u.svg('path', { d: pfad(pts), class: klasse, 'data-block': id, ...extra });
  }

  function routenZeichnen() {
    const g = ebene('routen');
    const teile = [];
    for (const r of z.routes) {
      const gebucht = new Set(Array.isArray(r.blocks) ? r.blocks : []);
      for (const b of Array.isArray(r.plan) ? r.plan : []) {
        const e = blockLinie(String(b), gebucht.has(b) ? 'route gebucht' : 'route geplant', { 'data-zug': textVon(r.train) });
        if (e) teile.push(e);
      }
    }
    g.replaceChildren(...teile);
    g.dataset.gebucht = z.routes.map(r => (Array.isArray(r.blocks) ? r.blocks : []).join(',')).filter(Boolean).join(';');
  }

  function melderZeichnen() {
    if (!u.aktiv()) return;
    const g = ebene('melder');
    const teile = [];
    for (const [id, e] of geometrie().bloecke) {
      const an = e.melder.filter(m => {
        if (m.itf) return z.melder.has(m.itf) && z.melder.get(m.itf).has(m.key);
        for (const s of z.melder.values()) if (s.has(m.key)) return true;
        return false;
      });
      if (!an.length) continue;
      const l = blockLinie(id, 'melder-an', { 'data-melder': an.map(m => m.key).join(',') });
      if (l) teile.push(l);
    }
    g.replaceChildren(...teile);
  }

  // The blocks and turnouts whose sensors give no information, each marked on the plan with its
  // sentence beneath, and the sentences listed in the panel.
  function auskunftZeichnen() {
    if (!u.aktiv()) return;
    const g = ebene('auskunft');
    const teile = [];
    const zeilen = [];
    for (const [id, satz] of Object.entries(z.ohne.bloecke).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
      zeilen.push(el('li', { dataset: { block: id } }, serverText(satz)));
      const e = geometrie().bloecke.get(id);
      const mitte = e && e.lauf ? L.punktAmCm(e.lauf, 1, 0.5) : null;
      if (!mitte) continue;
      teile.push(u.svg('g', { class: 'luecke', 'data-block': id }, blockLinie(id, 'lueckenlinie'),
                       u.text(mitte.x, mitte.y + 28, serverText(satz), 'lueckensatz')));
    }
    const linien = geometrie().linien;
    for (const [id, satz] of Object.entries(z.ohne.weichen).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
      zeilen.push(el('li', { dataset: { weiche: id } }, serverText(satz)));
      const inst = linien.stueck(Number(id));
      const ls = inst && idText(inst.id) === id ? linien.linien(inst.id).filter(l => l.samples.length) : [];
      if (!ls.length) continue;
      const p = ls[0].samples[0];
      teile.push(u.svg('g', { class: 'luecke', 'data-weiche': id },
                       ...ls.map(l => u.svg('path', { d: pfad(l.samples), class: 'lueckenlinie' })),
                       u.text(p.x, p.y + 28, serverText(satz), 'lueckensatz')));
    }
    g.replaceChildren(...teile);
    saetzeAuseinander([...g.querySelectorAll('.lueckensatz')]);
    const liste = document.querySelector('#luecken');
    if (liste) {
      liste.hidden = !zeilen.length;
      liste.querySelector('ul').replaceChildren(...zeilen);
    }
  }

  // Neighbouring blocks along one line would lay their sentences over each other: each sentence
  // moves down a line until it is clear of those before it.
  function saetzeAuseinander(texte) {
    const frei = [];
    const ueber = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    for (const tx of texte) {
      let b = tx.getBBox();
      for (let n = 0; n < 20 && b.height && frei.some(o => ueber(o, b)); n++) {
        tx.setAttribute('y', String(Number(tx.getAttribute('y')) + b.height + 2));
        b = tx.getBBox();
      }
      frei.push(b);
    }
  }

  // The body of a train from head to tail as points, with its parts in cm.
  function koerperPunkte(zug) {
    const ev = zug.live;
    const p = zug.platz;
    const block = ev ? ev.block : p && p.blockId;
    if (!block || !geometrie().bloecke.get(block)) return null;
    const len = blockLen(block, ev);
    const fe = ev ? (zahl(ev.entryEnd) === 0 ? 1 : 0) : zahl(p.forwardEnd) === 0 ? 0 : 1;
    const kopf = ev ? (zahl(ev.cm) ?? len / 2) : (zahl(p.posCm) ?? len / 2);
    const zugLen = Math.max(1, zug.lenCm || 0);
    const zurueck = fe === 1 ? -1 : 1;  // the way from the head towards the tail, in cm of the block
    let heckBlock = ev ? textVon(ev.tailBlock) : '';
    let heckCm = ev ? zahl(ev.tailCm) : null;
    const carry = ev ? zahl(ev.tailCarryCm) || 0 : 0;
    const pts = [];
    let imBlock;
    if (heckBlock === block && heckCm !== null) imBlock = Math.abs(kopf - heckCm);
    else imBlock = fe === 1 ? kopf : len - kopf;
    imBlock = Math.min(imBlock, zugLen);
    pts.push(...blockStrecke(block, kopf, kopf + zurueck * imBlock, ev));
    let rest = zugLen - imBlock;
    if (heckBlock !== block && rest > 0.5) {
      if (!heckBlock) {
        for (const [b, wer] of Object.entries(z.koerper.bloecke || {})) if (wer === zug.id && b !== block) heckBlock = b;
      }
      const hinten = endPunkt(block, fe === 1 ? 0 : 1);
      if (heckBlock && geometrie().bloecke.get(heckBlock) && hinten) {
        // The tail block is entered at the end nearer the head block's rear end.
        const e0 = endPunkt(heckBlock, 0), e1 = endPunkt(heckBlock, 1);
        const nahEnde = e0 && e1 && Math.hypot(e0.x - hinten.x, e0.y - hinten.y) <= Math.hypot(e1.x - hinten.x, e1.y - hinten.y) ? 0 : 1;
        const hl = blockLen(heckBlock);
        const ab = nahEnde === 0 ? 0 : hl;
        const bis = heckCm !== null ? heckCm : nahEnde === 0 ? Math.min(hl, rest) : Math.max(0, hl - rest);
        // Across the connection along the track between the two ends.
        const weg = L.gleisZwischen(geometrie().linien, hinten, nahEnde === 0 ? e0 : e1);
        if (weg) pts.push(...weg);
        pts.push(...blockStrecke(heckBlock, ab, bis));
        rest = 0;
      } else if (hinten && (carry > 0 || rest > 0)) {
        const weit = (carry || rest) * geometrie().pxProCm;
        const r = fe === 1 ? -1 : 1;
        const a = hinten.a * Math.PI / 180;
        pts.push({ x: hinten.x + Math.cos(a) * weit * r, y: hinten.y + Math.sin(a) * weit * r, a: hinten.a });
      }
    }
    return { block, kopf, fe, pts, heckBlock: heckBlock || block, heckCm: heckBlock === block || !heckBlock ? kopf + zurueck * imBlock : heckCm,
             vorn: ev ? zahl(ev.blindVornCm) || 0 : 0, hinten: ev ? zahl(ev.blindHintenCm) || 0 : 0, zugLen };
  }

  // The part of a polyline between two shares of its length.
  function teilStrecke(pts, von, bis) {
    const lang = geo.polyLen(pts);
    if (!(lang > 0)) return pts;
    const a = von * lang, b = bis * lang, out = [];
    let s = 0;
    for (let i = 1; i < pts.length; i++) {
      const seg = Math.hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
      const p = f => ({ x: pts[i - 1].x + (pts[i].x - pts[i - 1].x) * f, y: pts[i - 1].y + (pts[i].y - pts[i - 1].y) * f });
      if (s + seg >= a && s <= b) {
        if (!out.length) out.push(p(seg > 0 ? Math.max(0, (a - s) / seg) : 0));
        out.push(p(seg > 0 ? Math.min(1, (b - s) / seg) : 1));
      }
      s += seg;
    }
    return out;
  }

  // The train's nose: an arrow at the head pointing away from the body.
  function naseZeichnen(pts) {
    const kopf = pts[0];
    const hinter = pts.find(p => Math.hypot(p.x - kopf.x, p.y - kopf.y) > 0.5);
    if (!hinter) return null;
    const d = Math.hypot(kopf.x - hinter.x, kopf.y - hinter.y);
    const vx = (kopf.x - hinter.x) / d, vy = (kopf.y - hinter.y) / d;
    const punkt = (vor, quer) => (kopf.x + vx * vor - vy * quer).toFixed(1) + ',' + (kopf.y + vy * vor + vx * quer).toFixed(1);
    return u.svg('polygon', { class: 'zugnase', points: [punkt(17, 0), punkt(5, 7), punkt(5, -7)].join(' '),
                              'data-richtung': String(Math.round(Math.atan2(vy, vx) * 180 / Math.PI)) });
  }

  // A train's alarm text stays inside the visible plan, left of the side panel: a long one
  // wraps into lines that grow upwards, and near the right edge the text moves left, so that
  // no word of it is cut off or hidden.
  function alarmEinpassen(zeichen, text) {
    const flaeche = (text.ownerSVGElement || text).getBoundingClientRect();
    const r = text.getBoundingClientRect();
    const rand = 8;
    const rechts = flaeche.right - rand;
    if (!(r.width > 0) || r.right <= rechts) return;
    const massstab = text.getScreenCTM() ? text.getScreenCTM().a : 1;
    if (!(massstab > 0)) return;
    const breite = Math.max(120, Math.min(flaeche.width - 2 * rand, 420));
    const links = Math.max(flaeche.left + rand, Math.min(r.left, rechts - breite));
    const satz = text.textContent;
    const x = Number(text.getAttribute('x')) + (links - r.left) / massstab;
    const y = Number(text.getAttribute('y'));
    const zeilenHoehe = 14;
    // The characters per line from their mean width; narrower while a line still sticks out.
    let laenge = Math.max(8, Math.floor((rechts - links) / (r.width / Math.max(1, satz.length))));
    let hoch = 0;
    for (let versuch = 0; versuch < 6; versuch++) {
      const zeilen = zeilenUmbruch(satz, laenge);
      hoch = (zeilen.length - 1) * zeilenHoehe;
      text.replaceChildren();
      text.setAttribute('x', x.toFixed(1));
      text.setAttribute('y', (y - hoch).toFixed(1));
      zeilen.forEach((zeile, i) => {
        const ts = u.svg('tspan', { x: x.toFixed(1), dy: i ? String(zeilenHoehe) : '0' });
        // The space between the lines keeps the text whole for copying and reading aloud.
        ts.textContent = i < zeilen.length - 1 ? zeile + ' ' : zeile;
        text.append(ts);
      });
      const breiteste = Math.max(...[...text.children].map(ts => ts.getBoundingClientRect().right));
      if (breiteste <= rechts + 0.5 || laenge <= 8) break;
      laenge = Math.max(8, Math.floor(laenge * 0.9));
    }
    zeichen.setAttribute('transform', zeichen.getAttribute('transform').replace(/translate\(([-\d.]+) ([-\d.]+)\)/,
      (_, zx, zy) => `translate(${(x - 16).toFixed(1)} ${(Number(zy) - hoch).toFixed(1)})`));
  }

  // Words into lines of at most `laenge` characters; a longer word stands on its own line.
  function zeilenUmbruch(satz, laenge) {
    const zeilen = [];
    let zeile = '';
    for (const wort of satz.split(/\s+/).filter(Boolean)) {
      if (zeile && zeile.length + 1 + wort.length > laenge) {
        zeilen.push(zeile);
        zeile = wort;
      } else zeile = zeile ? zeile + ' ' + wort : wort;
    }
    if (zeile) zeilen.push(zeile);
    return zeilen;
  }

  let einpassen = 0;
  function ansichtGeaendert() {
    clearTimeout(einpassen);
    einpassen = setTimeout(() => { if (z.alarme.length) zuegeZeichnen(); }, 150);
  }
  addEventListener('resize', ansichtGeaendert);

  function zuegeZeichnen() {
    if (!u.aktiv()) return;
    const t0 = performance.now();
    const g = ebene('zuege');
    const teile = [];
    // The blocks under the trains: each head's block and, from the body display, the blocks
    // behind it that the body still covers.
    const unter = new Map(Object.entries(z.koerper.bloecke || {}).map(([b, wer]) => [b, String(wer)]));
    const koerper = [];
    for (const zug of z.zuege.values()) koerper.push([zug, koerperPunkte(zug)]);
    for (const [zug, k] of koerper) if (k && !unter.has(k.block)) unter.set(k.block, zug.id);
    for (const [b, wer] of unter) {
      const e = blockLinie(b, 'unterzug', { 'data-zug': wer });
      if (e) teile.push(e);
    }
    if (z.wege.train === z.auswahl)
      for (const [b, grund] of z.wege.zu) {
        const e = blockLinie(b, 'zugverboten', {'data-grund': grund});
        if (!e) continue;
        const titel = u.svg('title', {});
        titel.append(document.createTextNode(grund));
        e.append(titel);
        teile.push(e);
      }
    const alarme = [];
    for (const [zug, k] of koerper) {
      if (!k || !k.pts.length) continue;
      const kopf = k.pts[0];
      const gz = u.svg('g', { class: 'zug' + (zug.id === z.auswahl ? ' gewaehlt' : ''), 'data-zug': zug.id, 'data-block': k.block,
                             'data-cm': String(Math.round(k.kopf * 10) / 10), 'data-heck-block': k.heckBlock,
                             'data-heck-cm': k.heckCm === null ? '' : String(Math.round(k.heckCm * 10) / 10),
                             'data-kopf-x': kopf.x.toFixed(1), 'data-kopf-y': kopf.y.toFixed(1), 'data-faehrt': String(!!zug.live) });
      const vorn = k.zugLen > 0 ? Math.min(1, k.vorn / k.zugLen) : 0;
      const hinten = k.zugLen > 0 ? Math.max(vorn, 1 - k.hinten / k.zugLen) : 1;
      if (vorn > 0) gz.append(u.svg('path', { d: pfad(teilStrecke(k.pts, 0, vorn)), class: 'zugblind' }));
      gz.append(u.svg('path', { d: pfad(teilStrecke(k.pts, vorn, hinten)), class: 'zugkoerper' }));
      if (hinten < 1) gz.append(u.svg('path', { d: pfad(teilStrecke(k.pts, hinten, 1)), class: 'zugblind' }));
      gz.append(u.svg('circle', { cx: kopf.x.toFixed(1), cy: kopf.y.toFixed(1), r: 7, class: 'zugkopf' }));
      const nase = naseZeichnen(k.pts);
      if (nase) gz.append(nase);
      const weg = zug.adresse ? z.fahrwege[String(zug.adresse)] : null;
      const abstand = zug.adresse ? z.cm[String(zug.adresse)] : null;
      let schild = zug.name;
      if (weg && textVon(weg.ziel)) schild += ' → ' + textVon(weg.ziel);
      if (abstand && zahl(abstand.ziel)) schild += ' · ' + zahl(abstand.ziel) + ' cm';
      gz.append(u.text(kopf.x + 9, kopf.y - 10, schild, 'zugname'));
      if (weg && textVon(weg.warten)) gz.append(u.text(kopf.x + 9, kopf.y + 18, serverText(weg.warten), 'zugwarten'));
      // The newest open alarm of the train, until the operator acknowledges it in the top bar.
      const alarm = alarmeVon(z.alarme, zug.id, zug.name).pop();
      if (alarm) {
        gz.dataset.alarm = alarm.text;
        const zeichen = zeichenBild('🛑', kopf.x + 9, kopf.y - 37, 13);
        const text = u.text(kopf.x + 25, kopf.y - 26, alarm.text, 'zugalarm');
        gz.append(zeichen, text);
        alarme.push([zeichen, text]);
      }
      // Why a standing train still holds something behind it.
      const hinweis = z.koerper.hinweise && z.koerper.hinweise[zug.id];
      if (hinweis && textVon(hinweis.satz))
        gz.append(u.text(kopf.x + 9, kopf.y + 32, serverText(hinweis.satz), 'zughinweis'));
      teile.push(gz);
    }
    g.replaceChildren(...teile);
    for (const [zeichen, text] of alarme) alarmEinpassen(zeichen, text);
    g.dataset.koerper = [...unter.keys()].sort().join(',');
    g.dataset.koerperWeichen = Object.keys(z.koerper.weichen || {}).sort().join(',');
    g.dataset.zeichenMs = (performance.now() - t0).toFixed(2);
  }

  // ---- actions ---------------------------------------------------------------------------------

  const kannHandeln = () => z.darf && z.verbunden && u.aktiv();

  function meldung(text, art = 'info') {
    z.faehrt = null;
    z.ankunft = null;
    const m = document.querySelector('#betriebsmeldung');
    if (!m) return;
    m.hidden = !text;
    m.dataset.art = art;
    m.replaceChildren(document.createTextNode(String(text || '')));
    // What went wrong or needs a look is brought into view, however far the panel is scrolled.
    if (text && art !== 'info') m.scrollIntoView({ block: 'nearest' });
  }

  // The text of an answer: the refusal's sentence, else what the caller makes of the data.
  function antwortText(r, gut, saetze = PLATZ_SAETZE) {
    const d = r.daten;
    if (!r.ok) return { text: r.meldung || `HTTP ${r.status}`, fehler: true };
    if (d && typeof d === 'object') {
      const grund = textVon(d.reason);
      if (typeof d.error === 'string' && d.error) return { text: serverText(d.error), fehler: true };
      if (d.deferred === true || (typeof d.deferred === 'string' && d.deferred))
        return { text: t('Zurückgestellt: {grund}', { grund: serverText(grund || textVon(d.deferred)) }), fehler: false };
      // A booking over a bridge names it: its refusal is the bridge's.
      if (grund && d.booked === false && typeof d.drehscheibe === 'string' && d.drehscheibe)
        return { text: t('{drehscheibe}: {grund}', { drehscheibe: d.drehscheibe, grund: serverText(grund) }), fehler: true };
      if (grund && (d.ok === false || d.booked === false)) return { text: saetze[grund] ? t(saetze[grund]) : serverText(grund), fehler: true };
    }
    // A success the operator should look at twice comes as { warnung }.
    const g = gut(d || {});
    return g && typeof g === 'object' ? { text: g.warnung, fehler: false, warnung: true } : { text: g, fehler: false };
  }

  async function handeln(train, pfad, json, gut, saetze) {
    if (!kannHandeln()) return;
    if (!train) return meldung(t('Erst einen Zug wählen.'), 'fehler');
    if (z.unterwegs.has(train)) return;
    z.unterwegs.add(train);
    panelZeichnen();
    try {
      const r = await anfragen(pfad, { methode: 'POST', json });
      const a = antwortText(r, gut, saetze);
      meldung(a.text, a.fehler ? 'fehler' : a.warnung ? 'warnung' : 'info');
      return r;
    } finally {
      z.unterwegs.delete(train);
      panelZeichnen();
    }
  }

  const q = s => encodeURIComponent(s);
  // A train longer than its block stands beyond its ends: the placing says so with both lengths.
  const aufgleisen = (train, block, forwardEnd, posCm) =>
    handeln(train, '/api/follower/place', posCm === undefined ? { trainId: train, block, forwardEnd } : { trainId: train, block, forwardEnd, posCm }, () => {
      const zug = z.zuege.get(train);
      const lang = blockLen(block);
      if (!zug || !(zug.lenCm > 0) || !(lang > 0) || zug.lenCm <= lang + 0.5) return t('Aufgegleist.');
      return { warnung: t('Aufgegleist. {zug} ({zugCm} cm) ist länger als {block} ({blockCm} cm) und ragt über das Blockende hinaus.',
                          { zug: zug.name, zugCm: Math.round(zug.lenCm), block: blockName(block), blockCm: Math.round(lang) }) };
    });
  const insDepot = train => handeln(train, '/api/follower/place', { trainId: train, depot: true }, () => t('Im Depot.'));
  const buchen = (train, ziel) => {
    const extra = (document.querySelector('#asis')?.checked ? '&asis=1' : '') + (document.querySelector('#rangier')?.checked ? '&rangier=1' : '');
    return handeln(train, `/api/follower/book?train=${q(train)}&to=${q(ziel)}${extra}`, undefined, d => {
      if (typeof d.drehscheibe === 'string' && d.drehscheibe)
        return t('Gebucht über {drehscheibe} nach {ziel}: der Ablauf läuft.', { drehscheibe: d.drehscheibe, ziel: blockName(ziel) });
      const teile = [t('Gebucht: {bloecke}', { bloecke: (Array.isArray(d.blocks) ? d.blocks : []).map(b => blockName(textVon(b))).join(' → ') })];
      const gestellt = (Array.isArray(d.switched) ? d.switched : []).map(w => weicheNachLabel(textVon(w && w.label)) || textVon(w && w.block)).filter(Boolean);
      if (gestellt.length) teile.push(t('Gestellt: {weichen}', { weichen: gestellt.join(', ') }));
      const ueber = (Array.isArray(d.skipped) ? d.skipped : []).map(w => [weicheNachLabel(textVon(w && w.label)), ...(Array.isArray(w && w.lage) ? w.lage : [textVon(w && w.lage)])].filter(Boolean).join(': '));
      if (ueber.length) teile.push(t('Übersprungen: {weichen}', { weichen: ueber.join('; ') }));
      return teile.join(' · ');
    });
  };
  const stellen = (train, ziel) => handeln(train, `/api/follower/setroute?train=${q(train)}&to=${q(ziel)}`, undefined,
    d => (d.found === false ? serverText(textVon(d.reason)) : t('Gestellt nach {ziel}.', { ziel: blockName(ziel) })));
  const freigeben = train => handeln(train, `/api/follower/release?train=${q(train)}`, undefined,
    d => (d.released ? t('Freigegeben.') : t('Nichts zum Freigeben.')));
  const los = async train => {
    const v = Number(document.querySelector('#maxcms')?.value);
    let faehrt = false;
    await handeln(train, `/api/follower/go?train=${q(train)}` + (v > 0 ? '&maxCmS=' + v : ''), undefined, () => {
      faehrt = true;
      return t('Fährt.');
    });
    z.faehrt = faehrt ? { train, gesehen: false } : null;
  };

  // "Fährt." stands while the train's drive order lasts: once the program names no order for it
  // (or, from a program that does not name them, neither a route nor a way), the line says where
  // the train ended: arrived when its route is given back, else where the order ended (switched
  // off, halted, forced stop). An arrival shown goes once the train drives again, as automatic
  // operation sends it off.
  function fahrtBeendet() {
    const a = z.ankunft;
    if (a && z.auftraege && z.auftraege.has(a.train)) {
      const m = document.querySelector('#betriebsmeldung');
      if (m && m.textContent === a.text) meldung(t('Fährt.'));
      z.ankunft = null;
      z.faehrt = { train: a.train, gesehen: true };
    }
    const f = z.faehrt;
    const zug = f && z.zuege.get(f.train);
    if (!zug) return;
    const route = z.routes.some(r => r.train === f.train);
    const unterwegs = z.auftraege ? z.auftraege.has(f.train)
      : route || (zug.adresse && z.fahrwege[String(zug.adresse)]);
    if (unterwegs) return void (f.gesehen = true);
    if (!f.gesehen) return;
    ausfahrtenNeu(f.train);
    const block = zug.live ? zug.live.block : zug.platz && zug.platz.blockId;
    const text = !block ? t('Fahrt beendet.')
      : route ? t('Fahrt beendet in {block}.', { block: blockName(block) })
        : t('Angekommen in {block}.', { block: blockName(block) });
    meldung(text);
    z.ankunft = { train: f.train, text };
  }
  const halt = (train, not) => handeln(train, `/api/follower/stop?train=${q(train)}` + (not ? '&emergency=1' : ''), undefined,
    d => t('Angehalten.') + (d.info && typeof d.info === 'object' ? ' ' + JSON.stringify(d.info) : ''));

  async function weicheSchalten(w, ziel) {
    if (!kannHandeln()) return;
    const inst = (u.modell().insts || []).find(i => i && idText(i.id) === w.id) || {};
    if (inst.handWeiche === true || inst.federzunge === true) {
      const r = await anfragen('/api/turnout/report', { methode: 'POST', json: { id: w.id, pos: ziel } });
      const a = antwortText(r, () => t('{name}: {lage}', { name: w.name, lage: lageText(w, ziel) }));
      return meldung(a.text, a.fehler ? 'fehler' : 'info');
    }
    const r = await anfragen('/api/turnout/switch', { methode: 'POST', json: weicheSchaltKoerper(w, ziel) });
    const a = antwortText(r, d => t('{name}: {lage}', { name: w.name, lage: lageText(w, ziel) }) + (textVon(d.detail) ? ' · ' + serverText(d.detail) : ''));
    meldung(a.text, a.fehler ? 'fehler' : 'info');
  }

  // ---- the block menu --------------------------------------------------------------------------

  // A turnout as the server names it (its name, else "Weiche" and its piece) in the words of
  // this page.
  function weicheNachLabel(label) {
    if (!label) return '';
    for (const w of geometrie().weichen.values()) {
      const inst = (u.modell().insts || []).find(i => i && idText(i.id) === w.id);
      const name = inst && typeof inst.name === 'string' ? inst.name.trim() : '';
      if (name ? name === label.trim() : label === 'Weiche ' + w.id) return w.name;
    }
    return label;
  }

  function blockName(id) {
    const e = geometrie().bloecke.get(id);
    return (e && textVon(e.b.name)) || id;
  }

  function blockMenueOeffnen(block) {
    z.blockWahl = block;
    z.platz = null;
    blockMenueZeichnen();
  }

  async function sperreSetzen(block, locked) {
    if (!kannHandeln()) return;
    const r = await anfragen('/api/block/lock', { methode: 'POST', json: { block, locked } });
    if (r.ok && r.daten && typeof r.daten.locked === 'boolean' && typeof r.daten.block === 'string') {
      z.sperren = { ...z.sperren, [r.daten.block]: r.daten.locked };
      sperrenZeichnen();
    }
    const a = antwortText(r, d => t(d.locked ? 'Block {block} gesperrt.' : 'Block {block} entsperrt.', { block: blockName(textVon(d.block) || block) }));
    meldung(a.text, a.fehler ? 'fehler' : 'info');
    blockMenueZeichnen();
  }

  // The stop room is asked for when the operator wants to see it.
  async function platzHolen(block) {
    const r = await anfragen('/api/follower/platz');
    if (z.blockWahl !== block) return;
    if (!r.ok) return meldung(r.meldung || `HTTP ${r.status}`, 'fehler');
    const e = objekt(objekt(r.daten).blocks)[block];
    z.platz = { block, eintrag: e && typeof e === 'object' ? e : null };
    blockMenueZeichnen();
  }

  function blockMenueZeichnen() {
    const box = document.querySelector('#blockmenue');
    if (!box) return;
    const block = z.blockWahl;
    box.hidden = !block || !u.aktiv();
    if (box.hidden) return box.replaceChildren();
    const gesperrt = z.sperren[block] === true;
    const teile = [
      el('h4', {}, t('Block {block}', { block: blockName(block) })),
      el('p', { class: 'sperrzustand', dataset: { gesperrt: String(gesperrt) } }, t(gesperrt ? 'Gesperrt' : 'Frei')),
      el('div', { class: 'knoepfe' },
        el('button', { type: 'button', dataset: { sperre: String(!gesperrt) }, disabled: !kannHandeln(),
                       on: { click: () => sperreSetzen(block, !gesperrt) } }, t(gesperrt ? 'Entsperren' : 'Sperren')),
        el('button', { type: 'button', dataset: { platz: block }, on: { click: () => platzHolen(block) } }, t('Halteplatz'))),
    ];
    if (z.platz && z.platz.block === block) {
      const e = z.platz.eintrag;
      const paar = v => (Array.isArray(v) ? v : []);
      const cm = v => (zahl(v) === null ? '–' : zahl(v).toFixed(1));
      teile.push(e ? el('ul', { class: 'platz' }, ...[0, 1].map(ende => el('li', { dataset: { ende: String(ende) } },
        t('Einfahrt an Ende {ende}: {cm} cm bis zum Haltepunkt, davon {dahinter} cm in den Blöcken dahinter',
          { ende, cm: cm(paar(e.gesamt)[ende]), dahinter: cm(paar(e.dahinter)[ende]) }))))
        : el('p', { class: 'platz' }, t('Keine Angabe für diesen Block.')));
    }
    box.replaceChildren(...teile);
  }

  // ---- the signal menu: an aspect set by hand, or given back to the routes --------------------

  function signalPlan(id) {
    return (Array.isArray(u.modell().signals) ? u.modell().signals : [])
      .find(s => s && typeof s === 'object' && idText(s.id) === id) || null;
  }
  const signalName = id => textVon(signalPlan(id)?.name) || id;

  async function signalHand(id, koerper, gut) {
    if (!kannHandeln()) return;
    const r = await anfragen('/api/signal/hand', { methode: 'POST', json: { id, ...koerper } });
    const a = antwortText(r, gut);
    meldung(a.text, a.fehler ? 'fehler' : 'info');
  }

  function signalMenueOeffnen(id) {
    const box = document.querySelector('#signalmenue');
    if (!box) return;
    z.signalWahl = id;
    const s = signalPlan(id);
    const typ = s ? u.signalTyp(s) : null;
    const vor = !!typ && typ.art === 'vor';
    const begriffe = vor ? ['vrHalt', 'vrFahrt', 'vrLangsam'] : ['halt', 'fahrt', 'langsam', 'rangier'];
    const wort = begriff => t((vor ? vorWorte(begriff) : hauptWorte(begriff))[0]);
    // The slow speed is typed in the layout's unit and sent in km/h.
    const mph = inMph(u.modell().settings);
    const stellen = begriff => {
      const kmh = tempoKmh(Number(box.querySelector('#signalkmh')?.value), mph);
      const koerper = vor ? { vor: begriff } : { haupt: begriff };
      if (kmh > 0 && begriff === 'langsam') koerper.kmh = kmh;
      if (kmh > 0 && begriff === 'vrLangsam') koerper.vorKmh = kmh;
      signalHand(id, koerper, () => t('Signal {name}: {begriff} von Hand.', { name: signalName(id), begriff: wort(begriff) }));
    };
    const knopf = (begriff, text, fn) => el('button', { type: 'button', dataset: { begriff }, disabled: !kannHandeln(),
                                                        on: { click: fn } }, text);
    box.hidden = false;
    box.replaceChildren(
      el('h4', {}, t('Signal {name}', { name: signalName(id) })),
      el('p', { class: 'signalstand' }),
      el('div', { class: 'knoepfe' }, ...begriffe.map(b => knopf(b, wort(b), () => stellen(b)))),
      el('label', { class: 'feld' }, el('span', {}, t('Langsam km/h').replace('km/h', tempoEinheit(mph))),
        el('input', { id: 'signalkmh', type: 'number', min: '0', max: '500', step: mph ? '0.1' : '1' })),
      el('div', { class: 'knoepfe' }, knopf('auto', t('Automatik'),
        () => signalHand(id, { auto: true }, () => t('Signal {name}: wieder Automatik.', { name: signalName(id) })))));
    signalStandZeigen();
  }

  // A signal record in words: its aspects and the reason the route gives for them.
  function signalZeile(stand) {
    return standWorte(stand) + (textVon(stand.grund) ? ' — ' + serverText(stand.grund) : '');
  }

  // The open menu's line of the signal's record, as the frames bring it.
  function signalStandZeigen() {
    const p = document.querySelector('#signalmenue .signalstand');
    if (!p) return;
    const stand = z.signale[z.signalWahl];
    const lage = stand ? standLage(stand) : '';
    p.dataset.lage = lage;
    p.replaceChildren(document.createTextNode(stand ? signalZeile(stand) : t('Kein Stand bekannt.')));
  }

  // Which block a click on a piece or a block box means, and the spot's position in cm.
  function blockAmKlick(treffer, punkt) {
    const [sammlung, ...rest] = treffer.split(':');
    const id = rest.join(':');
    if (sammlung === 'blocks') return { block: id, cm: null };
    if (sammlung !== 'insts') return null;
    const kandidaten = geometrie().stueckBlock.get(geo.zahl(Number(id))) || [];
    let best = null;
    for (const b of kandidaten) {
      const e = geometrie().bloecke.get(b);
      const s = L.projRunS(e.lauf.lauf, punkt);
      const p = s === null ? null : L.punktAufLauf(e.lauf.lauf, s);
      const d = p ? Math.hypot(p.x - punkt.x, p.y - punkt.y) : Infinity;
      if (!best || d < best.d) best = { block: b, cm: L.blockCmAmPunkt(e.lauf, blockLen(b), punkt), d };
    }
    return best;
  }

  // The blocks beyond each end of every block, as the driving map links them.
  async function nachbarnHolen() {
    const r = await anfragen('/api/follower/topology');
    const karte = new Map();
    for (const b of r.ok && r.daten && Array.isArray(r.daten.blocks) ? r.daten.blocks : []) {
      if (!b || typeof b.id !== 'string') continue;
      const enden = Array.isArray(b.ends) ? b.ends : [];
      karte.set(b.id, [0, 1].map(i => [...new Set((Array.isArray(enden[i]) ? enden[i] : [])
        .map(h => textVon(h && h.block)).filter(Boolean))]));
    }
    z.nachbarn = karte;
  }

  // Whether the track beyond a block's end runs into a buffer stop within a few pieces.
  function prellbockHinter(block, ende) {
    const e = geometrie().bloecke.get(block);
    const p = endPunkt(block, ende);
    if (!e || !p) return false;
    const linien = geometrie().linien;
    // The block's own pieces are not beyond its end; a buffer stop among them is its end.
    const gesehen = new Set(e.lauf.lauf.map(l => geo.zahl(l.id))
      .filter(id => (linien.stueck(id) || {}).type !== 'buffer'));
    let rand = [p];
    for (let n = 0; n < 8 && rand.length; n++) {
      const weiter = [];
      for (const q of rand) {
        for (const piece of linien.mitEndeNahe(q)) {
          const id = geo.zahl(piece.id);
          if (gesehen.has(id)) continue;
          gesehen.add(id);
          if (piece.type === 'buffer') return true;
          for (const l of linien.linien(id)) {
            if (l.samples.length < 2) continue;
            const a = l.samples[0], b = l.samples[l.samples.length - 1];
            weiter.push(Math.hypot(a.x - q.x, a.y - q.y) < Math.hypot(b.x - q.x, b.y - q.y) ? b : a);
          }
        }
      }
      rand = weiter.slice(0, 32);
    }
    return false;
  }

  // The way a block's end points, by what lies beyond it: the blocks there by name, a buffer
  // stop, the end of the track; the end's number when the driving map does not know the block.
  function richtungText(block, ende) {
    const dort = z.nachbarn && z.nachbarn.get(block);
    if (!dort) return t('Ende {ende}', { ende });
    if (dort[ende].length) return t('Richtung {wohin}', { wohin: dort[ende].map(blockName).join(' / ') });
    return prellbockHinter(block, ende) ? t('Richtung Prellbock') : t('Richtung Gleisende');
  }

  async function endeWaehlen(block, fn) {
    const box = document.querySelector('#endewahl');
    if (!box) return;
    await nachbarnHolen();
    box.hidden = false;
    box.replaceChildren(el('span', {}, t('Fahrtrichtung in {block}: wohin zeigt die Spitze?', { block: blockName(block) })),
      ...[0, 1].map(ende => el('button', { type: 'button', dataset: { ende: String(ende) },
        on: { click: () => { box.hidden = true; fn(ende); } } }, richtungText(block, ende))));
  }

  // A click in operate mode on the element `ziel`: a train is chosen, a turnout switched, a
  // block used for the chosen mode. True when it meant something here.
  function klick(ziel, punkt) {
    if (pins.klick(ziel, punkt)) return true;
    const zugEl = ziel && ziel.closest ? ziel.closest('.zug[data-zug]') : null;
    if (zugEl) {
      z.auswahl = zugEl.dataset.zug;
      panelZeichnen();
      zuegeZeichnen();
      ausfahrtenHolen();
      return true;
    }
    if (lichter.klick(ziel)) return true;
    const o = ziel && ziel.closest ? ziel.closest('[data-obj]') : null;
    // Picking a station's tracks: a click on a block puts it in or takes it out.
    if (o && bahnhoefe && bahnhoefe.waehltImPlan()) {
      const ort = blockAmKlick(o.dataset.obj, punkt);
      if (ort) { bahnhoefe.blockGeklickt(ort.block); return true; }
    }
    if (!kannHandeln() || !o) return false;
    const treffer = o.dataset.obj;
    const [sammlung, ...rest] = treffer.split(':');
    if (sammlung === 'signals' && o.dataset.signal) { signalMenueOeffnen(o.dataset.signal); return true; }
    if (sammlung === 'insts' && buehnen.ist(rest.join(':'))) { buehnen.menueOeffnen(rest.join(':')); return true; }
    const w = sammlung === 'insts' ? geometrie().weichen.get(rest.join(':')) : null;
    if (w) {
      if (w.lagen.length >= 3) {
        const box = document.querySelector('#endewahl');
        box.hidden = false;
        box.replaceChildren(el('span', {}, t('Stellung von {name}', { name: w.name })),
          ...w.lagen.map((lage, i) => el('button', { type: 'button', dataset: { lage: String(i) },
            on: { click: () => { box.hidden = true; weicheSchalten(w, i); } } }, t(lage.label))));
      } else {
        weicheSchalten(w, z.lagen[w.id] === 1 ? 0 : 1);
      }
      return true;
    }
    const ort = blockAmKlick(treffer, punkt);
    if (!ort) return false;
    if (z.modus === 'block') { blockMenueOeffnen(ort.block); return true; }
    const train = z.auswahl;
    if (!train) { meldung(t('Erst einen Zug wählen.'), 'fehler'); return true; }
    if (z.modus === 'buchen') { vorschauHolen(train, ort.block).then(() => buchen(train, ort.block)); return true; }
    const zug = z.zuege.get(train);
    const jetzt = zug && (zug.live ? zug.live.block : zug.platz && zug.platz.blockId);
    if (jetzt === ort.block && ort.cm !== null) {
      const fe = zug.live ? (zahl(zug.live.entryEnd) === 0 ? 1 : 0) : zahl(zug.platz.forwardEnd) === 0 ? 0 : 1;
      aufgleisen(train, ort.block, fe, Math.round(ort.cm * 10) / 10);
    } else {
      endeWaehlen(ort.block, ende => aufgleisen(train, ort.block, ende));
    }
    return true;
  }

  // ---- the panel -------------------------------------------------------------------------------

  // The train list names each train and, for a train on no block, the depot; it is built anew
  // only when one of them changed.
  function zugListeZeichnen() {
    const wahl = document.querySelector('#zugwahl');
    if (!wahl) return;
    const imDepot = zug => !(zug.live ? zug.live.block : zug.platz && zug.platz.blockId);
    const soll = [...z.zuege.values()].map(zug => zug.id + '\u0000' + zug.name + '\u0000' + imDepot(zug)).join('\u0001');
    if (wahl.dataset.stand !== soll) {
      wahl.replaceChildren(...[...z.zuege.values()].map(zug => {
        const o = document.createElement('option');
        o.value = zug.id;
        o.textContent = zug.name + (imDepot(zug) ? ' (' + t('Depot') + ')' : '');
        return o;
      }));
      wahl.dataset.stand = soll;
    }
    wahl.value = z.auswahl;
  }

  function panelZeichnen() {
    const box = document.querySelector('#zugpanel');
    if (!box) return;
    box.hidden = !u.aktiv();
    const aktionen = box.querySelector('#aktionen');
    if (aktionen) aktionen.hidden = !z.darf;
    zugListeZeichnen();
    if (zugTeil) zugTeil.zeichnen();
    if (simTeil) simTeil.zeichnen();
    if (bahnhoefe) bahnhoefe.rechte();
    for (const k of box.querySelectorAll('[data-betrieb], [data-zug-aktion], [data-pfeil]')) k.disabled = !kannHandeln() || z.unterwegs.has(z.auswahl);
    for (const k of box.querySelectorAll('[data-modus]')) k.setAttribute('aria-pressed', String(k.dataset.modus === z.modus));
    const sperre = box.querySelector('#blockmenue [data-sperre]');
    if (sperre) sperre.disabled = !kannHandeln();
    for (const k of box.querySelectorAll('#signalmenue [data-begriff]')) k.disabled = !kannHandeln();
    buehnen.rechte();
    lichter.rechte();
    pins.rechte();
  }

  function panelBauen() {
    const box = document.querySelector('#zugpanel');
    if (!box || box.dataset.gebaut) return;
    box.dataset.gebaut = 'true';
    zugTeil = zugAktionen({
      auswahl: () => z.auswahl, zug: id => z.zuege.get(id) || null, blockName, kannHandeln, handeln, meldung,
      vorwaertsEnde: id => {
        const zug = z.zuege.get(id);
        if (!zug) return null;
        if (zug.live) return zahl(zug.live.entryEnd) === 0 ? 1 : 0;
        const fe = zug.platz ? zahl(zug.platz.forwardEnd) : null;
        return fe === 0 || fe === 1 ? fe : null;
      },
      ausfahrten: id => (Array.isArray(objekt(z.abfahrt[id]).options) ? objekt(z.abfahrt[id]).options : [])
        .filter(o => o && typeof o === 'object'),
      platzGeaendert: (train, p) => { platzSetzen(train, p); zuegeZeichnen(); zugTeil.zeichnen(); },
      // The driving map's neighbours are asked once they are first needed here.
      endeName: (block, ende) => {
        if (!z.nachbarn && !nachbarnUnterwegs) {
          nachbarnUnterwegs = nachbarnHolen().then(() => { if (zugTeil) zugTeil.zeichnen(); })
            .finally(() => { nachbarnUnterwegs = null; });
        }
        return richtungText(block, ende);
      },
    });
    simTeil = simAktionen({
      auswahl: () => z.auswahl, zugName: id => (z.zuege.get(id) || {}).name || id, blockName, kannHandeln, handeln, meldung,
      bloecke: () => [...geometrie().bloecke.keys()], endeName: richtungText,
      beschaeftigt: id => z.unterwegs.has(id),
    });
    bahnhoefe = bahnhofTeil({ kannHandeln, darfEdit: () => z.darfEdit && z.verbunden, meldung, blockName,
      bloecke: () => (u.modell() ? [...geometrie().bloecke.entries()].map(([id, e]) => ({ id, name: textVon(e.b.name).trim() })) : []) });
    const knopf = (id, text, fn) => el('button', { type: 'button', dataset: { betrieb: id }, on: { click: () => fn(z.auswahl) } }, t(text));
    const modus = (id, text) => el('button', { type: 'button', dataset: { modus: id }, on: { click: () => { z.modus = id; panelZeichnen(); } } }, t(text));
    box.replaceChildren(
      el('label', { class: 'feld' }, el('span', {}, t('Zug')),
        el('select', { id: 'zugwahl', on: { change: e => { z.auswahl = e.target.value; panelZeichnen(); zuegeZeichnen(); ausfahrtenHolen(); } } })),
      // The answer to what the operator just did, at the top where the eye is.
      el('p', { id: 'betriebsmeldung', class: 'betriebsmeldung', role: 'status', hidden: true }),
      el('div', { id: 'aktionen' },
        el('div', { class: 'modi' }, modus('platz', 'Aufgleisen / Versetzen'), modus('buchen', 'Fahrstraße buchen'), modus('block', 'Block')),
        el('label', { class: 'schalter' }, el('input', { type: 'checkbox', id: 'asis' }), t('wie sie liegt')),
        el('label', { class: 'schalter' }, el('input', { type: 'checkbox', id: 'rangier' }), t('Rangierfahrt')),
        el('div', { class: 'knoepfe' },
          knopf('depot', 'Ins Depot', insDepot), knopf('freigeben', '', freigeben)),
        el('label', { class: 'feld' }, el('span', {}, t('Höchstens cm/s')), el('input', { id: 'maxcms', type: 'number', min: '0', step: '1' })),
        el('div', { class: 'knoepfe' },
          knopf('los', 'Los', los), knopf('halt', 'Halt', tr => halt(tr, false)), knopf('nothalt', 'Nothalt', tr => halt(tr, true))),
        el('div', { id: 'endewahl', class: 'endewahl', hidden: true }),
        zugTeil.element,
        simTeil.element,
        el('section', { id: 'blockmenue', class: 'blockmenue', hidden: true }),
        el('section', { id: 'vorschau', class: 'vorschau', hidden: true }),
        el('section', { id: 'signalmenue', class: 'blockmenue', hidden: true }),
        el('section', { id: 'buehnenmenue', class: 'blockmenue', hidden: true }),
        el('section', { id: 'lichtmenue', class: 'blockmenue', hidden: true })),
      el('section', { id: 'ausfahrten', class: 'ausfahrten', hidden: true }, el('h4', {}, t('Ausfahrten')), el('ul')),
      el('section', { id: 'luecken', class: 'luecken', hidden: true }, el('h4', {}, t('Ohne Melder-Auskunft')), el('ul')),
      bahnhoefe.element, pins.element);
    // The hand is a picture of the application's own: not every computer has a font with it.
    const frei = box.querySelector('[data-betrieb="freigeben"]');
    frei.title = t('Fahrstraße freigeben');
    frei.setAttribute('aria-label', t('Fahrstraße freigeben'));
    frei.replaceChildren(el('span', { class: 'symbol', style: '--symbol: url(/assets/symbole/hand.svg)', 'aria-hidden': 'true' }));
  }

  return {
    start() {
      panelBauen();
      panelZeichnen();
      return Promise.all([staatLaden(), zugTeil.laden(), bahnhoefe.laden(), pins.laden()]);
    },
    // The view moved or zoomed, or the window changed its size: the trains' alarm texts are
    // fitted into the visible plan again once it rests.
    ansichtGeaendert,
    // After the plan was drawn anew.
    gezeichnet() {
      zeichnen();
      if (bahnhoefe) bahnhoefe.planGeaendert();
    },
    nachricht(d) {
      if (d.type === 'dravo:strom' && typeof d.name === 'string') strom(d.name, d.daten, d.replay === true);
      else if (d.type === 'dravo:projekt') { staatLaden(); pins.laden(); }
      else if (d.type === 'dravo:rechte') { z.darf = d.operate === true; z.darfEdit = d.edit === true; panelZeichnen(); }
      else if (d.type === 'dravo:verbindung') {
        const vorher = z.verbunden;
        z.verbunden = d.zustand === 'online';
        if (d.zustand === 'recovering' || (!vorher && z.verbunden)) staatLaden();
        panelZeichnen();
      }
    },
    klick,
    darf: v => { z.darf = v; panelZeichnen(); },
    lagen: () => lagenAnwenden(),
  };
}
