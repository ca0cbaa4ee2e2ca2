// The layout's devices: the system page "Schnittstellen & Geräte" (one card per configured
// interface with its status, message, last answer, online switch, search address while offline,
// removal, order, its connection records, for a command station its measured values, for the
// Dravo family its network settings and its firmware, for an Ostrel also the modules on its
// module bus (read on request too), for a switching controller its buses and nodes, for an S88
// controller the set-up of its modules and for an XpressNet station its turnout counting;
// the device search below) and
// the top bar's "Anlage" switch with one marker per enabled interface.
//
// Both draw from the state answer; the time of the last answer comes from /api/live, which the
// state leaves out. Every switch answers with the new state, and the page asks the shell to load
// it, so the cards follow at once.

import { aktenTeil } from './akten.js';
import { busModulDialog, neuesModulDialog } from './buswartung.js';
import { busFirmwareDialog, firmwareTeil } from './firmware.js';
import { bedarfHalten, istZentrale, messwerteTeile, spannungText, stromText, temperaturText } from './messwerte.js';
import { anfragen } from './api.js';
import { bestaetigen, el, mitteilen } from './dialog.js';
import { dravoFamilie, geraeteSuche, netzwerkTeil } from './geraetesuche.js';
import { ostrelAnalogTeil, ostrelEinstellungen } from './ostrel.js';
import { pravikTeil } from './pravik.js';
import { liveSchliessen } from './pravik-bearbeiten.js';
import { s88Teil } from './s88.js';
import { programmName, serverText, t, woerterbuchErgaenzen } from './sprache.js';
import { hatWeichenZaehlung, weichenZaehlungTeil } from './weichenzaehlung.js';

woerterbuchErgaenzen({
  'Schnittstellen & Geräte': 'Interfaces & devices',
  'Anlage': 'Layout',
  'Anlage online': 'Layout online',
  'Anlage offline': 'Layout offline',
  'Keine Geräte eingerichtet.': 'No devices set up.',
  'Online': 'Online',
  'Such-Adresse': 'Search address',
  'Adresse übernehmen': 'Apply address',
  'Entfernen': 'Remove',
  'nach oben': 'move up',
  'nach unten': 'move down',
  'zuletzt gesehen {zeit}': 'last seen {zeit}',
  'Gerät entfernen': 'Remove device',
  '„{name}“ aus dem Projekt entfernen?': 'Remove “{name}” from the project?',
  'Fehlende verbinden': 'Connect missing',
  'Schalten nicht möglich': 'Switching not possible',
  'online': 'online',
  'Fehler': 'Error',
  'aus': 'off',
  'Einstellungen …': 'Settings …',
  'Dravo-Bus': 'Dravo bus',
  'Modulbestand noch nicht gelesen.': 'Module inventory not read yet.',
  'Modulbestand lesen': 'Read module inventory',
  'Boosterwerte lesen': 'Read booster values',
  '{n} Modul(e) gelesen.': '{n} module(s) read.',
  'Werte': 'Values',
  'an': 'on',
  'Kurzschluss': 'Short circuit',
  'Dravo-Bus-Modulbestand wurde noch nicht geladen': 'The Dravo bus inventory has not been loaded yet',
  'Dravo-Ostrel ist nicht online': 'The Dravo Ostrel is not online',
  'Dieses Interface besitzt keinen Dravo-Bus': 'This interface has no Dravo bus',
  'Keine Module am Dravo-Bus.': 'No modules on the Dravo bus.',
  'Nicht verbunden — keine Module.': 'Not connected — no modules.',
  'Adresse': 'Address',
  'Name': 'Name',
  'Typ': 'Type',
  'Firmware': 'Firmware',
  'Zustand': 'State',
  'Bootloader': 'Bootloader',
  'wartet auf Adresse': 'waiting for an address',
  'bereit': 'ready',
  'Simulation': 'Simulation',
  'Verlassen': 'Leave',
  'Die Simulation verlassen? Die echte Anlage wird geladen, die Hardware bleibt aus.':
    'Leave the simulation? The real layout is loaded, the hardware stays off.',
  'Was in der Simulation sonst am Projekt geändert wurde (Bahnhöfe, Fahrplan und seine Ziele, Fahrzeug-Einstellungen), wird verworfen; Änderungen am Gleisplan bleiben.':
    'What else was changed in the project during the simulation (stations, the timetable and its targets, vehicle settings) is discarded; changes to the track plan stay.',
  'Was in der Simulation am Projekt geändert wurde (Bahnhöfe, Fahrplan und seine Ziele, Fahrzeug-Einstellungen, Gleisplan), wird verworfen.':
    'What was changed in the project during the simulation (stations, the timetable and its targets, vehicle settings, track plan) is discarded.',
  'Verworfen wird, was nur in der Simulation geändert wurde: {liste}.': 'What was changed only in the simulation is discarded: {liste}.',
  'In der Simulation wurden keine Bahnhöfe und Fahrzeuge geändert.': 'No stations or vehicles were changed in the simulation.',
  'neu': 'new', 'geändert': 'changed', 'entfernt': 'removed',
  'Bahnhof „{name}“ ({wie})': 'Station “{name}” ({wie})', 'Lok „{name}“ ({wie})': 'Locomotive “{name}” ({wie})',
  'Wagen „{name}“ ({wie})': 'Wagon “{name}” ({wie})', 'Zug „{name}“ ({wie})': 'Train “{name}” ({wie})',
  'Trockenbetrieb starten': 'Start dry run',
  'Die Anlage läuft in der Simulation: {pfad}': 'The layout runs in the simulation: {pfad}',
  'Die echte Anlage ist offen, keine Simulation.': 'The real layout is open, no simulation.',
  '{name}: {wo}': '{name}: {wo}',
  'steht: {grund}': 'stuck: {grund}',
});

