// The operate page's commands for the chosen standing train: turn it end for end, change its
// running direction, remember or clear its home block, move it up into the next block at creep
// speed, send it off automatically over a chosen block end (the departure arrow) and give it a
// chain of waypoints, and start or end a step-ladder measuring run. The line above the buttons
// shows the train's drive mode and what it waits for, from the "auto" frames of the follower
// feed; the run's line its progress, from the routes feed (asked again every few seconds while
// a run is on, since a rung done pushes nothing). Its "Automatik" part sends the train off
// automatically and opens the trains window, where every train's mode is set. While the program
// does not lead the trains itself, the head's place in the block can be written straight into
// the train's placement ("/api/train/placement"); while it leads, the program refuses that.

import { el } from '../dialog.js';
import { anfragen } from '../api.js';
import { panelOeffnen } from '../fenster.js';
import { satzText, serverText, t, woerterbuchErgaenzen } from '../sprache.js';

// What each of the two buttons changes.
const WENDEN_TITEL = 'Kopf machen: die Loks bekommen die Gegenrichtung und der Zug verlässt den Block über das andere Ende '
  + '(so kommt er auch aus einem Stumpfgleis heraus). Die Ausfahrt wechselt, sobald die Zentrale die neue Richtung meldet; '
  + 'die Nase wird dabei passend zur Ausfahrt gesetzt. Ein Zug ohne Lok mit Adresse wird nur im Bild gedreht.';
const RICHTUNG_TITEL = 'Nur die Fahrtrichtung der Loks wechselt: der Zug bleibt, wie er steht und gezeichnet ist (Nase '
  + 'unverändert); die Ausfahrt wechselt auf das andere Ende, sobald die Zentrale die neue Richtung meldet.';

