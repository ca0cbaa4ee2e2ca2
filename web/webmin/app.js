// The application shell: top bar, navigation over the views, the connection watch, the shared
// event stream, the program end and the reload after a program change.

import { ANSICHTEN, PANELE, adresseLesen, merken } from './adresse.js';
import { bestaetigen } from './dialog.js';
import { aussehenAnwenden, aussehenSeite } from './aussehen.js';
import { betriebSeite } from './betrieb.js';
import { BoosterPanel, boosterChip } from './booster.js';
import { gleisbildSeite } from './gleisbild.js';
import { alleSchliessen, lageBehalten, panelOeffnen } from './fenster.js';
import { anlageSchalter, geraeteSeite, simVerlassen } from './geraete.js';
import { haltLeiste } from './halt.js';
import { amAnlagenrechner, browserSpracheMerken, seiteUebersetzen, serverText, sprache, spracheStarten, t,
  woerterbuchErgaenzen } from './sprache.js';
import { projektSeite } from './projekt.js';
import { raumlichtSeite } from './pravik-raumlicht.js';
import { modelluhrStarten, zeitSeite } from './zeit.js';
import { speicherChip } from './speichern.js';
import { lokdbFragenChip } from './lokdbfragen.js';
import { busStarten } from './strombus.js';
import { diagnoseVerlassen, diagnoseZeigen } from './diagnose.js';
import { LogbuchPanel } from './logbuch.js';
import { PlanpruefungPanel } from './planpruefung.js';
import { gleisAnsicht } from './gleis/ansicht.js';
import { ZubehoerPanel } from './zubehoer.js';
import { MelderPanel } from './melder.js';
import { EichPanel } from './eich.js';
import { CVProgPanel } from './cvprog.js';
import { DeckPanel, ThrottlePanel } from './fahrpult.js';
import { ZuegePanel, andockKnopf, dockStarten } from './zuege.js';
import { fahrzeugAnsicht } from './fahrzeuge.js';
import { automatikAnsicht } from './automatik.js';
import { ueberSeite } from './ueber.js';
import { kontoSeite, portalAbzeichen } from './konto.js';
import { supportSeite } from './support.js';
import { updateHinweisMelden, updateSeite } from './update.js';
import { alarmeEinbinden } from './alarme.js';
import { Verbindungswache } from './verbindung.js';
import { zugriffSeite } from './zugriff.js';

const STROM = '/api/stream';
const BEENDEN_FENSTER_MS = 250;

// The pop-out panels' titles; a panel this version does not have yet says so under its title.
const PANEL_TITEL = {
  booster: 'Booster-Monitor',
  zuege: 'Züge',
  melder: 'Melder',
  deck: 'Fahrpult',
  throttle: 'Fahrpult',
  cvprog: 'Programmiergleis',
  eich: 'Eichfahrt',
  zubehoer: 'Zubehör',
  logbuch: 'Logbuch',
  planpruefung: 'Gleisplan-Prüfung',
};
const PANELE_MIT_INHALT = ['booster', 'logbuch', 'zubehoer', 'melder', 'deck', 'throttle', 'zuege', 'eich', 'planpruefung',
                           'cvprog'];

woerterbuchErgaenzen({
  'Ansichten': 'Views',
  'Sim': 'Sim',
  'Simulation': 'Simulation',
  'Simulation: {pfad}': 'Simulation: {pfad}',
  'Die Simulation verlassen? Die echte Anlage wird geladen, die Hardware bleibt aus.':
    'Leave the simulation? The real layout is loaded, the hardware stays off.',
  'Booster-Monitor': 'Booster monitor',
  'Verlassen': 'Leave',
  'Züge-Fenster: je Zug manuell, Automatik oder Stellwerk': 'Trains window: manual, automatic or signal box per train',
  'Züge': 'Trains',
  'Melder': 'Sensors',
  'Programmiergleis': 'Programming track',
  'Eichfahrt': 'Calibration run',
  'Zubehör': 'Accessories',
  'Logbuch': 'Logbook',
  'Gleisplan-Prüfung': 'Track plan check',
  'Bearbeiten': 'Edit',
  'Betrieb': 'Operation',
  'Verkleinern': 'Zoom out',
  'Zoomstufe': 'Zoom level',
  'Vergrößern': 'Zoom in',
  'Alles zeigen': 'Show all',
  // The server's own role names and status lines.
  'Netzwerkserver aktiv': 'Network server active',
  'Netzwerkserver aktiv · kein LAN oder WLAN gefunden': 'Network server active · no LAN or Wi-Fi found',
  'Netzwerkserver deaktiviert · nur lokal': 'Network server off · local only',
  'Hardware offline': 'Hardware offline',
  'deaktiviert': 'disabled',
  'Verbindung wird hergestellt': 'Connecting',
  'Hardware ist offline. Bitte ein Interface online schalten.': 'The hardware is offline. Please switch an interface online.',
  'Weitere Bedienelemente': 'More controls',
  'Fenster': 'Windows',
  'Logbuch öffnen': 'Open the logbook',
});