const BUS_STROM = '/api/interfaces/dravobus/stream';
// The command station whose card lists the modules of its bus.
const OSTREL = 3;
// The S88 feedback controller, whose card sets up its modules.
const S88 = 10;
// The devices whose firmware the program updates: Ostrel, Pravik Vortell, S88 Vortell.
const FIRMWARE_TYPEN = new Set([3, 9, 10]);

const STATUS_TEXT = {
  idle: 'offline', connecting: 'verbindet …', online: 'online', error: 'Fehler', disabled: 'aus',
};

// A picture of the device's kind, drawn here: a command station, a feedback unit, a switching
// unit or a general box.
function geraetArt(typ) {
  if (typ === 3 || typ === 99 || typ === 101 || typ === 108 || typ === 122) return 'zentrale';
  if (typ === 10) return 'melder';
  if (typ === 9) return 'schalter';
  return 'geraet';
}

const SVG = 'http://www.w3.org/2000/svg';
function svg(tag, attrs, ...kinder) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  e.append(...kinder);
  return e;
}

export function geraetBild(typ) {
  const art = geraetArt(typ);
  const teile = [svg('rect', { x: 3, y: 8, width: 42, height: 28, rx: 4, class: 'gehaeuse' })];
  if (art === 'zentrale') {
    teile.push(svg('circle', { cx: 16, cy: 22, r: 7, class: 'bedien' }),
               svg('rect', { x: 28, y: 15, width: 12, height: 5, rx: 1, class: 'anzeige' }),
               svg('rect', { x: 28, y: 25, width: 12, height: 4, rx: 1, class: 'taste' }));
  } else if (art === 'melder') {
    for (let i = 0; i < 8; i++) teile.push(svg('rect', { x: 7 + i * 4.5, y: 28, width: 3, height: 5, class: 'klemme' }));
    teile.push(svg('rect', { x: 9, y: 13, width: 30, height: 6, rx: 1, class: 'anzeige' }));
  } else if (art === 'schalter') {
    for (let i = 0; i < 4; i++) teile.push(svg('circle', { cx: 11 + i * 9, cy: 22, r: 3, class: 'taste' }));
  } else {
    teile.push(svg('circle', { cx: 24, cy: 22, r: 4, class: 'taste' }));
  }
  return svg('svg', { viewBox: '0 0 48 44', width: 48, height: 44, class: 'geraet-bild', 'data-art': art,
                      'aria-hidden': 'true' }, ...teile);
}

