// The switching controller's part of its interface card: "Bus-Übersicht" (per bus the live
// and the stored modules side by side; scan, forced rescan, each live module assigned a stored
// one or marked new, stored modules without a place marked removed, apply) and "Knoten" (one
// tile per node with its aspect picture and name, the output occupation of the modules, the
// lock sentence of a locked tile; a click switches the node to its next aspect, through the
// server's lock gate with its confirmation for forcing).
//
// A card is drawn anew with every state; the part of each interface is made once and moved
// into the new card, so an open overview keeps its assignments.

import { anfragen } from './api.js';
import { dialog, el, mitteilen } from './dialog.js';
import { einstellungenTeil, katalogLeser, knotenBearbeitung, liveVerbunden, modulErster, modulTeil, uhrTeil } from './pravik-bearbeiten.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Bus-Übersicht': 'Bus overview',
  'Knoten': 'Node',
  'Scannen': 'Scan',
  'Neu einlesen erzwingen': 'Force rescan',
  'Anwenden': 'Apply',
  'Bus {nr}': 'Bus {nr}',
  'schnell': 'fast',
  'langsam': 'slow',
  'abgeglichen': 'in sync',
  'abweichend': 'differs',
  'Vorhanden': 'Present',
  'Gespeichert': 'Stored',
  'zugeordnet': 'assigned',
  '— neu —': '— new —',
  'neu': 'new',
  'entfernt': 'removed',
  'Keine Module.': 'No modules.',
  'Neu lesen': 'Read again',
  'Keine Knoten.': 'No nodes.',
  'Adr {adr} · Ausgang {ausgang}': 'Addr {adr} · output {ausgang}',
  'Knoten {adr}': 'Node {adr}',
  'Zustand {n}': 'State {n}',
  'Ausgangsbelegung': 'Output occupation',
  'Bus {bus} · Modul {modul}': 'Bus {bus} · module {modul}',
  'Gesperrt — trotzdem schalten?': 'Locked — switch anyway?',
  'Erzwingen': 'Force',
  'Nicht schaltbar': 'Cannot switch',
  'Anwenden nicht möglich': 'Cannot apply',
  'wird geladen …': 'loading …',
});

export const FRAGEZEICHEN = '/assets/pravik/Fragezeichen.svg';

// The pictures by command type, one per aspect (aspect 0 first), paths under /assets/pravik/.
// Read once before the pages are built, so a tile has its picture when it first shows.
const BILDER = await fetch('/assets/pravik/bilder.json')
  .then(r => (r.ok ? r.json() : {}))
  .then(j => (j && j.kommandos) || {})
  .catch(() => ({}));

export function aspektBild(kommando, zustand) {
  const pfad = (BILDER[kommando] || [])[zustand];
  return pfad ? `/assets/pravik/${pfad}` : FRAGEZEICHEN;
}

// The picture of an aspect; one that fails to load shows the question mark.
export function aspektImg(kommando, zustand, attrs = {}) {
  const img = el('img', { src: aspektBild(kommando, zustand), alt: '', width: 48, height: 32, draggable: false, ...attrs });
  img.addEventListener('error', () => {
    if (!img.src.endsWith(FRAGEZEICHEN)) img.src = FRAGEZEICHEN;
  });
  return img;
}

// The aspect names of the track geometry's table, the one the server reads too.
let aspektNamen;
function aspektTabelle() {
  aspektNamen ||= fetch('/daten/pravikaspekte.json', { cache: 'no-store' })
    .then(r => (r.ok ? r.json() : {}))
    .then(j => (j && j.kommandos) || {})
    .catch(() => ({}));
  return aspektNamen;
}

const teile = new Map();

// The part for the interface `itf` (device type 9), made on first use; `online` as its card shows it.
export function pravikTeil(itf, online = true) {
  liveVerbunden(itf.id, online);
  let teil = teile.get(itf.id);
  if (!teil) {
    teil = el('div', { class: 'pv-teil', dataset: { id: itf.id } },
              busUebersicht(itf.id), knotenTeil(itf.id), modulTeil(itf.id), einstellungenTeil(itf.id),
              uhrTeil(itf.id));
    teile.set(itf.id, teil);
  }
  return teil;
}