woerterbuchErgaenzen({
  '⟳ Wenden': '⟳ Turn', '⇄ Richtung': '⇄ Direction', 'Vorrücken': 'Move up', 'Heimat hier': 'Home here',
  'Heimat löschen': 'Clear home', 'Abfahrt über': 'Depart over', 'Automatik': 'Automation',
  'Spitze bei cm': 'Head at cm', 'Lage direkt schreiben': 'Write the position directly',
  'Lage geschrieben: Spitze bei {cm} cm in {block}.': 'Position written: head at {cm} cm in {block}.',
  'Schreibt die Lage der Spitze im Block gleich in die Aufstellung des Zuges — nur solange der Sirdal die Züge nicht selbst führt.':
    'Writes the head\'s place in the block straight into the train\'s placement — only while the Sirdal does not lead the trains itself.',
  'Automatisch abfahren über': 'Depart automatically over',
  'Züge-Fenster (manuell / Automatik / Stellwerk)': 'Trains window (manual / automatic / signal box)', 'Ende {ende}': 'End {ende}',
  'Ende {ende} → {wohin}': 'End {ende} → {wohin}', 'vorwärts': 'forward', 'rückwärts': 'reverse',
  'Wegpunkte (durch Komma getrennt)': 'Waypoints (comma-separated)', 'Rundlauf': 'Round trip',
  'Plan setzen': 'Set plan', 'Plan abbrechen': 'Cancel plan',
  'Modus: {modus}': 'Mode: {modus}', 'Heimat: {block}': 'Home: {block}', 'wartet: {why}': 'waiting: {why}',
  'Gewendet in {block}.': 'Turned in {block}.', 'Heimat {block} gemerkt.': 'Home {block} remembered.',
  'Heimatgleis gelöscht.': 'Home track cleared.', 'Die Lok fährt jetzt {richtung}.': 'The loco now runs {richtung}.',
  'Rückt vor bis {block}.': 'Moving up to {block}.', 'Abfahrt über Ende {ende}.': 'Departure over end {ende}.',
  'Abfahrt: {richtung}.': 'Departure: {richtung}.',
  'Wegpunkte: {stopps}': 'Waypoints: {stopps}', 'Wegpunkte im Rundlauf: {stopps}': 'Waypoints, round trip: {stopps}',
  'Plan abgebrochen.': 'Plan cancelled.',
  [WENDEN_TITEL]: 'Head change: the locos get the opposite direction and the train leaves its block over the other end '
    + '(this also gets it out of a dead end). The exit changes as soon as the command station reports the new direction; '
    + 'the nose is set to match the exit. A train without a loco with an address is only turned in the picture.',
  [RICHTUNG_TITEL]: 'Only the running direction of the locos changes: the train stays as it stands and is drawn (nose '
    + 'unchanged); the exit changes to the other end as soon as the command station reports the new direction.',
  'Gesendet — die Automatik hat noch nicht geantwortet.': 'Sent — the automatic has not answered yet.',
  'Diesen Zug kennt der Sirdal nicht.': 'The Sirdal does not know this train.',
  'Der Zug fährt — das geht nur im Stand.': 'The train is moving — this works only while it stands.',
  'Der Zug ist nirgends aufgestellt.': 'The train is not placed anywhere.',
  'Am Zug hängt keine Lok mit Adresse.': 'No loco with an address belongs to the train.',
  'Messfahrt starten': 'Start measuring run', 'Messfahrt beenden': 'End measuring run',
  'Misst Stufe für Stufe, wie schnell die Lok fährt, und übernimmt es in ihre Kennlinie. Der Zug fährt dafür in der Automatik.':
    'Measures step by step how fast the loco runs and takes it into its speed curve. The train drives in automatic operation for it.',
  'Messfahrt gestartet — Leiter FS {leiter}.': 'Measuring run started — ladder steps {leiter}.',
  'Die Messfahrt läuft schon — Leiter FS {leiter}.': 'The measuring run is on already — ladder steps {leiter}.',
  'Messfahrt beendet — die gemessenen Stufen gehen in die Kennlinie.': 'Measuring run ended — the measured steps go into the speed curve.',
  'Messfahrt: FS {stufe} · {gemessen} von {gesamt} Stufen gemessen ({prozent} %)':
    'Measuring run: step {stufe} · {gemessen} of {gesamt} steps measured ({prozent} %)',
  'Messfahrt: {gemessen} von {gesamt} Stufen gemessen ({prozent} %)':
    'Measuring run: {gemessen} of {gesamt} steps measured ({prozent} %)',
  'Für diesen Zug läuft eine Eichfahrt.': 'A calibration run is on for this train.',
  'Im einfachen Trockenbetrieb gibt es keine Messfahrt — erst die exakte Simulation wählen.':
    'There is no measuring run in the simple dry run — choose the exact simulation first.',
  'Eine Messfahrt geht nur mit einer einzelnen Lok ohne Wagen.': 'A measuring run works only with a single loco without wagons.',
  'Die Kennlinie der Lok stammt vom Messgerät — eine Messfahrt überschreibt sie nicht.':
    'The loco\'s speed curve comes from the measuring gate — a measuring run does not overwrite it.',
  'Für diesen Zug läuft keine Messfahrt.': 'No measuring run is on for this train.',
  'Der Block des Zuges ist gesperrt: {grund}': 'The train\'s block is locked: {grund}',
});

// The measuring run's refusals besides the train commands' own.
const MESS_SAETZE = {
  'eichfahrt-laeuft': 'Für diesen Zug läuft eine Eichfahrt.',
  'trockenbetrieb-einfach': 'Im einfachen Trockenbetrieb gibt es keine Messfahrt — erst die exakte Simulation wählen.',
  'nur-solo-lok': 'Eine Messfahrt geht nur mit einer einzelnen Lok ohne Wagen.',
  'tachrin-kennlinie': 'Die Kennlinie der Lok stammt vom Messgerät — eine Messfahrt überschreibt sie nicht.',
  'keine-messfahrt': 'Für diesen Zug läuft keine Messfahrt.',
};
const STANDBLOCK = 'standblock: ';
// While a run is on, its progress is asked this often.
const MESS_TAKT_MS = 3000;

// The refusal codes of the train commands as sentences; any other reason is a sentence already.
export const ZUG_SAETZE = {
  'zug-unbekannt': 'Diesen Zug kennt der Sirdal nicht.',
  'zug-faehrt': 'Der Zug fährt — das geht nur im Stand.',
  'nicht-aufgestellt': 'Der Zug ist nirgends aufgestellt.',
  'keine-lok': 'Am Zug hängt keine Lok mit Adresse.',
};

const textVon = v => (typeof v === 'string' ? v : '');
const objekt = v => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});