// The interfaces in display order: the stored order first, then the rest in project order.
function inReihenfolge(p) {
  const itfs = (p && p.interfaces) || [];
  const nachId = new Map(itfs.map(i => [i.id, i]));
  const aus = [];
  for (const id of (p && p.geraeteReihenfolge) || []) {
    if (nachId.has(id)) {
      aus.push(nachId.get(id));
      nachId.delete(id);
    }
  }
  for (const i of itfs) if (nachId.has(i.id)) aus.push(i);
  return aus;
}

async function schalten(u, pfad, json) {
  const a = await anfragen(pfad, { methode: 'POST', json });
  if (!a.ok) {
    await mitteilen({ titel: t('Schalten nicht möglich'), text: a.meldung });
    return null;
  }
  await u.staatNeuLaden();
  return a.daten;
}

// The top bar: the "Anlage" switch and the markers.
export function anlageSchalter(u, wurzel) {
  const kasten = el('input', { type: 'checkbox', id: 'anlage-an' });
  const marken = el('span', { class: 'anlage-marken' });
  let laeuft = false;
  kasten.addEventListener('change', async () => {
    laeuft = true;
    kasten.disabled = true;
    await schalten(u, kasten.checked ? '/api/hardware/online' : '/api/hardware/offline');
    laeuft = false;
    zeichnen();
  });
  wurzel.replaceChildren(el('label', { class: 'anlage-schalter' }, kasten, ' ', el('span', { class: 'anlage-text' }, t('Anlage'))), marken);

  function zeichnen() {
    const s = u.staat();
    wurzel.hidden = !s;
    if (!s) return;
    if (!laeuft) {
      kasten.checked = !!s.hardwareOnline;
      kasten.disabled = !u.verbunden() || !u.darf('admin');
    }
    kasten.title = s.hardwareOnline ? t('Anlage online') : t('Anlage offline');
    const statuses = s.interfaceStatuses || {};
    marken.replaceChildren(...inReihenfolge(s.project).filter(i => i.enabled).map(i => {
      const st = statuses[i.id] || {};
      return el('span', { class: 'anlage-marke', title: `${programmName(i.name) || i.host}: ${serverText(st.message)}`,
                          dataset: { status: st.status || 'idle', id: i.id } });
    }));
  }
  return { zeichnen };
}

// The modules of a station's bus from its bus state: address, name, type, firmware and state.
// The bus state comes every few seconds: the table and its rows are kept and updated in place,
// so a button is never replaced between the press and the release of a click.
function busZeilen(teil, st, itfId, admin) {
  const b = teil.busTeil || (teil.busTeil = busTeilMachen(teil, itfId, admin));
  teil.stand = st;
  const kinder = [b.kopf, b.lesen, b.ergebnis];
  // A station that went away lists no modules of before.
  if (teil.verbunden === false) {
    const text = t('Nicht verbunden — keine Module.');
    if (b.hinweis.textContent !== text) b.hinweis.textContent = text;
    kinder.push(b.hinweis);
    return kinderSetzen(teil, kinder);
  }
  const mods = st && Array.isArray(st.modules) ? st.modules : null;
  if (st && st.error) {
    const text = serverText(st.error);
    if (b.fehler.textContent !== text) b.fehler.textContent = text;
    kinder.push(b.fehler);
  }
  if (!mods || !mods.length) {
    const text = !mods ? t('Modulbestand noch nicht gelesen.') : t('Keine Module am Dravo-Bus.');
    if (b.hinweis.textContent !== text) b.hinweis.textContent = text;
    kinder.push(b.hinweis);
  } else {
    const liste = mods.filter(m => m && typeof m === 'object');
    const reihen = liste.map(m => {
      const z = b.zeilen.get(m.address) || busZeile(itfId, admin);
      busZeileFuellen(z, m);
      return z;
    });
    b.zeilen = new Map(liste.map((m, i) => [m.address, reihen[i]]));
    const jetzt = [...b.tbody.children];
    if (jetzt.length !== reihen.length || reihen.some((z, i) => jetzt[i] !== z.tr))
      b.tbody.replaceChildren(...reihen.map(z => z.tr));
    kinder.push(b.tabelle);
  }
  if (b.neu && mods) kinder.push(b.neu);
  kinderSetzen(teil, kinder);
}

