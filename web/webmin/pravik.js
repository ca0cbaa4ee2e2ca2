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
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Bus-Übersicht': 'Bus overview',
  'Knoten': 'Nodes',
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

// Pictures of the turnout command types, by aspect; every other aspect shows the question mark.
const WEICHEN_BILDER = {
  1: ['rechts-gerade', 'rechts-abzweig'],
  2: ['links-gerade', 'links-abzweig'],
  3: ['dreiweg-gerade', 'dreiweg-links', 'dreiweg-rechts'],
  4: ['kreuzung-gerade-1', 'kreuzung-gerade-2', 'kreuzung-bogen'],
  5: ['dkw-bogen-2', 'dkw-gerade-2', 'dkw-bogen-1', 'dkw-gerade-1'],
  6: ['ekw-gerade', 'ekw-bogen'],
};

export function aspektBild(kommando, zustand) {
  const name = (WEICHEN_BILDER[kommando] || [])[zustand];
  return name ? `/assets/pravik/Weichen/${name}.svg` : '/assets/pravik/Fragezeichen.svg';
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

// The part for the interface `itf` (device type 9), made on first use.
export function pravikTeil(itf) {
  let teil = teile.get(itf.id);
  if (!teil) {
    teil = el('div', { class: 'pv-teil', dataset: { id: itf.id } },
              busUebersicht(itf.id), knotenTeil(itf.id));
    teile.set(itf.id, teil);
  }
  return teil;
}

const q = id => `id=${encodeURIComponent(id)}`;

function abschnitt(titel, name, laden) {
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
  const kacheln = el('div', { class: 'pv-kacheln' });
  const belegung = el('div', { class: 'pv-belegung' });
  const neu = el('button', { type: 'button', dataset: { aktion: 'pv-neu-lesen' } }, t('Neu lesen'));
  neu.addEventListener('click', () => laden(true));
  inhalt.append(el('div', { class: 'knopfreihe' }, neu), meldung, kacheln, belegung);

  async function laden(frisch) {
    meldung.textContent = t('wird geladen …');
    const [a, namen] = await Promise.all([
      anfragen(`/api/pravik/nodeconfig?${q(id)}${frisch ? '&fresh=1' : ''}`), aspektTabelle()]);
    meldung.textContent = a.ok ? '' : serverText(a.meldung);
    if (!a.ok) return;
    const knoten = (a.daten.nodes || []).filter(k => k.command);
    kacheln.replaceChildren(...(knoten.length ? knoten.map(k => kachel(k, namen)) : [el('p', { class: 'leise' }, t('Keine Knoten.'))]));
    belegungZeichnen(a.daten.belegung || {});
  }

  function kachel(k, namen) {
    const name = k.freeName || k.name || t('Knoten {adr}', { adr: k.address });
    const aspekt = ((namen[String(k.command)] || [])[k.state] || '').trim();
    const b = el('button', { type: 'button', class: 'pv-kachel', dataset: { adresse: String(k.address), zustand: String(k.state), art: k.sperreArt || '' } },
      el('img', { src: aspektBild(k.command, k.state), alt: '', width: 48, height: 32 }),
      el('strong', { dataset: { feld: 'name' } }, name),
      el('span', { dataset: { feld: 'aspekt' } }, aspekt ? `${t('Zustand {n}', { n: k.state })} · ${aspekt}` : t('Zustand {n}', { n: k.state })),
      el('span', { class: 'leise' }, t('Adr {adr} · Ausgang {ausgang}', { adr: k.address, ausgang: k.output })),
      k.sperre ? el('span', { class: 'pv-sperre', dataset: { feld: 'sperre' } }, serverText(k.sperre)) : null);
    b.addEventListener('click', () => schalten(k));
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
      return el('div', { class: 'pv-modul-belegung', dataset: { modul: schluessel } },
        el('span', {}, t('Bus {bus} · Modul {modul}', { bus, modul })),
        ...(tabelle[schluessel] || []).map(e => el('span', { class: 'pv-ausgang', dataset: { frei: String(!e) } },
                                                   e ? String(e.adresse) : '·')));
    }));
  }

  return d;
}
