// The status window's page. It reaches the program only through the window's bound object
// `window.talvorApp` (each method returns a promise; a rejected call carries the error's text)
// and draws the status snapshot it hands over: at start and every 2 s, and whenever an action
// returns a newer one. Actions run one at a time. Everything from a snapshot or an error goes in
// as a text node. Without the bound object the page runs as a marked preview on sample data.
import { t, spracheSetzen } from './sprache.js';
import { vorschauObjekt } from './vorschau.js';

const vorschau = !window.talvorApp;
const app = window.talvorApp ?? vorschauObjekt();
const abfrage = new URLSearchParams(location.search);
const MELDUNG_MS = 4200;
const ABFRAGE_MS = 2000;

const zustand = {
  snapshot: null,
  gezeichnet: '',
  modus: 'fenster',
  erweitert: abfrage.get('advanced') === '1',
  browserOffen: abfrage.get('clients') === '1',
  beschaeftigt: false,
};

// Pictures by device type; every other type shows the generic one.
const BILDER = {
  3: 'ostrel', 9: 'pravik', 10: 's88', 11: 'dmx', 19: 'quill',
  99: 'cs3', 101: 'ecos', 108: 'xpressnet', 122: 'z21',
};

// el('p', {class: 'x'}, 'text', kind): strings become text nodes, never markup.
function el(tag, attribute = {}, ...kinder) {
  const e = document.createElement(tag);
  for (const [name, wert] of Object.entries(attribute)) {
    if (wert === false || wert == null) continue;
    if (name.startsWith('on')) e.addEventListener(name.slice(2), wert);
    else e.setAttribute(name, wert === true ? '' : String(wert));
  }
  for (const k of kinder.flat()) {
    if (k == null || k === false) continue;
    e.append(typeof k === 'string' || typeof k === 'number' ? document.createTextNode(String(k)) : k);
  }
  return e;
}

function fehlerText(e) {
  if (typeof e === 'string') return e;
  return String(e?.message ?? e);
}

let meldungsUhr = 0;
function melden(text, art = 'info') {
  const m = document.getElementById('meldung');
  m.textContent = text;
  m.dataset.art = art;
  m.hidden = false;
  clearTimeout(meldungsUhr);
  meldungsUhr = setTimeout(() => { m.hidden = true; }, MELDUNG_MS);
}

function istSnapshot(w) {
  return w && typeof w === 'object' && 'sirdal' in w && 'configuredDevices' in w;
}

function uebernehmen(s) {
  if (!istSnapshot(s)) return;
  zustand.snapshot = s;
  zeichnen();
}

// One action at a time: a click while one runs does nothing.
async function aktion(methode, argumente, erfolg) {
  if (zustand.beschaeftigt) return;
  zustand.beschaeftigt = true;
  document.body.dataset.beschaeftigt = '';
  try {
    const ergebnis = await app[methode](...argumente);
    uebernehmen(ergebnis);
    const text = typeof erfolg === 'function' ? erfolg(ergebnis) : erfolg;
    if (text) melden(text);
  } catch (e) {
    melden(fehlerText(e), 'fehler');
  } finally {
    zustand.beschaeftigt = false;
    delete document.body.dataset.beschaeftigt;
  }
}

async function abholen() {
  try {
    uebernehmen(await app.GetSnapshot());
  } catch (e) {
    melden(fehlerText(e), 'fehler');
  }
}

function kopf(s) {
  return el('header', {},
    el('img', { src: 'assets/brand/logo.svg', alt: '', width: 32, height: 32 }),
    el('h1', {}, 'Dravo-Talvor Sirdal'),
    vorschau && el('span', { class: 'vorschau', id: 'vorschau' }, t('VORSCHAU')),
    el('span', { class: 'zustand', id: 'sirdal-zustand' },
      el('span', { class: 'led', 'data-status': s.sirdal.running ? 'online' : 'offline' }),
      t(s.sirdal.statusText)),
    el('span', { class: 'version' }, s.version,
      s.versionLabel && el('span', { class: 'marke' }, s.versionLabel)));
}