// The children in this order, touching the part only when they differ.
function kinderSetzen(teil, kinder) {
  const da = [...teil.children];
  if (da.length !== kinder.length || kinder.some((k, i) => da[i] !== k)) teil.replaceChildren(...kinder);
}

// Reads the inventory or the booster values on request; the card then shows what the bus
// answered, a refusal as its text.
function busLesenKnopf(teil, itfId, admin, route, text, aktion) {
  const knopf = el('button', { type: 'button', dataset: { aktion } }, text);
  knopf.addEventListener('click', async () => {
    const b = teil.busTeil;
    knopf.disabled = true;
    b.ergebnis.textContent = '';
    const a = await anfragen(`/api/interfaces/dravobus/${route}`, { methode: 'POST', json: { id: itfId } });
    knopf.disabled = false;
    b.ergebnis.className = a.ok ? 'leise' : 'fehler';
    const st = a.ok && a.daten && a.daten.state;
    b.ergebnis.textContent = !a.ok ? serverText(a.meldung)
      : t('{n} Modul(e) gelesen.', { n: st && Array.isArray(st.modules) ? st.modules.length : 0 });
    if (st) busZeilen(teil, st, itfId, admin);
  });
  return knopf;
}

function busTeilMachen(teil, itfId, admin) {
  const tbody = el('tbody');
  const b = {
    kopf: el('h4', {}, t('Dravo-Bus')),
    lesen: el('div', { class: 'zeile' },
              busLesenKnopf(teil, itfId, admin, 'inventory', t('Modulbestand lesen'), 'bus-lesen'),
              busLesenKnopf(teil, itfId, admin, 'boosters', t('Boosterwerte lesen'), 'booster-lesen')),
    ergebnis: el('p', { dataset: { feld: 'bus-ergebnis' } }),
    fehler: el('p', { class: 'meldung', dataset: { feld: 'bus-fehler' } }),
    hinweis: el('p', { class: 'leise', dataset: { feld: 'bus-hinweis' } }),
    tbody,
    tabelle: el('table', { class: 'bus-module' },
      el('thead', {}, el('tr', {}, ...['Adresse', 'Name', 'Typ', 'Firmware', 'Zustand', 'Werte'].map(k => el('th', {}, t(k))),
                        admin ? el('th', {}) : '')),
      tbody),
    neu: null,
    zeilen: new Map(),
  };
  if (admin) {
    const neu = el('button', { type: 'button', dataset: { aktion: 'neues-modul' } }, t('Neues Modul adressieren'));
    neu.addEventListener('click', () => neuesModulDialog(itfId));
    b.neu = el('div', { class: 'zeile' }, neu);
  }
  return b;
}

// One module's row; its buttons act on the module it shows now.
function busZeile(itfId, admin) {
  const z = { m: null, zellen: [], fw: null };
  const td = () => {
    const c = el('td');
    z.zellen.push(c);
    return c;
  };
  const zellen = [td(), td(), td(), td(), td(), td()];
  zellen[5].className = 'bus-werte';
  if (admin) {
    z.firmware = el('button', { type: 'button', dataset: { aktion: 'bus-firmware' } }, t('Firmware …'));
    z.firmware.addEventListener('click', () => { if (z.m) busFirmwareDialog(itfId, z.m); });
    z.wartung = el('button', { type: 'button', dataset: { aktion: 'bus-wartung' } }, t('Wartung …'));
    z.wartung.addEventListener('click', () => { if (z.m) busModulDialog(itfId, z.m); });
    z.fw = el('td');
  }
  z.tr = el('tr', {}, ...zellen, z.fw || '');
  return z;
}