// The widths at which the top bar's elements marked data-falten move into its "⋯" menu, so that
// the bar stays one row and ALL HALT never moves: "mittel" up to 1100 px, "schmal" (the views'
// navigation too) at phone width.
const FALTEN = [['mittel', '(max-width: 1100px)'], ['schmal', '(max-width: 600px)']];

// Views whose area has a backend; the others join the navigation with their areas.
const ANGEBOTEN = ['track', 'locos', 'automation', 'system'];

// Pages with a module of their own name its page function: (umgebung, root element) -> { zeichnen }.
const SYSTEMSEITEN = {
  '': { titel: 'Systembereiche' },
  projekt: { titel: 'Projekt laden & speichern', modul: projektSeite },
  geraete: { titel: 'Schnittstellen & Geräte', modul: geraeteSeite },
  betrieb: { titel: 'Betriebs-Optionen', modul: betriebSeite },
  gleisbild: { titel: 'Gleisbild', modul: gleisbildSeite },
  raumlicht: { titel: 'Raumlicht', modul: raumlichtSeite },
  zeit: { titel: 'Zeit & Uhr', modul: zeitSeite },
  sprache: { titel: 'Sprache' },
  diagnose: { titel: 'Diagnose' },
  aussehen: { titel: 'Look & Feel', modul: aussehenSeite },
  zugriff: { titel: 'Benutzer & Rechte', modul: zugriffSeite },
  konto: { titel: 'Kaspen-Konto', modul: kontoSeite },
  support: { titel: 'Support', modul: supportSeite },
  update: { titel: 'Update', modul: updateSeite },
  ueber: { titel: 'Über Dravo-Talvor', modul: ueberSeite },
};

const ZUSTAENDE = {
  connecting: { label: 'verbindet …', titel: 'Verbindung wird aufgebaut', detail: 'Der Sirdal wird gesucht …' },
  online: { label: 'verbunden' },
  unstable: {
    label: 'instabil', titel: 'Verbindung gestört',
    detail: 'Speichern und Hardware-Aktionen sind gesperrt, bis die Verbindung wieder steht.',
  },
  offline: {
    label: 'offline', titel: 'Keine Verbindung zum Sirdal',
    detail: 'Der Sirdal antwortet nicht. Die Seite versucht es weiter.',
  },
  recovering: {
    label: 'synchronisiert …', titel: 'Verbindung wiederhergestellt',
    detail: 'Projekt und Hardware-Zustand werden neu geladen …',
  },
};

const $ = sel => document.querySelector(sel);

function neueTabId() {
  const b = new Uint8Array(8);
  crypto.getRandomValues(b);
  return [...b].map(x => x.toString(16).padStart(2, '0')).join('');
}

const tabId = neueTabId();
let adresse = null;
let staat = null;          // the last /api/state answer
let staatEtag = '';
let sitzung = null;        // the last heartbeat answer
let verbindung = 'connecting';
let ersteSignatur = null;
let neuLaden = false;
let beendet = false;
// The server's sentence about a halt before the end that did not arrive (from /api/shutdown).
let haltNichtAngekommen = '';
let gezeigteSeite = null;  // the system page drawn last
let chip = null;
let gleis = null;           // the track view
let fahrzeuge = null;      // the vehicles view
let automatik = null;      // the automation view
let anlage = null;         // the top bar's hardware switch
let halt = null;           // the top bar's ALL HALT button and main switch
let booster = null;        // the top bar's booster chip

// frisch: without If-None-Match, right after this page saved: the server's 304 shortcut may
// still name the state from before the save for up to 2 s.
// One request at a time: two at once (the first load and the stream's notice of a change, say)
// may answer in either order, and the older answer, shown last, would stand until the next
// change. A load asked for meanwhile runs once the current one has ended, for all who asked.
let staatLauf = null;
let staatDanach = null;
function staatLaden(frisch = false) {
  if (!staatLauf) {
    staatLauf = staatEinmalLaden(frisch).finally(() => { staatLauf = null; });
    return staatLauf;
  }
  if (staatDanach) {
    staatDanach.frisch ||= frisch;
    return staatDanach.fertig;
  }
  const danach = { frisch };
  danach.fertig = staatLauf.catch(() => {}).then(() => {
    staatDanach = null;
    return staatLaden(danach.frisch);
  });
  staatDanach = danach;
  return danach.fertig;
}

async function staatEinmalLaden(frisch) {
  const kopf = {};
  if (staatEtag && !frisch) kopf['If-None-Match'] = staatEtag;
  const r = await fetch('/api/state', { headers: kopf, cache: 'no-store' });
  if (r.status === 304) return;
  if (!r.ok) throw new Error('state ' + r.status);
  staatEtag = r.headers.get('ETag') || '';
  staat = await r.json();
  kopfZeichnen();
  // On the update page itself the page marks the version seen; no notice is needed there.
  if (!(adresse.tab === 'system' && seiteVonSystem() === 'update')) updateHinweisMelden(staat.update, hinweisZeigen);
  if (adresse.tab === 'system') systemZeichnen();
  if (adresse.tab === 'locos') fahrzeuge.staatGeaendert();
  if (gleis) gleis.staat();
}