function adapterWahl(s) {
  const mitAdresse = (s.network.endpoints ?? []).filter(e => e.ip && e.interface);
  if (!s.network.enabled || mitAdresse.length < 2) return null;
  const wahl = el('select', {
    id: 'hauptadapter',
    onchange: ev => aktion('SetHauptadapter', [ev.target.value], t('Hauptadapter gewählt')),
  }, mitAdresse.map(e => el('option', { value: e.interface, selected: e.interface === s.network.hauptadapter || (!s.network.hauptadapter && e.primary) },
    `${e.anzeige || e.interface} · ${e.ip}`)));
  return el('div', { class: 'zeile' }, el('span', {}, t('Hauptadapter')), wahl);
}

function browserZeile(b, verwaltbar) {
  const knoepfe = [];
  if (verwaltbar && !b.local) {
    if (b.blocked) {
      knoepfe.push(el('button', { 'data-aktion': 'zulassen', onclick: () => aktion('AllowBrowserSession', [b.id], t('Browser zugelassen')) }, t('Zulassen')));
    } else {
      knoepfe.push(el('button', { 'data-aktion': 'trennen', onclick: () => aktion('KickBrowserSession', [b.id], t('Browser getrennt')) }, t('Trennen')));
    }
  }
  const stand = b.blocked ? t('gesperrt') : b.connected ? '' : t('nicht verbunden');
  return el('div', { class: 'browser', 'data-kurz': b.shortId, 'data-blockiert': b.blocked },
    el('span', { class: 'wer' },
      [b.label || b.browser, b.local ? t('dieser Computer') : b.ip, b.roleLabel, b.activity, stand]
        .filter(Boolean).join(' · ')),
    knoepfe);
}

function zugang(s) {
  const link = s.network.available && s.network.primaryUrl ? s.network.primaryUrl : s.network.localUrl || s.sirdal.url;
  const karte = el('section', { id: 'zugang' },
    el('div', { class: 'zeile' }, el('span', {}, t('Projekt')),
      el('strong', { class: 'wert', id: 'projekt' }, s.sirdal.projectName || t('Kein Projekt geöffnet'))),
    el('div', { class: 'zeile' }, el('span', {}, t('Netzwerk')), el('span', { class: 'wert', id: 'netzlink' }, link)),
    el('div', { class: 'knoepfe' },
      el('button', { class: 'haupt', id: 'talvor-oeffnen', onclick: () => aktion('OpenTALVOR', [], t('Talvor wird geöffnet …')) }, t('Talvor öffnen')),
      el('button', { id: 'netzwerklink', disabled: !s.network.primaryUrl, onclick: () => linkKopieren(s.network.primaryUrl) }, t('Netzwerklink'))),
    adapterWahl(s),
    el('div', { class: 'zeile' }, el('span', {}, t('Netzwerkserver')), el('span', { class: 'wert', id: 'netzserver' }, t(s.network.statusText))),
    s.updateVerfuegbar && el('div', { class: 'zeile hinweis', id: 'update' }, t('Update verfügbar: {version}', { version: s.updateVerfuegbar })));

  const zahl = s.connectedBrowsers ?? 0;
  karte.append(el('div', { class: 'zeile' },
    el('button', { id: 'browser-zeile', 'aria-expanded': zustand.browserOffen ? 'true' : 'false',
                   onclick: () => { zustand.browserOffen = !zustand.browserOffen; zeichnen(true); } },
      t('{n} Browser verbunden', { n: zahl })),
    !s.browserControlAvailable && el('span', { class: 'wert' }, t('Browser-Sitzungsverwaltung nicht verfügbar'))));
  if (s.browserError) karte.append(el('div', { class: 'fehler' }, s.browserError));
  if (zustand.browserOffen) {
    const liste = s.browserClients ?? [];
    karte.append(el('div', { class: 'browser-liste', id: 'browser-liste' },
      liste.length ? liste.map(b => browserZeile(b, s.browserControlAvailable)) : el('div', { class: 'leer' }, t('Keine Browser verbunden'))));
  }
  return karte;
}