function busZeileFuellen(z, m) {
  z.m = m;
  if (z.tr.dataset.adresse !== String(m.address)) z.tr.dataset.adresse = String(m.address);
  const zustand = m.bootloader ? t('Bootloader') : m.waitingForAddress ? t('wartet auf Adresse')
    : m.error ? serverText(m.error) : t('bereit');
  const texte = [String(m.address), programmName(m.name), String(m.typeName || m.type), String(m.firmware || ''), zustand,
                 boosterText(m.booster)];
  z.zellen.forEach((c, i) => { if (c.textContent !== texte[i]) c.textContent = texte[i]; });
  if (z.fw) {
    const mitWartung = !m.bootloader && !m.waitingForAddress;
    if (z.mitWartung !== mitWartung) {
      z.mitWartung = mitWartung;
      z.fw.replaceChildren(...(mitWartung ? [z.wartung, ' ', z.firmware] : [' ', z.firmware]));
    }
  }
}

// A booster's outputs and measured values with their units: "A an · B aus · 15,2 V · 1,20 A / 0 mA · 35 °C".
function boosterText(b) {
  if (!b || typeof b !== 'object') return '';
  const ausgang = v => (v === 1 ? t('an') : v === 2 ? t('Kurzschluss') : t('aus'));
  const z = v => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return [`A ${ausgang(b.channelA)}`, `B ${ausgang(b.channelB)}`, spannungText(z(b.voltageV) * 1000),
          `${stromText(Math.round(z(b.currentA) * 1000))} / ${stromText(Math.round(z(b.currentB) * 1000))}`,
          temperaturText(z(b.temperatureC))].join(' · ');
}

// Leaving the dry run, after asking (the top bar's "Sim" and the dry-run card): the real layout
// is loaded, the hardware stays off. Gives the refusal's text, '' when left or not asked.
export async function simVerlassen(u) {
  // What the dry run changed goes with it: the stations and vehicles it added, changed or
  // removed by name (without an answer the dialog asks as before), the rest by kind; with the
  // plan shared, the plan stays.
  const stand = await anfragen('/api/sim/state?verworfen=1');
  const geteilt = stand.ok && stand.daten && stand.daten.planGeteilt === true;
  const weg = (stand.ok && stand.daten && Array.isArray(stand.daten.verworfen)) ? stand.daten.verworfen : null;
  // One sentence per kind: the kind's word alone means other things on other pages.
  const ARTEN = { bahnhof: 'Bahnhof „{name}“ ({wie})', lok: 'Lok „{name}“ ({wie})',
                  wagen: 'Wagen „{name}“ ({wie})', zug: 'Zug „{name}“ ({wie})' };
  const WIE = { neu: 'neu', geaendert: 'geändert', entfernt: 'entfernt' };
  const liste = (weg || []).filter(x => ARTEN[x.art]).map(x => t(ARTEN[x.art], {
    name: x.name || '', wie: t(WIE[x.wie] || String(x.wie || '')) }));
  const text = [t('Die Simulation verlassen? Die echte Anlage wird geladen, die Hardware bleibt aus.')];
  if (weg) text.push(liste.length ? t('Verworfen wird, was nur in der Simulation geändert wurde: {liste}.', { liste: liste.join(', ') })
    : t('In der Simulation wurden keine Bahnhöfe und Fahrzeuge geändert.'));
  text.push(geteilt ? t('Was in der Simulation sonst am Projekt geändert wurde (Bahnhöfe, Fahrplan und seine Ziele, Fahrzeug-Einstellungen), wird verworfen; Änderungen am Gleisplan bleiben.')
    : t('Was in der Simulation am Projekt geändert wurde (Bahnhöfe, Fahrplan und seine Ziele, Fahrzeug-Einstellungen, Gleisplan), wird verworfen.'));
  if (!(await bestaetigen({ titel: t('Simulation'), name: 'sim-verlassen', ja: t('Verlassen'), text: text.join(' ') }))) return '';
  const a = await anfragen('/api/sim/leave', { methode: 'POST' });
  await u.staatNeuLaden(true);
  return a.ok ? '' : a.meldung;
}