// What the pages of their own modules see of the shell.
const umgebung = {
  staat: () => staat,
  sitzung: () => sitzung,
  darf: was => darf(sitzung && sitzung.session && sitzung.session.capabilities, was),
  rolle: () => (sitzung && sitzung.session && sitzung.session.roleLabel) || '',
  verbunden: () => verbindung === 'online',
  // The shared event stream (the vehicles view follows the locomotive events on it).
  bus: () => busStarten(tabId),
  // After a switch or a save: the new state at once, not with the next change notice.
  staatNeuLaden: (frisch = false) => staatLaden(frisch).catch(() => {}),
  // A newer session view than the last heartbeat's (an unlock answers with one).
  sitzungSetzen(antwort) {
    sitzung = antwort;
    kopfZeichnen();
    if (adresse.tab === 'system') systemZeichnen({ herzschlag: true });
    if (gleis) gleis.rechte();
    if (fahrzeuge && adresse.tab === 'locos') fahrzeuge.staatGeaendert();
    if (automatik) automatik.rechte();
  },
};

function projektName() {
  return (staat && staat.project && staat.project.project && staat.project.project.name) || '';
}

// Capabilities come as a set of flags; a plain list is read the same way.
function darf(faehigkeiten, was) {
  if (Array.isArray(faehigkeiten)) return faehigkeiten.includes(was);
  return !!(faehigkeiten && faehigkeiten[was] === true);
}

function kopfZeichnen() {
  const version = staat ? [staat.appVersion, staat.versionLabel].filter(Boolean).join(' ') : '';
  $('#version').textContent = version;
  $('#version').hidden = !version;
  $('.kopf .marke').title = ['Dravo-Talvor', version].filter(Boolean).join(' ');
  $('#projekt').textContent = projektName() || t('Kein Projekt');
  document.title = projektName() ? projektName() + ' · Dravo-Talvor' : 'Dravo-Talvor';
  if (chip) chip.zeichnen();
  if (anlage) anlage.zeichnen();
  if (halt) halt.zeichnen();
  if (booster) booster.zeichnen();
  const s = sitzung && sitzung.session;
  const rolle = s ? (s.roleLabel || s.role || '') : '';
  $('#rolle').textContent = serverText(rolle);
  $('#rolle').hidden = !rolle;
  // Only a browser on this computer whose role may end the program sees the quit button.
  const darfBeenden = !!(s && s.local && darf(s.capabilities, 'shutdown'));
  $('#beenden').hidden = !darfBeenden;
  const sim = (staat && staat.sim) || {};
  const simKnopf = $('#sim-knopf');
  simKnopf.hidden = !sim.active;
  simKnopf.title = sim.active ? t('Simulation: {pfad}', { pfad: sim.path || '' }) : '';
  simKnopf.disabled = !darf(s && s.capabilities, 'admin') || verbindung !== 'online';
}

// The top bar's "Sim": an administrator leaves the dry run with it, after asking.
async function simVerlassenKnopf() {
  const meldung = await simVerlassen(umgebung);
  if (meldung) hinweisZeigen(t('Simulation'), meldung);
}

function verbindungZeichnen() {
  const z = ZUSTAENDE[verbindung];
  const box = $('#verbindung');
  box.dataset.zustand = verbindung;
  $('#verbindung-label').textContent = t(z.label);
  // Narrow windows show only the dot; its tooltip says what the label would.
  box.title = t(z.label);
  const banner = $('#banner');
  banner.hidden = !z.titel;
  banner.dataset.zustand = verbindung;
  if (z.titel) {
    $('#banner-titel').textContent = t(z.titel);
    $('#banner-detail').textContent = t(z.detail);
  }
  // Saving and hardware actions wait for a steady connection.
  document.body.classList.toggle('gesperrt', verbindung !== 'online');
  $('#beenden').disabled = verbindung !== 'online';
  // Every control of the bar that waits for the connection is drawn anew with it.
  if (chip) chip.zeichnen();
  if (anlage) anlage.zeichnen();
  if (halt) halt.zeichnen();
  if (booster) booster.zeichnen();
}

// What else goes into the menu, in this order, while the bar is still too wide for its window
// (more stations, a longer role or project title, the track power switch when online) or leaves
// its message area too narrow to be read. The open questions of the vehicle database and the
// boosters go late: while they are folded, the menu's button carries their count. The track
// power chip goes last, ALL HALT never.
const FALTEN_RANG = ['rolle', 'itf-marken', 'speicher', 'fahrpult-knopf', 'homerun', 'allgo', 'beenden', 'lokdb-fragen',
                     'bus-booster', 'nav', 'booster-chip'];
// The message area's room below which the bar folds more away, while it has something to say.
const MELDUNG_MIN = 260;

function meldungHatText() {
  return [...$('#kopf-meldung').children].some(e => !e.hidden && e.textContent.trim() !== '');
}