async function linkKopieren(adresse) {
  if (!adresse) return melden(t('Kein Netzwerklink'), 'fehler');
  try {
    await navigator.clipboard.writeText(adresse);
    melden(t('Netzwerklink kopiert'));
  } catch {
    melden(t('Netzwerklink konnte nicht kopiert werden'), 'fehler');
  }
}

function geraetZeile(g) {
  const bild = BILDER[g.deviceId] ?? 'geraet';
  return el('button', { class: 'geraet', 'data-id': g.id, 'data-typ': g.deviceId,
                        onclick: () => aktion('GeraetOeffnen', [g.id], t('Gerät wird geöffnet …')) },
    el('span', { class: 'bild' }, el('img', { src: `assets/devices/${bild}.svg`, alt: '' }),
      g.isNV && el('span', { class: 'nv' }, 'NV')),
    el('span', {}, el('div', { class: 'name' }, g.name), el('div', { class: 'klein' }, [g.address, g.firmware].filter(Boolean).join(' · '))),
    el('span', { class: 'stand' }, el('span', { class: 'led', 'data-status': g.status }), t(g.statusText)));
}

function geraete(titel, id, liste, leer, extra) {
  return el('section', { id },
    el('h2', {}, titel, extra),
    el('div', { class: 'geraete' }, liste.length ? liste.map(geraetZeile) : el('div', { class: 'leer' }, leer)));
}

function eintraege(paare) {
  return el('dl', {}, paare.flatMap(([name, wert]) => [el('dt', {}, name), el('dd', {}, wert)]));
}

function erweitert(s) {
  const n = s.network;
  const adressen = el('ul', { class: 'ereignisse' }, (n.endpoints ?? []).map(e =>
    el('li', {}, [e.anzeige || e.interface, e.url || e.ip, e.primary ? t('Hauptadresse') : ''].filter(Boolean).join(' · '))));
  const netz = el('section', { id: 'netzwerk-block' }, el('h2', {}, t('NETZWERK')), eintraege([
    [t('Dieser Computer'), n.localUrl || s.sirdal.url],
    [t('Netzwerkmodus'), n.enabled ? t('Im LAN freigegeben') : t('Nur dieser Computer')],
    [t('Automatisch starten'), n.autoStart ? t('ja') : t('nein')],
    [t('Status'), t(n.statusText)],
    [t('Browser im LAN'), String(s.remoteBrowsers ?? n.remoteBrowsers ?? 0)],
    [t('Adressen'), adressen],
  ]));
  const programm = el('section', { id: 'programm-block' }, el('h2', {}, t('PROGRAMM')), eintraege([
    [t('Version'), [s.sirdal.appVersion || s.version, s.versionLabel].filter(Boolean).join(' ')],
    [t('Projekt'), s.sirdal.projectName || t('Kein Projekt geöffnet')],
    [t('Projektdatei'), s.sirdal.projectPath || '–'],
    [t('Sirdal'), el('span', { id: 'besitz' }, s.sirdal.owned ? t('von Dravo-Talvor gestartet') : t('bereits vorhanden'))],
    [t('Bearbeitung'), t(s.editingModeLabel || '–')],
    [t('Aktive Editoren'), String(s.activeEditors ?? 0)],
  ]));
  const wahl = m => el('button', { 'data-modus': m, 'aria-pressed': zustand.modus === m ? 'true' : 'false',
    onclick: () => aktion('SetTalvorOeffnenModus', [m], neu => { if (typeof neu === 'string') zustand.modus = neu; zeichnen(true); return t('Einstellung gespeichert'); }) },
    m === 'fenster' ? t('Eigenes Fenster') : t('Standardbrowser'));
  const oeffnen = el('section', { id: 'oeffnen-block' }, el('h2', {}, t('TALVOR ÖFFNEN IN')),
    el('div', { class: 'knoepfe' }, wahl('fenster'), wahl('browser')));
  const logs = s.logs ?? [];
  const ereignisse = el('section', { id: 'ereignisse-block' },
    el('h2', {}, t('LETZTE EREIGNISSE'),
      el('button', { id: 'diagnose', onclick: () => aktion('CreateSupportPackage', [], pfad => pfad ? t('Diagnose gespeichert: {pfad}', { pfad }) : '') }, t('Diagnose speichern'))),
    s.lastError && el('div', { class: 'fehler', id: 'letzter-fehler' }, s.lastError),
    logs.length ? el('ul', { class: 'ereignisse' }, logs.slice(-40).map(z => el('li', {}, z))) : el('div', { class: 'leer' }, t('Noch keine Ereignisse')));
  return el('div', { class: 'erweitert', id: 'erweitert' }, netz, programm, oeffnen, ereignisse);
}