// The dry-run card: entering it and leaving it (administrators), its state and the vehicles on
// the virtual layout. A refusal stays on the card as text.
function simKarte(u) {
  const stand = el('p', { dataset: { feld: 'sim-stand' } });
  const fehler = el('p', { class: 'fehler', dataset: { feld: 'sim-fehler' }, hidden: true });
  const fahrzeuge = el('ul', { class: 'sim-fahrzeuge', dataset: { feld: 'sim-fahrzeuge' } });
  const starten = el('button', { type: 'button', dataset: { aktion: 'sim-starten' } }, t('Trockenbetrieb starten'));
  // While the entry runs (seconds), redraws of the page keep the button disabled.
  let laeuft = false;
  starten.addEventListener('click', async () => {
    if (laeuft) return;
    laeuft = true;
    starten.disabled = true;
    const a = await anfragen('/api/sim/enter', { methode: 'POST' });
    fehler.hidden = a.ok;
    fehler.textContent = a.ok ? '' : a.meldung;
    await u.staatNeuLaden(true);
    laeuft = false;
    zeichnen();
  });
  const verlassen = el('button', { type: 'button', dataset: { aktion: 'sim-verlassen' } }, t('Verlassen'));
  verlassen.addEventListener('click', async () => {
    const meldung = await simVerlassen(u);
    fehler.hidden = !meldung;
    fehler.textContent = meldung;
    zeichnen();
  });
  const wurzel = el('div', { class: 'karte breit sim-karte', dataset: { karte: 'sim' } },
                    el('h3', {}, t('Simulation')), stand, fahrzeuge, fehler, starten, verlassen);

  async function fahrzeugeLaden() {
    const a = await anfragen('/api/sim/state');
    const liste = (a.ok && a.daten && a.daten.vehicles) || [];
    fahrzeuge.replaceChildren(...liste.map(v => el('li', {},
      t('{name}: {wo}', { name: v.name || v.train, wo: v.wo || '' }),
      v.steht ? el('span', { class: 'leise' }, ' · ', t('steht: {grund}', { grund: v.steht })) : '')));
  }

  function zeichnen() {
    const sim = (u.staat() || {}).sim || {};
    stand.textContent = sim.active ? t('Die Anlage läuft in der Simulation: {pfad}', { pfad: sim.path || '' })
                                   : t('Die echte Anlage ist offen, keine Simulation.');
    starten.hidden = !!sim.active || !u.darf('admin');
    starten.disabled = laeuft || !u.verbunden();
    verlassen.hidden = !sim.active || !u.darf('admin');
    verlassen.disabled = !u.verbunden();
    if (sim.active) fahrzeugeLaden();
    else fahrzeuge.replaceChildren();
  }
  return { wurzel, zeichnen };
}