function kopfZuBreit(kopf) {
  const r = kopf.getBoundingClientRect();
  const rand = r.right - parseFloat(getComputedStyle(kopf).paddingRight || '0');
  // At phone width, and while an alarm shows, the message area is a strip of its own under the bar.
  const m = $('#kopf-meldung');
  const streifen = getComputedStyle(m).position === 'absolute';
  if ([...kopf.children].some(e => e.checkVisibility() && !(streifen && e === m) && e.getBoundingClientRect().right > rand + 0.5)) return true;
  if (streifen || !meldungHatText()) return false;
  // The area shows two lines: half of what it says, but no less than MELDUNG_MIN, must fit.
  const noetig = meldungBreite(m);
  return m.clientWidth < Math.min(noetig, Math.max(MELDUNG_MIN, noetig / 2 + 40));
}

// The width the message area's parts would take uncut (an alarm moves the area under the bar).
function meldungBreite(m) {
  let breite = 0;
  // Measured on one line: the area wraps what it says into two.
  m.style.whiteSpace = 'nowrap';
  for (const e of m.children) {
    if (!e.checkVisibility() || e.textContent.trim() === '') continue;
    const teile = [...e.children].filter(k => k.checkVisibility());
    const weit = k => Math.max(k.scrollWidth, k.getBoundingClientRect().width);
    breite += (teile.length ? teile.reduce((s, k) => s + weit(k) + 8, 0) : weit(e)) + 12;
  }
  m.style.whiteSpace = '';
  return breite;
}

// The window buttons of the "⋯" menu: every pop-out window of the program, by its title.
const FENSTER_MENUE = ['throttle', 'zuege', 'zubehoer', 'cvprog', 'melder', 'booster', 'logbuch', 'eich', 'planpruefung'];

function fensterMenueZeichnen() {
  const knoepfe = FENSTER_MENUE.map(panel => {
    const b = document.createElement('button');
    b.type = 'button';
    b.dataset.fenster = panel;
    b.textContent = t(PANEL_TITEL[panel]);
    b.addEventListener('click', () => panelOeffnen(panel));
    return b;
  });
  $('#kopf-fenster .kopf-fenster-knoepfe').replaceChildren(...knoepfe);
}

// The count of what waits in the menu (open questions), shown on its button while folded.
function knopfMarke() {
  const knopf = $('#kopf-mehr-knopf');
  const fragen = $('#lokdb-fragen');
  const n = fragen && fragen.closest('#kopf-gefaltet') && !fragen.hidden ? Number(fragen.dataset.anzahl || 0) : 0;
  knopf.dataset.anzahl = n > 0 ? String(n) : '';
  knopf.title = n > 0 ? `${t('Weitere Bedienelemente')} · ${fragen.textContent}` : t('Weitere Bedienelemente');
}

// Moves the marked elements into the menu or back to their place (kept by a marker node), as the
// window's width asks; their ids and listeners stay, so the modules that own them notice nothing.
function kopfFalten() {
  const kopf = $('#shell header.kopf');
  const liste = $('#kopf-gefaltet');
  const stufen = FALTEN.filter(([, q]) => matchMedia(q).matches).map(([stufe]) => stufe);
  const mehr = new Set();
  const setzen = () => {
    for (const e of kopf.querySelectorAll('[data-falten]')) {
      const hinein = stufen.includes(e.dataset.falten) || mehr.has(e.id);
      if (hinein && e.parentElement !== liste) {
        e.kopfPlatz ||= document.createComment(e.id || 'falten');
        e.replaceWith(e.kopfPlatz);
        liste.append(e);
      } else if (!hinein && e.kopfPlatz && e.parentElement === liste) {
        e.kopfPlatz.replaceWith(e);
      }
    }
    // In the bar's order, whatever order they went in.
    const vorher = (a, b) => (a.kopfPlatz.compareDocumentPosition(b.kopfPlatz) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1);
    const folge = [...liste.children].sort(vorher);
    if (folge.some((e, i) => liste.children[i] !== e)) liste.append(...folge);
    liste.hidden = !liste.children.length;
  };
  setzen();
  const schmal = stufen.includes('schmal');
  for (const id of FALTEN_RANG) {
    if (!kopfZuBreit(kopf)) break;
    const e = document.getElementById(id);
    if (!e || !e.dataset.falten || e.parentElement === liste) continue;
    // A booster's short circuit stays in sight: in the bar, at phone width in the message strip.
    if (id === 'bus-booster' && !schmal && e.querySelector('[data-zustand="kurz"]')) continue;
    mehr.add(id);
    setzen();
  }
  knopfMarke();
}

function menueZu() {
  $('#kopf-mehr-liste').hidden = true;
  $('#kopf-mehr-knopf').setAttribute('aria-expanded', 'false');
}