const q = id => `id=${encodeURIComponent(id)}`;

export function abschnitt(titel, name, laden) {
  const inhalt = el('div', { class: 'pv-inhalt' });
  const d = el('details', { class: 'pv-abschnitt', dataset: { abschnitt: name } },
               el('summary', {}, t(titel)), inhalt);
  d.addEventListener('toggle', () => { if (d.open) laden(); });
  return { d, inhalt };
}

function modulText(m) {
  const eigen = m.name && m.name !== m.kind ? ` · ${m.name}` : '';
  return `${m.address}: ${m.kind}${eigen}`;
}

// Live index → stored index or -1 (new): at its own place when the kinds agree, else the first
// free stored module of that kind.
function vorschlag(bus) {
  const stored = bus.stored || [];
  const frei = new Set(stored.map((_, i) => i));
  const zuordnung = (bus.live || []).map((m, i) => {
    if (stored[i] && stored[i].kind === m.kind && frei.has(i)) {
      frei.delete(i);
      return i;
    }
    return -1;
  });
  zuordnung.forEach((z, i) => {
    if (z >= 0) return;
    const j = stored.findIndex((s, k) => frei.has(k) && s.kind === bus.live[i].kind);
    if (j >= 0) {
      frei.delete(j);
      zuordnung[i] = j;
    }
  });
  return zuordnung;
}

function busUebersicht(id) {
  const { d, inhalt } = abschnitt('Bus-Übersicht', 'bus', () => laden('GET', `/api/pravik/boards?${q(id)}`));
  const meldung = el('p', { class: 'leise', dataset: { feld: 'pv-bus-meldung' } });
  const busse = el('div', { class: 'pv-busse' });
  const scan = el('button', { type: 'button', dataset: { aktion: 'pv-scan' } }, t('Scannen'));
  scan.addEventListener('click', () => laden('POST', `/api/pravik/scan?${q(id)}`));
  const zwingen = el('button', { type: 'button', dataset: { aktion: 'pv-rescan' } }, t('Neu einlesen erzwingen'));
  zwingen.addEventListener('click', () => laden('POST', `/api/pravik/scan?${q(id)}&force=1`));
  inhalt.append(el('div', { class: 'knopfreihe' }, scan, zwingen), meldung, busse);

  async function laden(methode, pfad) {
    meldung.textContent = t('wird geladen …');
    const a = await anfragen(pfad, { methode });
    meldung.textContent = a.ok ? '' : serverText(a.meldung);
    if (a.ok) zeichnen(a.daten.buses || []);
  }

  function zeichnen(liste) {
    busse.replaceChildren(...liste.map(busKarte));
  }

  function busKarte(bus) {
    const live = bus.live || [];
    const stored = bus.stored || [];
    const zuordnung = vorschlag(bus);
    const zeilenLive = el('tbody');
    const zeilenStored = el('tbody');

    function markieren() {
      const belegt = new Map();
      zuordnung.forEach((z, i) => { if (z >= 0) belegt.set(z, i); });
      zeilenLive.replaceChildren(...live.map((m, i) => {
        const wahl = el('select', { dataset: { feld: 'zuordnung' } },
                        el('option', { value: '-1' }, t('— neu —')),
                        ...stored.map((s, j) => el('option', { value: String(j) }, modulText(s))));
        wahl.value = String(zuordnung[i]);
        wahl.addEventListener('change', () => {
          const j = Number(wahl.value);
          // One stored module has one place: another live module holding it becomes new.
          zuordnung.forEach((z, k) => { if (z === j && k !== i) zuordnung[k] = -1; });
          zuordnung[i] = j;
          markieren();
        });
        const neu = zuordnung[i] < 0;
        return el('tr', { dataset: { index: String(i), mark: neu ? 'neu' : '' } },
                  el('td', { dataset: { feld: 'modul' } }, modulText(m)),
                  el('td', {}, wahl),
                  el('td', { class: 'pv-mark' }, neu ? t('neu') : ''));
      }));
      zeilenStored.replaceChildren(...stored.map((s, j) => {
        const weg = !belegt.has(j);
        return el('tr', { dataset: { index: String(j), mark: weg ? 'entfernt' : '' } },
                  el('td', { dataset: { feld: 'modul' } }, modulText(s)),
                  el('td', { class: 'pv-mark' }, weg ? t('entfernt') : ''));
      }));
    }
    markieren();

    const anwenden = el('button', { type: 'button', class: 'haupt', dataset: { aktion: 'pv-anwenden' } }, t('Anwenden'));
    anwenden.addEventListener('click', async () => {
      const mapped = [];
      const added = [];
      zuordnung.forEach((z, i) => (z >= 0 ? mapped.push([z, i]) : added.push(i)));
      const belegt = new Set(zuordnung.filter(z => z >= 0));
      const removed = stored.map((_, j) => j).filter(j => !belegt.has(j));
      anwenden.disabled = true;
      const a = await anfragen('/api/pravik/bus/apply', { methode: 'POST', json: { id, bus: bus.bus, mapped, added, removed } });
      anwenden.disabled = false;
      if (!a.ok) {
        await mitteilen({ titel: t('Anwenden nicht möglich'), text: serverText(a.meldung) });
        return;
      }
      zeichnen(a.daten.buses || []);
    });

    const tabelle = (titel, zeilen) => el('div', {}, el('h5', {}, t(titel)), el('table', { class: 'pv-module' }, zeilen));
    return el('div', { class: 'pv-bus', dataset: { bus: String(bus.bus), synced: String(!!bus.synced) } },
      el('h4', {}, t('Bus {nr}', { nr: bus.bus }), ' · ', t(bus.fast ? 'schnell' : 'langsam'), ' · ',
         t(bus.synced ? 'abgeglichen' : 'abweichend')),
      live.length || stored.length
        ? el('div', { class: 'pv-seiten' },
             el('div', { dataset: { seite: 'live' } }, tabelle('Vorhanden', zeilenLive)),
             el('div', { dataset: { seite: 'stored' } }, tabelle('Gespeichert', zeilenStored)))
        : el('p', { class: 'leise' }, t('Keine Module.')),
      live.length || stored.length ? el('div', { class: 'knopfreihe' }, anwenden) : null);
  }

  return d;
}