export function geraeteSeite(u, wurzel) {
  const sim = simKarte(u);
  const liste = el('div', { class: 'geraete-liste' });
  const fehlende = el('button', { type: 'button', dataset: { aktion: 'fehlende' } }, t('Fehlende verbinden'));
  fehlende.addEventListener('click', () => schalten(u, '/api/hardware/online-missing'));
  const alle = el('button', { type: 'button', dataset: { aktion: 'alle-online' } }, t('Alle online'));
  alle.addEventListener('click', () => schalten(u, '/api/hardware/online'));
  const knoepfe = el('div', { class: 'knopfreihe' }, alle, fehlende);
  const suchTeil = el('div', { class: 'geraete-suche' });
  const suche = geraeteSuche(u, suchTeil, () => u.staatNeuLaden());
  wurzel.replaceChildren(el('h2', {}, t('Schnittstellen & Geräte')), sim.wurzel, knoepfe, liste, suchTeil);
  let zuletzt = {};
  // A card's firmware part outlives redraws of the card: an update and its progress go on.
  const fwTeile = new Map();
  const firmwareFuer = itf => {
    if (!fwTeile.has(itf.id)) fwTeile.set(itf.id, firmwareTeil(itf));
    return fwTeile.get(itf.id);
  };
  // The bus streams the cards listen to; a redraw ends them and the new cards listen again.
  let busAbos = [];
  // A card's module table outlives redraws of the card too, so its rows and buttons stay.
  const busTeile = new Map();
  const messwerte = messwerteTeile(u);
  // While the page is shown, the stations that read their values on demand keep reading them.
  const bedarf = bedarfHalten(u);

  async function zuletztLaden() {
    const a = await anfragen('/api/live');
    if (!a.ok || !a.daten) return;
    zuletzt = a.daten.interfaceStatuses || {};
    for (const z of liste.querySelectorAll('[data-feld="lastSeen"]')) {
      const seit = (zuletzt[z.dataset.id] || {}).lastSeen;
      z.textContent = seit ? t('zuletzt gesehen {zeit}', { zeit: seit }) : '';
    }
  }

  async function verschieben(ids, i, um) {
    const neu = [...ids];
    [neu[i], neu[i + um]] = [neu[i + um], neu[i]];
    await schalten(u, '/api/interfaces/reihenfolge', { ids: neu });
  }

  function karte(itf, st, ids, i, admin) {
    const online = el('input', { type: 'checkbox', checked: !!itf.enabled && st.status !== 'disabled',
                                 disabled: !admin, dataset: { feld: 'online' } });
    online.addEventListener('change', () =>
      schalten(u, online.checked ? '/api/interfaces/online' : '/api/interfaces/offline', { id: itf.id }));
    const adresse = el('input', { type: 'text', value: itf.host || '', dataset: { feld: 'host' } });
    const offline = !st.online && st.status !== 'connecting';
    const adressKnopf = el('button', { type: 'button', dataset: { aktion: 'host' } }, t('Adresse übernehmen'));
    adressKnopf.addEventListener('click', () =>
      schalten(u, '/api/interfaces/host', { id: itf.id, host: adresse.value }));
    const entfernen = el('button', { type: 'button', dataset: { aktion: 'entfernen' } }, t('Entfernen'));
    entfernen.addEventListener('click', async () => {
      const ja = await bestaetigen({ titel: t('Gerät entfernen'), text: t('„{name}“ aus dem Projekt entfernen?', { name: itf.name || itf.id }),
                                     ja: t('Entfernen') });
      if (ja) await schalten(u, '/api/interfaces/remove', { id: itf.id });
    });
    const hoch = el('button', { type: 'button', disabled: i === 0, title: t('nach oben'), dataset: { aktion: 'hoch' } }, '▲');
    hoch.addEventListener('click', () => verschieben(ids, i, -1));
    const runter = el('button', { type: 'button', disabled: i === ids.length - 1, title: t('nach unten'),
                                  dataset: { aktion: 'runter' } }, '▼');
    runter.addEventListener('click', () => verschieben(ids, i, 1));
    const seit = (zuletzt[itf.id] || {}).lastSeen;
    const verbunden = !!itf.enabled && !!st.online;
    let werte = null;
    if (istZentrale(itf.deviceId)) {
      werte = messwerte.teil(itf, verbunden);
      busAbos.push(werte.ende);
    }
    let s88 = null;
    if (itf.deviceId === S88) {
      s88 = s88Teil(u, itf, admin, verbunden);
      busAbos.push(s88.ende);
    }
    let einstellungen = null;
    let bus = null;
    let analog = null;
    if (admin && itf.deviceId === OSTREL) {
      einstellungen = el('button', { type: 'button', dataset: { aktion: 'ostrel-einstellungen' } }, t('Einstellungen …'));
      einstellungen.addEventListener('click', () => ostrelEinstellungen(itf));
    }
    if (itf.deviceId === OSTREL) {
      const schluessel = `${itf.id}|${admin}`;
      bus = busTeile.get(schluessel);
      if (!bus) {
        bus = el('div', { class: 'bus-teil', dataset: { feld: 'bus' } });
        busTeile.set(schluessel, bus);
      }
      bus.verbunden = verbunden;
      busZeilen(bus, bus.stand || null, itf.id, admin);
      const teil = bus;
      busAbos.push(u.bus().abonniere(BUS_STROM, 'state:' + itf.id,
                                     daten => busZeilen(teil, daten && daten.state, itf.id, admin)));
      analog = ostrelAnalogTeil(u, itf, u.darf('operate'));
      busAbos.push(analog.ende);
    }
    return el('div', { class: 'karte breit geraet-karte', dataset: { id: itf.id, status: st.status || 'idle' } },
      el('div', { class: 'geraet-kopf' }, geraetBild(itf.deviceId),
         el('div', {},
            el('h3', {}, programmName(itf.name) || itf.id),
            el('p', { class: 'leise' }, itf.host || '', itf.firmware ? ` · ${itf.firmware}` : '')),
         el('span', { class: 'geraet-status', dataset: { feld: 'status', status: st.status || 'idle' } },
            STATUS_TEXT[st.status] ? t(STATUS_TEXT[st.status]) : serverText(st.status || 'offline')),
         el('label', { class: 'geraet-online' }, online, ' ', t('Online'))),
      el('p', { dataset: { feld: 'message' } }, serverText(st.message)),
      el('p', { class: 'leise', dataset: { feld: 'lastSeen', id: itf.id } }, seit ? t('zuletzt gesehen {zeit}', { zeit: seit }) : ''),
      werte ? werte.wurzel : null,
      // A virtual device of the dry run has no network of its own to read or write.
      dravoFamilie(itf.deviceId) && itf.transport !== 'sim' ? netzwerkTeil(itf, admin) : null,
      itf.deviceId === 9 ? pravikTeil(itf, verbunden) : null,
      s88 ? s88.wurzel : null,
      admin && FIRMWARE_TYPEN.has(itf.deviceId) ? firmwareFuer(itf) : null,
      hatWeichenZaehlung(itf.deviceId) ? weichenZaehlungTeil(itf, admin) : null,
      bus,
      analog ? analog.wurzel : null,
      aktenTeil(itf.id),
      admin ? el('div', { class: 'zeile' },
                 offline ? el('label', { class: 'feld' }, el('span', {}, t('Such-Adresse')), adresse) : null,
                 offline ? adressKnopf : null,
                 einstellungen, hoch, runter, entfernen) : null);
  }

  let gezeichnet = null;
  return {
    zeichnen({ gezeigt = false, etag = '' } = {}) {
      const s = u.staat() || {};
      bedarf.setzen(((s.project && s.project.interfaces) || []).some(i => i && istZentrale(i.deviceId)));
      // Only a new state or new rights redraw: a heartbeat must not wipe a typed address.
      const stand = `${etag}|${u.darf('admin')}|${u.verbunden()}`;
      if (!gezeigt && stand === gezeichnet) return;
      gezeichnet = stand;
      const itfs = inReihenfolge(s.project);
      const ids = itfs.map(i => i.id);
      const statuses = s.interfaceStatuses || {};
      const admin = u.darf('admin');
      for (const ende of busAbos) ende();
      busAbos = [];
      fehlende.disabled = !admin;
      knoepfe.hidden = !admin;
      suche.zeichnen();
      sim.zeichnen();
      liste.replaceChildren(...(itfs.length
        ? itfs.map((itf, i) => karte(itf, statuses[itf.id] || {}, ids, i, admin))
        : [el('p', { class: 'leise' }, t('Keine Geräte eingerichtet.'))]));
      if (gezeigt || itfs.length) zuletztLaden();
    },
    verbergen() {
      bedarf.setzen(false);
      liveSchliessen();
    },
  };
}