function kopfMenueStarten() {
  const liste = $('#kopf-mehr-liste');
  const knopf = $('#kopf-mehr-knopf');
  knopf.addEventListener('click', () => {
    liste.hidden = !liste.hidden;
    knopf.setAttribute('aria-expanded', String(!liste.hidden));
  });
  // A click on a command of the menu, or anywhere outside it, closes it.
  liste.addEventListener('click', ev => { if (ev.target.closest('button, a')) menueZu(); });
  document.addEventListener('click', ev => { if (!ev.target.closest('.kopf-mehr')) menueZu(); });
  for (const [, q] of FALTEN) matchMedia(q).addEventListener('change', kopfFalten);
  // A part that grows or a window of another width asks again; a pass that ends as it began
  // reports no new size.
  let geplant = false;
  const spaeter = () => {
    if (geplant) return;
    geplant = true;
    requestAnimationFrame(() => { geplant = false; kopfFalten(); });
  };
  const beobachter = new ResizeObserver(spaeter);
  for (const e of [$('#shell header.kopf'), $('#halt-leiste'), $('.kopf-rechts'), $('.kopf .marke')]) beobachter.observe(e);
  // A message that comes or goes asks for room; the questions' count for the button's mark.
  new MutationObserver(spaeter).observe($('#kopf-meldung'), { childList: true, subtree: true, characterData: true, attributes: true });
  new MutationObserver(knopfMarke).observe($('#lokdb-fragen'), { attributes: true, childList: true, characterData: true, subtree: true });
  // At phone width the message strip hangs under the bar: the page moves down by its height, so
  // that it covers nothing.
  const streifen = new ResizeObserver(() => {
    const m = $('#kopf-meldung');
    const h = getComputedStyle(m).position === 'absolute' && m.checkVisibility() ? m.getBoundingClientRect().height : 0;
    document.documentElement.style.setProperty('--kopf-streifen', `${Math.ceil(h)}px`);
  });
  streifen.observe($('#kopf-meldung'));
  fensterMenueZeichnen();
  kopfFalten();
}

function hinweisZeigen(titel, detail) {
  $('#hinweis-titel').textContent = titel;
  $('#hinweis-detail').textContent = detail;
  $('#hinweis').hidden = false;
}

function navigationZeichnen() {
  const nav = $('#nav');
  nav.replaceChildren();
  for (const a of ANSICHTEN) {
    if (!ANGEBOTEN.includes(a.tab)) continue;
    const knopf = document.createElement('button');
    knopf.type = 'button';
    knopf.dataset.tab = a.tab;
    knopf.textContent = t(a.titel);
    knopf.setAttribute('aria-current', a.tab === adresse.tab ? 'page' : 'false');
    knopf.addEventListener('click', () => gehen({ tab: a.tab, system: '' }));
    nav.append(knopf);
  }
  // The trains window (manual, automatic or signal box per train) opens beside the views.
  const zuege = document.createElement('button');
  zuege.type = 'button';
  zuege.dataset.panel = 'zuege';
  zuege.textContent = t('Züge');
  zuege.title = t('Züge-Fenster: je Zug manuell, Automatik oder Stellwerk');
  zuege.addEventListener('click', () => panelOeffnen('zuege'));
  nav.append(zuege);
}

function gehen(ziel) {
  adresse = { ...adresse, ...ziel };
  merken(adresse);
  const q = new URLSearchParams({ tab: adresse.tab });
  if (adresse.tab === 'system' && adresse.system) q.set('system', adresse.system);
  history.replaceState(null, '', '/?' + q.toString());
  ansichtZeichnen();
}

function ansichtZeichnen() {
  navigationZeichnen();
  for (const el of document.querySelectorAll('[data-ansicht]'))
    el.hidden = el.dataset.ansicht !== adresse.tab;
  if (adresse.tab === 'track') gleis.zeigen();
  if (adresse.tab === 'locos') fahrzeuge.zeigen();
  if (adresse.tab === 'automation') automatik.zeigen();
  else automatik.verbergen();
  if (adresse.tab === 'system') systemZeichnen();
  else {
    seiteVerlassen(null);
    gezeigteSeite = null;
    diagnoseVerlassen();
  }
}

function seiteVonSystem() {
  return Object.prototype.hasOwnProperty.call(SYSTEMSEITEN, adresse.system) ? adresse.system : '';
}

// A system page that holds something open while it is shown lets go of it when it is left.
function seiteVerlassen(naechste) {
  const alt = gezeigteSeite !== null && gezeigteSeite !== naechste ? SYSTEMSEITEN[gezeigteSeite] : null;
  if (alt && alt.seite && alt.seite.verbergen) alt.seite.verbergen();
}

function systemZeichnen({ herzschlag = false } = {}) {
  const seite = seiteVonSystem();
  seiteVerlassen(seite);
  for (const el of document.querySelectorAll('[data-systemseite]'))
    el.hidden = el.dataset.systemseite !== seite;
  const eintrag = SYSTEMSEITEN[seite];
  if (eintrag.modul) {
    eintrag.seite ||= eintrag.modul(umgebung, document.querySelector(`[data-systemseite="${seite}"]`));
    eintrag.seite.zeichnen({ gezeigt: gezeigteSeite !== seite, etag: staatEtag, herzschlag });
  }
  gezeigteSeite = seite;
  $('#anlage-name').textContent = projektName() || t('Kein Projekt');
  if (seite === 'sprache') {
    $('#sprache-hinweis').textContent = amAnlagenrechner()
      ? t('Dieser Browser läuft auf dem Anlagenrechner und folgt dessen Sprache.')
      : t('Die Wahl gilt nur für diesen Browser.');
    for (const r of document.querySelectorAll('input[name="sprache"]')) r.checked = r.value === sprache();
  }
  if (seite === 'diagnose') diagnoseZeigen($('#diagnose'), umgebung);
  else diagnoseVerlassen();
}