// u: auswahl(), zug(id) -> { platz, live } or null, vorwaertsEnde(id) -> 0, 1 or null,
// ausfahrten(id) -> the departure options, blockName(id), kannHandeln(),
// handeln(train, pfad, json, gut, saetze), meldung(text, art),
// platzGeaendert(train, placement), endeName(block, ende) -> the way the end points, as the
// placing dialog names it ("Richtung L1", "Richtung Prellbock").
export function zugAktionen(u) {
  const auto = new Map();  // train id -> its last "auto" frame or state
  let einmess = {};        // train id -> the progress of its measuring run, as the routes feed gives it
  let messTakt = null;

  const knopf = (art, text, fn, titel) => el('button', { type: 'button', dataset: { zugAktion: art }, title: titel ? t(titel) : undefined,
                                                          on: { click: () => fn(u.auswahl()) } }, t(text));
  const stand = el('p', { id: 'zugstand', class: 'leise' });
  const pfeil = el('div', { id: 'pfeilwahl', class: 'endewahl' });
  const stopps = el('input', { id: 'planstopps', type: 'text', placeholder: 'B, C' });
  const rund = el('input', { id: 'planrund', type: 'checkbox' });
  const messKnopf = knopf('messfahrt', 'Messfahrt starten', tr => messfahrt(tr, !einmess[tr]));
  messKnopf.title = t('Misst Stufe für Stufe, wie schnell die Lok fährt, und übernimmt es in ihre Kennlinie. Der Zug fährt dafür in der Automatik.');
  const messStand = el('p', { id: 'messstand', class: 'leise', hidden: true });
  const lageCm = el('input', { id: 'lagecm', type: 'number', min: '0', step: '0.1' });
  const element = el('section', { id: 'zugaktionen' },
    stand,
    el('div', { class: 'knoepfe' }, knopf('wende', '⟳ Wenden', wenden, WENDEN_TITEL), knopf('richtung', '⇄ Richtung', richtung, RICHTUNG_TITEL),
      knopf('vorruecken', 'Vorrücken', vorruecken)),
    el('div', { class: 'knoepfe' }, knopf('heimat', 'Heimat hier', tr => heimat(tr, true)),
      knopf('heimat-weg', 'Heimat löschen', tr => heimat(tr, false))),
    el('h5', { class: 'zug-automatik' }, t('Automatik')),
    pfeil,
    el('div', { class: 'knoepfe' }, el('button', { type: 'button', dataset: { zugFenster: 'zuege' },
      on: { click: () => panelOeffnen('zuege') } }, t('Züge-Fenster (manuell / Automatik / Stellwerk)'))),
    el('label', { class: 'feld' }, el('span', {}, t('Wegpunkte (durch Komma getrennt)')), stopps),
    el('label', { class: 'schalter' }, rund, t('Rundlauf')),
    el('div', { class: 'knoepfe' }, knopf('plan', 'Plan setzen', tr => plan(tr, false)),
      knopf('plan-weg', 'Plan abbrechen', tr => plan(tr, true))),
    el('div', { class: 'knoepfe' }, messKnopf),
    messStand,
    el('label', { class: 'feld' }, el('span', {}, t('Spitze bei cm')), lageCm),
    el('div', { class: 'knoepfe' }, knopf('lage', 'Lage direkt schreiben', lageSchreiben,
      'Schreibt die Lage der Spitze im Block gleich in die Aufstellung des Zuges — nur solange der Sirdal die Züge nicht selbst führt.')));

  const blockVon = train => {
    const zug = u.zug(train);
    return zug ? textVon(zug.live ? zug.live.block : zug.platz && zug.platz.blockId) : '';
  };
  const mitPlatz = (train, d) => {
    if (d.placement && typeof d.placement === 'object') u.platzGeaendert(train, d.placement);
  };
  const offen = d => (d.pending === true ? ' ' + t('Gesendet — die Automatik hat noch nicht geantwortet.') : '');

  function wenden(train) {
    return u.handeln(train, '/api/train/turn', { trainId: train }, d => {
      mitPlatz(train, d);
      return t('Gewendet in {block}.', { block: u.blockName(textVon(objekt(d.placement).blockId) || blockVon(train)) });
    }, ZUG_SAETZE);
  }

  function richtung(train) {
    return u.handeln(train, '/api/train/richtung', { trainId: train },
      d => t('Die Lok fährt jetzt {richtung}.', { richtung: t(d.direction === 'forward' ? 'vorwärts' : 'rückwärts') }), ZUG_SAETZE);
  }

  // The placement as it stands, with the head's new place: the rest of the record is kept.
  function lageSchreiben(train) {
    const block = blockVon(train);
    if (!block) return u.meldung(t(ZUG_SAETZE['nicht-aufgestellt']), 'fehler');
    const cm = lageCm.value.trim() === '' ? NaN : Number(lageCm.value);
    if (!Number.isFinite(cm) || cm < 0) return u.meldung(t('Die Lage im Block ist ungültig.'), 'fehler');
    const zug = u.zug(train);
    const placement = { ...objekt(zug && zug.platz), blockId: block, posCm: cm };
    const fe = u.vorwaertsEnde(train);
    if (fe === 0 || fe === 1) placement.forwardEnd = fe;
    return u.handeln(train, '/api/train/placement', { trainId: train, placement },
                     () => t('Lage geschrieben: Spitze bei {cm} cm in {block}.', { cm: String(cm), block: u.blockName(block) }));
  }

  function heimat(train, setzen) {
    const block = setzen ? blockVon(train) : '';
    if (setzen && !block) return u.meldung(t(ZUG_SAETZE['nicht-aufgestellt']), 'fehler');
    return u.handeln(train, '/api/train/home', { trainId: train, blockId: block }, d => {
      mitPlatz(train, d);
      return block ? t('Heimat {block} gemerkt.', { block: u.blockName(block) }) : t('Heimatgleis gelöscht.');
    }, ZUG_SAETZE);
  }

  function vorruecken(train) {
    return u.handeln(train, '/api/follower/vorruecken', { train },
      d => t('Rückt vor bis {block}.', { block: u.blockName(textVon(d.to)) }), ZUG_SAETZE);
  }

  // The way a block end points, as the placing dialog names it; the end's number without it.
  const endeText = (block, ende) => (u.endeName && block ? u.endeName(block, ende) : t('Ende {ende}', { ende }));

  function abfahren(train, ende) {
    const block = blockVon(train);
    return u.handeln(train, '/api/train/auto', { trainId: train, on: true, depart: true, mode: 'auto', exitEnd: ende },
      d => t('Abfahrt: {richtung}.', { richtung: endeText(block, ende) }) + offen(d), ZUG_SAETZE);
  }

  function plan(train, abbrechen) {
    const liste = abbrechen ? [] : stopps.value.split(',').map(s => s.trim()).filter(Boolean);
    return u.handeln(train, '/api/dispatch/plan', { trainId: train, stops: liste, loop: liste.length > 0 && rund.checked }, d => {
      const gesetzt = (Array.isArray(d.stops) ? d.stops : []).filter(s => typeof s === 'string');
      if (!gesetzt.length) return t('Plan abgebrochen.') + offen(d);
      const kette = gesetzt.map(u.blockName).join(' → ');
      return t(d.loop === true ? 'Wegpunkte im Rundlauf: {stopps}' : 'Wegpunkte: {stopps}', { stopps: kette }) + offen(d);
    }, ZUG_SAETZE);
  }

  // A refusal's code as its sentence; the drive lock of the block carries its own reason.
  const messSaetze = new Proxy({ ...ZUG_SAETZE, ...MESS_SAETZE }, {
    get: (saetze, grund) => (typeof grund === 'string' && grund.startsWith(STANDBLOCK)
      ? t('Der Block des Zuges ist gesperrt: {grund}', { grund: grund.slice(STANDBLOCK.length) }) : saetze[grund]),
  });

  async function messfahrt(train, start) {
    const r = await u.handeln(train, '/api/messfahrt', { trainId: train, action: start ? 'start' : 'stop' }, d => {
      const leiter = (Array.isArray(d.leiter) ? d.leiter : []).join(', ');
      if (!start) return t('Messfahrt beendet — die gemessenen Stufen gehen in die Kennlinie.');
      return t(d.reason === 'laeuft' ? 'Die Messfahrt läuft schon — Leiter FS {leiter}.' : 'Messfahrt gestartet — Leiter FS {leiter}.', { leiter });
    }, messSaetze);
    if (r && r.ok) await messStandHolen();
  }

  async function messStandHolen() {
    const r = await anfragen('/api/follower/routes');
    if (r.ok) einmessSetzen(objekt(r.daten).einmess);
  }

  // The routes feed names every run that is on; a train it leaves out has none.
  function einmessSetzen(m) {
    einmess = Object.fromEntries(Object.entries(objekt(m)).filter(([, v]) => v && typeof v === 'object'));
    const an = Object.keys(einmess).length > 0;
    if (an && !messTakt) messTakt = setInterval(messStandHolen, MESS_TAKT_MS);
    if (!an && messTakt) { clearInterval(messTakt); messTakt = null; }
    messZeichnen();
  }

  function messZeichnen() {
    const train = u.auswahl();
    const m = einmess[train];
    messKnopf.textContent = t(m ? 'Messfahrt beenden' : 'Messfahrt starten');
    messKnopf.dataset.laeuft = String(!!m);
    messStand.hidden = !m;
    if (!m) return messStand.replaceChildren();
    const zahlVon = v => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    const werte = { stufe: zahlVon(m.stufe), gemessen: zahlVon(m.gemessen), gesamt: zahlVon(m.gesamt), prozent: zahlVon(m.prozent) };
    const teile = [t(werte.stufe > 0 ? 'Messfahrt: FS {stufe} · {gemessen} von {gesamt} Stufen gemessen ({prozent} %)'
                                     : 'Messfahrt: {gemessen} von {gesamt} Stufen gemessen ({prozent} %)', werte)];
    if (textVon(m.wartet)) teile.push(textVon(m.wartet));
    messStand.dataset.prozent = String(werte.prozent);
    messStand.replaceChildren(document.createTextNode(teile.join(' · ')));
  }

  // The two ends of the train's block, each with where its exits lead; the forward end marked.
  function pfeilZeichnen() {
    const train = u.auswahl();
    const block = blockVon(train);
    pfeil.hidden = !block;
    if (!block) return pfeil.replaceChildren();
    const vorn = u.vorwaertsEnde(train);
    const optionen = u.ausfahrten(train);
    pfeil.replaceChildren(el('span', {}, t('Automatisch abfahren über')), ...[0, 1].map(ende => {
      const wohin = [...new Set(optionen.filter(o => o.end === ende).map(o => textVon(o.name) || textVon(o.block)).filter(Boolean))];
      const richtung = endeText(block, ende);
      let text = wohin.length && !u.endeName ? t('Ende {ende} → {wohin}', { ende, wohin: wohin.join(', ') }) : richtung;
      if (vorn === ende) text += ' (' + t('vorwärts') + ')';
      return el('button', { type: 'button', dataset: { pfeil: String(ende), vorn: String(vorn === ende) }, disabled: !u.kannHandeln(),
                            on: { click: () => abfahren(train, ende) } }, text);
    }));
  }

  function standZeichnen() {
    const train = u.auswahl();
    const a = auto.get(train);
    const zug = u.zug(train);
    const teile = [];
    if (a) {
      teile.push(t('Modus: {modus}', { modus: textVon(a.mode) || (a.on === true ? 'auto' : 'manuell') }));
      // The cause's sentence names the real obstacle; the bare text is only its kind.
      const why = (a.waitSatz && typeof a.waitSatz === 'object' ? satzText(a.waitSatz) : '') || serverText(textVon(a.wait));
      if (why) teile.push(t('wartet: {why}', { why }));
    }
    const heim = zug && zug.platz ? textVon(zug.platz.homeBlockId) : '';
    if (heim) teile.push(t('Heimat: {block}', { block: u.blockName(heim) }));
    stand.dataset.modus = a ? textVon(a.mode) : '';
    stand.dataset.heimat = heim;
    stand.hidden = !teile.length;
    stand.replaceChildren(document.createTextNode(teile.join(' · ')));
  }

  return {
    element,
    // The automatic states and measuring runs as the routes answer gives them, at the page's start.
    async laden() {
      const r = await anfragen('/api/follower/routes');
      for (const [id, a] of Object.entries(objekt(r.ok ? objekt(r.daten).auto : null)))
        if (!auto.has(id) && a && typeof a === 'object') auto.set(id, a);
      if (r.ok) einmessSetzen(objekt(r.daten).einmess);
      standZeichnen();
    },
    // A whole routes payload (the greeting or a routes push).
    einmess: einmessSetzen,
    // An "auto" frame: a frame names only what changed, the rest stays.
    auto(f) {
      if (typeof f.train !== 'string') return;
      const alt = { ...(auto.get(f.train) || {}) };
      // A frame with a waiting text brings its whole cause: one it lacks has gone.
      if ('wait' in f) for (const k of ['waitSatz', 'waitStufe', 'waitArt', 'waitWo']) delete alt[k];
      auto.set(f.train, { ...alt, ...f });
      if (f.train === u.auswahl()) standZeichnen();
    },
    zeichnen() {
      standZeichnen();
      pfeilZeichnen();
      messZeichnen();
    },
  };
}