function knotenTeil(id) {
  const { d, inhalt } = abschnitt('Knoten', 'knoten', () => laden(false));
  const meldung = el('p', { class: 'leise', dataset: { feld: 'pv-knoten-meldung' } });
  const fehler = el('p', { class: 'seiten-meldung', role: 'alert', dataset: { feld: 'pv-edit-meldung' }, hidden: true });
  const kacheln = el('div', { class: 'pv-kacheln' });
  const belegung = el('div', { class: 'pv-belegung' });
  const neu = el('button', { type: 'button', dataset: { aktion: 'pv-neu-lesen' } }, t('Neu lesen'));
  neu.addEventListener('click', () => laden(true));
  const bearbeiten = el('input', { type: 'checkbox', dataset: { feld: 'pv-bearbeiten' } });
  const edit = knotenBearbeitung(id, { neuLaden: () => laden(false), zeile: fehler, katalog: katalogLeser(id) });
  bearbeiten.addEventListener('change', async () => {
    await edit.zeigenAn(bearbeiten.checked);
    await laden(false);
  });
  inhalt.append(el('div', { class: 'knopfreihe' }, neu, el('label', {}, bearbeiten, ' ', t('Bearbeiten'))),
                meldung, edit.wurzel, fehler, kacheln, belegung);
  // The first output of each module, from the bus overview; without it the module's address.
  let basen = new Map();

  async function laden(frisch) {
    meldung.textContent = t('wird geladen …');
    const [a, namen, boards] = await Promise.all([
      anfragen(`/api/pravik/nodeconfig?${q(id)}${frisch ? '&fresh=1' : ''}`), aspektTabelle(),
      anfragen(`/api/pravik/boards?${q(id)}`)]);
    meldung.textContent = a.ok ? '' : serverText(a.meldung);
    if (!a.ok) return;
    basen = new Map();
    for (const bus of (boards.ok && boards.daten.buses) || [])
      for (const m of bus.live || []) basen.set(`${bus.bus}:${m.address}`, modulErster(bus.bus, m));
    const knoten = (a.daten.nodes || []).filter(k => k.command);
    kacheln.replaceChildren(...(knoten.length ? knoten.map(k => kachel(k, namen)) : [el('p', { class: 'leise' }, t('Keine Knoten.'))]));
    belegungZeichnen(a.daten.belegung || {});
  }

  function kachel(k, namen) {
    const name = k.freeName || k.name || t('Knoten {adr}', { adr: k.address + 1 });
    const aspekt = ((namen[String(k.command)] || [])[k.state] || '').trim();
    const b = el('button', { type: 'button', class: 'pv-kachel', dataset: { adresse: String(k.address), zustand: String(k.state), art: k.sperreArt || '' } },
      aspektImg(k.command, k.state),
      el('strong', { dataset: { feld: 'name' } }, name),
      el('span', { dataset: { feld: 'aspekt' } }, aspekt ? `${t('Zustand {n}', { n: k.state })} · ${aspekt}` : t('Zustand {n}', { n: k.state })),
      el('span', { class: 'leise' }, t('Adr {adr} · Ausgang {ausgang}', { adr: k.address + 1, ausgang: k.output })),
      k.sperre ? el('span', { class: 'pv-sperre', dataset: { feld: 'sperre' } }, serverText(k.sperre)) : null);
    if (bearbeiten.checked) {
      edit.kachel(b, k);
      b.addEventListener('click', () => edit.oeffnen(k));
    } else {
      b.addEventListener('click', () => schalten(k));
    }
    return b;
  }

  async function schalten(k) {
    const n = k.aspects > 0 ? k.aspects : 2;
    const pfad = `/api/pravik/switch?${q(id)}&addr=${k.address}&state=${(k.state + 1) % n}`;
    let a = await anfragen(pfad, { methode: 'POST' });
    if (!a.ok && a.status === 409 && a.daten && a.daten.erzwingbar === true) {
      const saetze = a.daten.saetze || [];
      const frage = dialog({
        titel: t('Gesperrt — trotzdem schalten?'), name: 'pv-erzwingen',
        inhalt: saetze.map(s => el('p', { class: 'dialog-text' }, serverText(s))),
        knoepfe: [{ text: t('Abbrechen'), wert: false }, { text: t('Erzwingen'), wert: true, haupt: true }],
      });
      if ((await frage.ergebnis) !== true) return;
      a = await anfragen(`${pfad}&erzwingen=1&grund=${encodeURIComponent(saetze.join('\n'))}`, { methode: 'POST' });
    }
    if (!a.ok) await mitteilen({ titel: t('Nicht schaltbar'), text: serverText(a.meldung) });
    await laden(false);
  }

  function belegungZeichnen(tabelle) {
    const module = Object.keys(tabelle).sort((x, y) => {
      const [a1, a2] = x.split(':').map(Number);
      const [b1, b2] = y.split(':').map(Number);
      return a1 - b1 || a2 - b2;
    });
    belegung.replaceChildren(...(module.length ? [el('h5', {}, t('Ausgangsbelegung'))] : []), ...module.map(schluessel => {
      const [bus, modul] = schluessel.split(':');
      const basis = basen.get(schluessel) ?? (Number(bus) === 2 ? 100 : 0) + 8 * (Number(modul) - 1);
      return el('div', { class: 'pv-modul-belegung', dataset: { modul: schluessel } },
        el('span', {}, t('Bus {bus} · Modul {modul}', { bus, modul })),
        ...(tabelle[schluessel] || []).map((e, i) => {
          const zelle = el('span', { class: 'pv-ausgang', dataset: { frei: String(!e) } }, e ? String(e.adresse + 1) : '·');
          if (bearbeiten.checked) edit.ziel(zelle, basis + i);
          return zelle;
        }));
    }));
  }

  return d;
}