function aktivitaet() {
  if (adresse.panel) return '';
  switch (adresse.tab) {
    case 'track': return gleis && gleis.modus() === 'edit' ? 'Gleisbild bearbeiten' : 'Gleisbild ansehen';
    case 'locos': return 'Lokomotiven';
    case 'automation': return 'Automatik';
    default: return 'System · ' + SYSTEMSEITEN[seiteVonSystem()].titel;
  }
}

function praesenz() {
  const p = { tabId, view: adresse.panel ? '' : adresse.tab, activity: aktivitaet() };
  if (adresse.panel) {
    p.panel = adresse.panel;
    p.panelWin = window.name || '';
  }
  return p;
}

async function spracheWaehlen(wert) {
  if (amAnlagenrechner()) {
    const r = await fetch('/api/ui/sprache', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ sprache: wert }),
    }).catch(() => null);
    if (!r || !r.ok) {
      hinweisZeigen(t('Sprache'), t('Die Sprache konnte nicht gespeichert werden.'));
      return;
    }
    window.DRAVO_SPRACHE = { ...window.DRAVO_SPRACHE, gilt: wert };
  } else {
    browserSpracheMerken(wert);
  }
  location.reload();
}

// The end of the program: the track page hears of it first, the pop-outs close 250 ms later,
// then this window (which works where a script opened it).
function programmEnde() {
  if (beendet) return;
  beendet = true;
  for (let i = 0; i < window.frames.length; i++) {
    try {
      window.frames[i].postMessage({ type: 'dravo:beenden' }, location.origin);
    } catch {
      // A frame of another origin has nothing to do with us.
    }
  }
  wache.stop();
  endeHinweis();
  setTimeout(() => {
    alleSchliessen();
    // A halt that did not arrive stays to be read: this window does not close itself then.
    if (!haltNichtAngekommen) window.close();
  }, BEENDEN_FENSTER_MS);
}

// The end notice; where the server's halt before the end did not arrive (a train may drive on
// without control), its sentence comes first.
function endeHinweis() {
  const detail = t('Der Fahrstrom ist nicht abgeschaltet worden. Dieses Fenster kann jetzt geschlossen werden.');
  hinweisZeigen(t('Dravo-Talvor wurde beendet.'),
                haltNichtAngekommen ? `${serverText(haltNichtAngekommen)} ${detail}` : detail);
}

// A greeting with another web signature than the first one means a new program version:
// reload once, after a random short wait so that many pages do not ask at the same moment.
function gruss(daten) {
  const f = daten && daten.follower;
  if (f && f.kind === 'hello' && !adresse.panel) portalAbzeichen($('#portal-abzeichen'), f.portal);
  if (!f || f.kind !== 'hello' || typeof f.webSig !== 'string' || !f.webSig) return;
  if (ersteSignatur === null) {
    ersteSignatur = f.webSig;
    return;
  }
  if (f.webSig !== ersteSignatur && !neuLaden) {
    neuLaden = true;
    setTimeout(() => location.reload(), 60 + Math.floor(Math.random() * 401));
  }
}

async function beendenAnfragen() {
  // Quitting leaves the stations as they are: track power that is on stays on.
  if (!(await bestaetigen({ titel: t('Dravo-Talvor beenden'), text: t('Dravo-Talvor wirklich beenden? Der Fahrstrom wird dabei nicht abgeschaltet.'),
                            ja: t('Beenden'), name: 'beenden' }))) return;
  const r = await fetch('/api/shutdown', { method: 'POST' }).catch(e => ({ ok: false, statusText: String(e) }));
  if (!r.ok) {
    const text = r.text ? await r.text().catch(() => '') : r.statusText;
    hinweisZeigen(t('Dravo-Talvor beenden'), t('Beenden nicht möglich: {fehler}', { fehler: text || r.status }));
    return;
  }
  // The answer comes after the halt of what the stations drive; it names a halt that did not
  // arrive. The "beenden" event may have come first: then its notice gets the sentence.
  const antwort = await r.json().catch(() => null);
  const satz = antwort && typeof antwort.haltNichtAngekommen === 'string' ? antwort.haltNichtAngekommen : '';
  if (!satz) return;
  haltNichtAngekommen = satz;
  if (beendet) endeHinweis();
  else hinweisZeigen(t('Dravo-Talvor beenden'), serverText(satz));
}