function fuss(s) {
  const schalter = (an, text) => el('button', { id: an ? 'modus-erweitert' : 'modus-kompakt', 'aria-pressed': zustand.erweitert === an ? 'true' : 'false',
    onclick: () => aktion('SetAdvancedMode', [an], () => { zustand.erweitert = an; zeichnen(true); }) }, text);
  return el('footer', {},
    el('span', { class: 'zaehler', id: 'zaehler' }, `${s.configuredOnline ?? 0} / ${s.configuredDeviceCount ?? 0}`),
    el('span', { class: 'modus' }, schalter(false, 'Compact'), schalter(true, 'Advanced')),
    el('button', { id: 'beenden', onclick: () => aktion('Quit', []) }, t('Beenden')));
}

// Draws the window anew when the snapshot changed beyond its time stamp (or when asked to).
function zeichnen(immer = false) {
  const s = zustand.snapshot;
  if (!s) return;
  const { generatedAt, ...inhalt } = s;
  const schluessel = JSON.stringify(inhalt);
  if (!immer && schluessel === zustand.gezeichnet) return;
  zustand.gezeichnet = schluessel;
  spracheSetzen(s.language);
  document.documentElement.dataset.theme = s.theme === 'hell' ? 'hell' : 'dunkel';
  const teile = [
    kopf(s),
    zugang(s),
    geraete(t('DIESE ANLAGE'), 'diese-anlage', s.configuredDevices ?? [], t('Keine Schnittstellen eingerichtet'),
      el('button', { id: 'einrichten', onclick: () => aktion('OpenTALVORSystem', [], t('Talvor wird geöffnet …')) }, t('Einrichten'))),
    geraete(t('SONSTIGE IM NETZWERK'), 'sonstige', s.otherDevices ?? [], t('Keine weiteren Geräte gefunden')),
  ];
  if (zustand.erweitert) teile.push(erweitert(s));
  teile.push(fuss(s));
  // Drawing anew keeps the keyboard focus where it was; the first drawing puts it on the main
  // action, so Enter opens Talvor.
  const erstes = !zustand.gezeichnetEinmal;
  zustand.gezeichnetEinmal = true;
  const fokus = erstes ? 'talvor-oeffnen' : document.activeElement?.id;
  document.getElementById('fenster').replaceChildren(...teile);
  if (fokus) document.getElementById(fokus)?.focus();
  document.body.dataset.gezeichnet = String(Number(document.body.dataset.gezeichnet ?? 0) + 1);
}

async function start() {
  try {
    const m = await app.TalvorOeffnenModus();
    if (typeof m === 'string') zustand.modus = m;
  } catch {
    // The stored mode is only shown; the default stands.
  }
  if (zustand.erweitert) app.SetAdvancedMode(true).catch(() => {});
  await abholen();
  setInterval(abholen, ABFRAGE_MS);
}

start();