const wache = new Verbindungswache({
  tabId,
  praesenz,
  beiZustand(z) {
    verbindung = z;
    verbindungZeichnen();
    if (gleis) gleis.verbindung(z);
  },
  beiSitzung(antwort) {
    umgebung.sitzungSetzen(antwort);
  },
  beiGetrennt() {
    hinweisZeigen(t('Getrennt'), t('Dieser Browser wurde im Programmfenster des Sirdal getrennt.'));
  },
  erholen: () => staatLaden(),
});

function streamAbonnieren() {
  const bus = busStarten(tabId);
  bus.beiZustand(({ offen }) => (offen ? wache.stromEreignis() : wache.stromVerloren()));
  const lebt = fn => (daten, info) => {
    if (!info.replay) wache.stromEreignis();
    fn(daten, info);
  };
  bus.abonniere(STROM, 'ui', lebt((daten, { replay }) => {
    if (!replay && daten && daten.ui && daten.ui.kind === 'beenden') programmEnde();
    if (!replay && daten && daten.ui && daten.ui.kind === 'zeige') planObjektZeigen(daten.ui.art, daten.ui.id);
  }));
  bus.abonniere(STROM, 'projekt', lebt(daten => {
    const etag = daten && daten.projekt && daten.projekt.etag;
    if (!etag || etag === staatEtag) return;
    staatLaden().catch(() => {});
    if (gleis) gleis.projekt();
  }));
  bus.abonniere(STROM, 'follower', lebt(gruss));
  bus.abonniere(STROM, 'seq', lebt(() => {}));
  bus.abonniere(STROM, 'trackplan', lebt((daten, { replay }) => {
    if (!replay && gleis) gleis.revision(daten);
  }));
  if (!adresse.panel) alarmeEinbinden(bus, $('#kopf-meldung'), liste => gleis && gleis.alarme(liste), zugNameAusStaat);
  if (!adresse.panel) modelluhrStarten(bus, $('#modelluhr'));
  addEventListener('pagehide', () => bus.beenden());
}

// A train of the open project by its id, or undefined.
function zugAusStaat(id) {
  const zuege = staat && staat.project && Array.isArray(staat.project.trains) ? staat.project.trains : [];
  return zuege.find(z => z && z.id === id);
}

// A train's name in the open project; empty when it has none or is not known.
function zugNameAusStaat(id) {
  const zug = zugAusStaat(id);
  return zug && typeof zug.name === 'string' ? zug.name.trim() : '';
}

// A finding of the track plan check points at an object: the track page shows it.
function planObjektZeigen(art, id) {
  if (!gleis || typeof art !== 'string' || typeof id !== 'string' || !art || !id) return;
  // A train is shown by the block it stands in.
  if (art === 'zug') {
    const zug = zugAusStaat(id);
    const block = zug && zug.placement && typeof zug.placement.blockId === 'string' ? zug.placement.blockId : '';
    if (!block) return;
    art = 'block';
    id = block;
  }
  // A station by its first reversal track, else its first track.
  if (art === 'bahnhof') {
    const liste = staat && staat.project && Array.isArray(staat.project.stations) ? staat.project.stations : [];
    const bahnhof = liste.find(b => b && b.id === id);
    const erstes = k => (bahnhof && Array.isArray(bahnhof[k]) ? bahnhof[k].find(x => typeof x === 'string' && x) : '');
    const block = erstes('wende') || erstes('blocks');
    if (!block) return;
    art = 'block';
    id = block;
  }
  if (adresse.tab !== 'track') gehen({ tab: 'track' });
  gleis.objektZeigen(art, id);
  // A docked panel may have scrolled the plan away (at phone width it lies under the plan); the
  // page centres the plan, and the plan its object.
  document.querySelector('#gleisrahmen')?.scrollIntoView({ block: 'center' });
}

addEventListener('message', e => {
  if (e.origin !== location.origin || !e.data) return;
  if (e.data.type === 'dravo:planzeige') planObjektZeigen(e.data.art, e.data.id);
  // The track plan's frame opens a window for one of its objects; this page keeps it.
  if (e.data.type === 'dravo:fenster' && PANELE.includes(e.data.panel)) {
    const extra = e.data.extra && typeof e.data.extra === 'object' ? e.data.extra : {};
    panelOeffnen(e.data.panel, Object.fromEntries(Object.entries(extra).filter(([, v]) => typeof v === 'string')));
  }
});

function panelStarten() {
  document.body.classList.add('panelmodus');
  $('#panel').hidden = false;
  const titel = PANELE.includes(adresse.panel) && PANEL_TITEL[adresse.panel] ? t(PANEL_TITEL[adresse.panel]) : '';
  $('#panel-name').textContent = titel;
  if (titel) document.title = titel + ' · Dravo-Talvor';
  $('#panel-text').textContent = t('Dieses Fenster gibt es in dieser Version noch nicht.');
  $('#panel-text').hidden = PANELE_MIT_INHALT.includes(adresse.panel);
  // The window's place and size are kept for the next time it opens, also after it was docked.
  lageBehalten(adresse.panel, adresse.loco);
  if (PANELE_MIT_INHALT.includes(adresse.panel)) $('#panel .kopf').append(andockKnopf(dockName(adresse.panel, adresse.loco)));
}

// The name a panel is docked under: one locomotive's throttle per locomotive.
const dockName = (panel, loco) => (panel === 'deck' ? 'deck:' + (loco || '') : panel);

// Every pop-out panel docked into the main window, by its name in the dock list.
const DOCKBAR = Object.fromEntries(Object.entries({
  booster: inhalt => new BoosterPanel(inhalt),
  melder: (inhalt, b) => new MelderPanel(inhalt, b),
  deck: (inhalt, b, loco) => new DeckPanel(inhalt, b, loco),
  throttle: (inhalt, b) => new ThrottlePanel(inhalt, b),
  cvprog: inhalt => new CVProgPanel(inhalt),
  eich: (inhalt, b) => new EichPanel(inhalt, b),
  zubehoer: (inhalt, b) => new ZubehoerPanel(inhalt, b),
  logbuch: (inhalt, b) => new LogbuchPanel(inhalt, b),
  planpruefung: inhalt => new PlanpruefungPanel(inhalt, planObjektZeigen),
}).map(([name, neu]) => [name, { titel: PANEL_TITEL[name], neu }]));

// Undocked: the window opens again where it was.
function dockOeffnen(name) {
  if (name.startsWith('deck:')) return panelOeffnen('deck', { loco: name.slice('deck:'.length) });
  return panelOeffnen(name);
}

// Panels with content follow the shared stream, so they start once it is set up.
function panelInhaltStarten() {
  if (adresse.panel === 'booster') new BoosterPanel($('#panel-inhalt')).start();
  if (adresse.panel === 'logbuch') new LogbuchPanel($('#panel-inhalt'), busStarten(tabId)).start();
  if (adresse.panel === 'zubehoer')
    new ZubehoerPanel($('#panel-inhalt'), busStarten(tabId), { itf: adresse.itf, adresse: adresse.zubehoer }).start();
  if (adresse.panel === 'melder') new MelderPanel($('#panel-inhalt'), busStarten(tabId)).start();
  if (adresse.panel === 'eich') new EichPanel($('#panel-inhalt'), busStarten(tabId)).start();
  if (adresse.panel === 'planpruefung') new PlanpruefungPanel($('#panel-inhalt')).start();
  if (adresse.panel === 'cvprog') new CVProgPanel($('#panel-inhalt'), adresse.loco).start();
  if (adresse.panel === 'deck') new DeckPanel($('#panel-inhalt'), busStarten(tabId), adresse.loco).start();
  if (adresse.panel === 'throttle') new ThrottlePanel($('#panel-inhalt'), busStarten(tabId)).start();
  if (adresse.panel === 'zuege') new ZuegePanel($('#panel-inhalt'), busStarten(tabId)).start();
}

function start() {
  spracheStarten();
  aussehenAnwenden();
  seiteUebersetzen(document);
  adresse = adresseLesen(location.search, ANGEBOTEN);
  if (adresse.panel) {
    panelStarten();
  } else {
    $('#shell').hidden = false;
    chip = speicherChip(umgebung);
    lokdbFragenChip(umgebung);
    gleis = gleisAnsicht(umgebung, $('[data-ansicht="track"]'));
    fahrzeuge = fahrzeugAnsicht(umgebung, $('[data-ansicht="locos"]'));
    automatik = automatikAnsicht(umgebung, $('[data-ansicht="automation"]'));
    anlage = anlageSchalter(umgebung, $('#anlage'));
    halt = haltLeiste(umgebung, $('#halt-leiste'));
    booster = boosterChip(umgebung, $('#halt-leiste'));
    ansichtZeichnen();
    kopfMenueStarten();
    $('#beenden').addEventListener('click', beendenAnfragen);
    $('#sim-knopf').addEventListener('click', simVerlassenKnopf);
    $('#fahrpult-knopf').addEventListener('click', () => panelOeffnen('throttle'));
    $('#planpruefung-knopf').addEventListener('click', () => panelOeffnen('planpruefung'));
    $('#zubehoer-knopf').addEventListener('click', () => panelOeffnen('zubehoer'));
    $('#logbuch-knopf').addEventListener('click', () => panelOeffnen('logbuch'));
    for (const kachel of document.querySelectorAll('[data-geh-system]'))
      kachel.addEventListener('click', () => gehen({ tab: 'system', system: kachel.dataset.gehSystem }));
    for (const r of document.querySelectorAll('input[name="sprache"]'))
      r.addEventListener('change', () => spracheWaehlen(r.value));
    $('#hinweis-zu').addEventListener('click', () => { $('#hinweis').hidden = true; });
    kopfZeichnen();
    staatLaden().catch(() => {});
  }
  verbindungZeichnen();
  streamAbonnieren();
  if (adresse.panel) panelInhaltStarten();
  else dockStarten($('#dock'), busStarten(tabId), dockOeffnen, DOCKBAR);
  wache.start();
  addEventListener('pagehide', () => wache.abmelden());
}

start();
