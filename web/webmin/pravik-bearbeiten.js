// Editing the switching controller from its interface card: the node editor (type picker with
// the aspect pictures, delay, address, name; moving by drag or by the output field; deleting;
// placing a type on a free range), the module view (clearing, importing a module configuration
// file, the module's name, the dimming of each output, its outputs live while open; the LED view
// for an LED module with its four channels, effects, start value and three day curves), the
// settings card with the global LED setting, and the device's clock.
//
// The device answers every change; a refusal is shown as the server wrote it.

import { anfragen } from './api.js';
import { bestaetigen, dialog, el, feld } from './dialog.js';
import { abschnitt, aspektImg } from './pravik.js';
import { t, woerterbuchErgaenzen } from './sprache.js';
import { strombus } from './strombus.js';

woerterbuchErgaenzen({
  'Bearbeiten': 'Edit',
  'Kommando-Typen': 'Command types',
  'Typ auf einen freien Ausgang ziehen oder hier platzieren:': 'Drag a type onto a free output or place it here:',
  'Typ': 'Type',
  'Ausgang': 'Output',
  'Platzieren': 'Place',
  'Knoten bearbeiten': 'Edit node',
  'Verzögerung (×20 ms, 0 = global)': 'Delay (×20 ms, 0 = global)',
  'Adresse': 'Address',
  'Name': 'Name',
  'Speichern': 'Save',
  'Löschen': 'Delete',
  'Abbrechen': 'Cancel',
  'Knoten löschen': 'Delete node',
  'Knoten {adr} löschen?': 'Delete node {adr}?',
  'Typ {nr}': 'Type {nr}',
  'Module': 'Modules',
  'Bus {bus} · Modul {modul}: {art}': 'Bus {bus} · module {modul}: {art}',
  'Ausgänge {von}–{bis}': 'Outputs {von}–{bis}',
  'Modulname': 'Module name',
  'Name setzen': 'Set name',
  'Leeren': 'Clear',
  'Modul leeren': 'Clear module',
  'Alle Kommandos auf den Ausgängen {von}–{bis} entfernen?': 'Remove every command on the outputs {von}–{bis}?',
  'Modul-Konfiguration laden …': 'Load module configuration …',
  '{n} Kommando(s) entfernt.': '{n} command(s) removed.',
  '{placed} von {total} Kommando(s) geladen.': '{placed} of {total} command(s) loaded.',
  'Die Datei ist keine Modul-Konfiguration.': 'The file is not a module configuration.',
  'Dimmung je Ausgang (0–64)': 'Dimming per output (0–64)',
  'Dimmung setzen': 'Set dimming',
  'gespeichert': 'saved',
  'LED-Modul': 'LED module',
  'Adr {adr} · Firmware {fw} · Zustand {z}': 'Addr {adr} · firmware {fw} · state {z}',
  'Rot': 'Red',
  'Grün': 'Green',
  'Blau': 'Blue',
  'Weiß': 'White',
  'Effekte': 'Effects',
  'Blitz-Dauer': 'Flash duration',
  'Blitz-Intervall': 'Flash interval',
  'Blitz-Wahrscheinlichkeit': 'Flash probability',
  'Wolken-Dauer': 'Cloud duration',
  'Wolken-Intervall': 'Cloud interval',
  'Feuer-Dauer': 'Fire duration',
  'Feuer-Intervall': 'Fire interval',
  'Effekte speichern': 'Save effects',
  'Startwert': 'Start value',
  'Zeit': 'Time',
  'Startwert speichern': 'Save start value',
  'Tageskurven': 'Day curves',
  'Kurve {nr}': 'Curve {nr}',
  'Punkt hinzufügen': 'Add point',
  'Kurve speichern': 'Save curve',
  'entfernen': 'remove',
  'Einstellungen': 'Settings',
  'Bus 1': 'Bus 1',
  'Bus 2': 'Bus 2',
  'Modus {n}': 'Mode {n}',
  'Weichen-Limit': 'Turnout limit',
  'Einschalten': 'Switch-on',
  'Globale Verzögerung (×20 ms)': 'Global delay (×20 ms)',
  'Globale Dimmung (0–64)': 'Global dimming (0–64)',
  'Bus-Prüfung beim Start abschalten': 'Switch off the bus check at start',
  'Geräte-Uhr': 'Device clock',
  '{zeit} · Tempo {tempo}': '{zeit} · speed {tempo}',
  '{zeit} · angehalten': '{zeit} · stopped',
  'Tempo': 'Speed',
  'Zeit stellen': 'Set time',
  'Tempo setzen': 'Set speed',
  'Anhalten': 'Stop',
  'Weiterlaufen': 'Run on',
  'Neu lesen': 'Read again',
  'Live-Ausgänge': 'Live outputs',
  'Nicht verbunden — keine Live-Werte.': 'Not connected — no live values.',
  'Ausgang {nr}: {pegel} %': 'Output {nr}: {pegel} %',
  'unbekannt': 'unknown',
  'LED global': 'LED global',
  'Alle LED-Module des Geräts auf einmal.': 'All LED modules of the device at once.',
  'Tageskurve': 'Day curve',
  'Feste Werte (0–1023)': 'Fixed levels (0–1023)',
  'Aus': 'Off',
  'Auf alle LED-Module anwenden': 'Apply to all LED modules',
  '{n} LED-Modul(e) gestellt.': '{n} LED module(s) set.',
  'keine LED-Steuerung': 'no LED control',
  'Gerät liefert keine Live-Pegel': 'The device delivers no live levels',
  'ungültiger Bereich': 'invalid range',
});

const q = id => `id=${encodeURIComponent(id)}`;
const post = (pfad, json) => anfragen(pfad, { methode: 'POST', json });

// A refusal as the server wrote it, or nothing; for a line of the page.
function zeigen(zeile, a, erfolg = '') {
  zeile.textContent = a.ok ? erfolg : a.meldung;
  zeile.dataset.fehler = a.ok ? 'nein' : 'ja';
  zeile.hidden = !zeile.textContent;
}

function meldungsZeile(name) {
  return el('p', { class: 'seiten-meldung', role: 'status', dataset: { feld: name }, hidden: true });
}

function zahlFeld(name, wert, min, max) {
  return el('input', { type: 'number', min, max, step: 1, value: String(wert ?? 0), dataset: { feld: name } });
}

const zahl = e => Number(e.value) || 0;

// First output of a module on its bus: bus 2 begins at 100, each place holds 8 outputs.
export function modulErster(bus, m) {
  const pos = Number((m.options || {}).position ?? m.address - 1) || 0;
  return (bus === 2 ? 100 : 0) + 8 * pos;
}

export function modulSpanne(m) {
  return Number((m.options || {}).span) || Number(m.channels) || 8;
}

// "HH:MM" ↔ the device's time of day in units of 2 seconds.
export function zeitText(einheiten) {
  const s = Math.max(0, Math.round(einheiten * 2));
  const h = Math.floor(s / 3600) % 24;
  const m = Math.floor(s / 60) % 60;
  return `${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}`;
}

export function zeitEinheiten(text) {
  const m = /^(\d{1,2}):(\d{2})/.exec(text || '');
  return m ? (Number(m[1]) * 3600 + Number(m[2]) * 60) / 2 : 0;
}

// --- node editor ---

// The catalogue of the device's command types, read once per card.
export function katalogLeser(id) {
  let laufend = null;
  return () => {
    laufend ||= anfragen(`/api/pravik/commands?${q(id)}`).then(a => {
      if (!a.ok) laufend = null;
      return a.ok ? (a.daten.commands || []) : [];
    });
    return laufend;
  };
}

function typName(typ) {
  return typ.name || t('Typ {nr}', { nr: typ.nr });
}

// The type picker: one button per command type with the picture of its first aspect.
function typWahl(katalog, gewaehlt) {
  let wert = gewaehlt;
  const knoepfe = katalog.map(typ => {
    const b = el('button', { type: 'button', class: 'pv-typ', dataset: { typ: String(typ.nr) } },
                 aspektImg(typ.nr, 0, { width: 32, height: 22 }), el('span', {}, typName(typ)));
    b.addEventListener('click', () => waehlen(typ.nr));
    return b;
  });
  const wurzel = el('div', { class: 'pv-typwahl', role: 'listbox', dataset: { feld: 'typ' } }, knoepfe);
  function waehlen(nr) {
    wert = nr;
    for (const b of knoepfe) b.setAttribute('aria-selected', String(Number(b.dataset.typ) === nr));
  }
  waehlen(gewaehlt);
  return { wurzel, wert: () => wert };
}

// The editing part of the node section. neuLaden draws the tiles again; zeile shows refusals.
export function knotenBearbeitung(id, { neuLaden, zeile, katalog }) {
  const ausgang = zahlFeld('pv-platz-ausgang', 0, 0, 65535);
  const typ = el('select', { dataset: { feld: 'pv-platz-typ' } });
  const platz = el('button', { type: 'button', dataset: { aktion: 'pv-platzieren' } }, t('Platzieren'));
  platz.addEventListener('click', () => platzieren(zahl(ausgang), Number(typ.value)));
  const palette = el('div', { class: 'pv-palette' });
  const wurzel = el('div', { class: 'pv-bearbeitung', hidden: true },
    el('h5', {}, t('Kommando-Typen')), palette,
    el('p', { class: 'leise' }, t('Typ auf einen freien Ausgang ziehen oder hier platzieren:')),
    el('div', { class: 'zeile' }, feld(t('Typ'), typ), feld(t('Ausgang'), ausgang), platz));

  async function zeigenAn(an) {
    wurzel.hidden = !an;
    if (!an) return;
    const liste = await katalog();
    typ.replaceChildren(...liste.map(k => el('option', { value: String(k.nr) }, typName(k))));
    palette.replaceChildren(...liste.map(k => {
      const b = el('span', { class: 'pv-typ', dataset: { typ: String(k.nr) } },
                   aspektImg(k.nr, 0, { width: 32, height: 22 }), el('span', {}, typName(k)));
      ziehbar(b, nr => platzieren(nr, k.nr));
      return b;
    }));
  }

  async function fertig(a, erfolg) {
    zeigen(zeile, a);
    if (a.ok || erfolg) await neuLaden();
  }

  async function platzieren(out, handler) {
    const a = await anfragen(`/api/pravik/node/place?${q(id)}&out=${out}&handler=${handler}`, { methode: 'POST' });
    await fertig(a);
  }

  async function verschieben(addr, newOut) {
    await fertig(await post('/api/pravik/node/move', { id, addr, newOut }));
  }

  // Dragging by pointer: a type or a node taken up and let go over an output of this device's
  // occupation table places the type or moves the node there. A drag swallows its click.
  function ziehbar(quelle, aktion) {
    quelle.classList.add('pv-ziehbar');
    quelle.addEventListener('pointerdown', ev => {
      if (ev.button !== 0) return;
      const x0 = ev.clientX;
      const y0 = ev.clientY;
      let zieht = false;
      const unter = e => {
        const z = document.elementFromPoint(e.clientX, e.clientY);
        const zelle = z && z.closest('.pv-ausgang[data-ausgang]');
        return zelle && zelle.dataset.geraet === id ? zelle : null;
      };
      let markiert = null;
      const bewegen = e => {
        if (!zieht && Math.hypot(e.clientX - x0, e.clientY - y0) < 5) return;
        zieht = true;
        const zelle = unter(e);
        if (markiert !== zelle) {
          markiert?.removeAttribute('data-ziel');
          zelle?.setAttribute('data-ziel', '');
          markiert = zelle;
        }
      };
      const loslassen = e => {
        window.removeEventListener('pointermove', bewegen);
        window.removeEventListener('pointerup', loslassen);
        window.removeEventListener('pointercancel', loslassen);
        markiert?.removeAttribute('data-ziel');
        if (!zieht || e.type === 'pointercancel') return;
        quelle.addEventListener('click', c => { c.stopImmediatePropagation(); c.preventDefault(); }, { capture: true, once: true });
        const zelle = unter(e);
        if (zelle) aktion(Number(zelle.dataset.ausgang));
      };
      window.addEventListener('pointermove', bewegen);
      window.addEventListener('pointerup', loslassen);
      window.addEventListener('pointercancel', loslassen);
    });
  }

  // A tile in editing: dragged onto an output it moves its node there.
  function kachel(b, k) {
    ziehbar(b, nr => verschieben(k.address, nr));
  }

  // An output of the occupation table as a target of a drag.
  function ziel(zelle, nr) {
    zelle.dataset.ausgang = String(nr);
    zelle.dataset.geraet = id;
  }

  async function oeffnen(k) {
    const liste = await katalog();
    const wahl = typWahl(liste.some(x => x.nr === k.command) ? liste : [...liste, { nr: k.command, name: k.name }], k.command);
    const verz = zahlFeld('delayRaw', k.delayRaw, 0, 255);
    const adresse = zahlFeld('adresse', k.address + 1, 1, 256);
    const name = el('input', { type: 'text', value: k.freeName || '', maxlength: 32, dataset: { feld: 'name' } });
    const aus = zahlFeld('ausgang', k.output, 0, 65535);
    let geschrieben = false;
    const d = dialog({
      titel: t('Knoten bearbeiten'), name: 'pv-knoten',
      inhalt: [feld(t('Typ'), wahl.wurzel), el('div', { class: 'zeile' }, feld(t('Verzögerung (×20 ms, 0 = global)'), verz),
               feld(t('Adresse'), adresse), feld(t('Ausgang'), aus)), feld(t('Name'), name)],
      knoepfe: [
        { text: t('Abbrechen'), wert: false },
        { text: t('Löschen'), wert: true, aktion: async () => {
          const ja = await bestaetigen({ titel: t('Knoten löschen'), text: t('Knoten {adr} löschen?', { adr: k.address + 1 }),
                                         ja: t('Löschen'), name: 'pv-loeschen' });
          if (!ja) return false;
          const a = await post('/api/pravik/node/delete', { id, addr: k.address });
          if (!a.ok) d.meldung(a.meldung);
          geschrieben = true;
          return a.ok;
        } },
        { text: t('Speichern'), wert: true, haupt: true, aktion: async () => {
          let addr = k.address;
          const neu = { handler: wahl.wert(), delayRaw: zahl(verz), newAddr: zahl(adresse) - 1, name: name.value };
          if (neu.handler !== k.command || neu.delayRaw !== k.delayRaw || neu.newAddr !== k.address ||
              neu.name.trim() !== (k.freeName || '')) {
            const a = await post('/api/pravik/node/update', { id, addr, ...neu });
            if (!a.ok) {
              d.meldung(a.meldung);
              return false;
            }
            geschrieben = true;
            addr = a.daten.address;
            // A retry after a failed move starts from what the device now holds.
            k = { ...k, address: addr, command: neu.handler, delayRaw: neu.delayRaw, freeName: neu.name.trim() };
          }
          if (zahl(aus) !== k.output) {
            const a = await post('/api/pravik/node/move', { id, addr, newOut: zahl(aus) });
            if (!a.ok) {
              d.meldung(a.meldung);
              return false;
            }
            geschrieben = true;
          }
          return true;
        } },
      ],
    });
    await d.ergebnis;
    if (geschrieben) await neuLaden();
  }

  return { wurzel, zeigenAn, kachel, ziel, oeffnen };
}

// --- module view ---

export function modulTeil(id) {
  const { d, inhalt } = abschnitt('Module', 'module', laden);
  const zeile = meldungsZeile('pv-modul-meldung');
  const liste = el('div', { class: 'pv-modulliste' });
  inhalt.append(zeile, liste);

  async function laden() {
    const [boards, dimm] = await Promise.all([anfragen(`/api/pravik/boards?${q(id)}`), anfragen(`/api/pravik/dimm?${q(id)}`)]);
    zeigen(zeile, boards.ok ? dimm : boards);
    if (!boards.ok) return;
    const werte = (dimm.ok && dimm.daten.values) || [];
    const karten = [];
    for (const bus of boards.daten.buses || [])
      for (const m of bus.live || []) karten.push(modulKarte(bus.bus, m, werte));
    liveSchliessen(liste);
    liste.replaceChildren(...karten);
  }

  function modulKarte(bus, m, werte) {
    const first = modulErster(bus, m);
    const span = modulSpanne(m);
    const pos = Number((m.options || {}).position ?? m.address - 1) + 1;
    const meldung = meldungsZeile('meldung');
    const bereich = { von: first, bis: first + span - 1 };

    const name = el('input', { type: 'text', value: m.name || '', maxlength: 32, dataset: { feld: 'modulname' } });
    const nameKnopf = el('button', { type: 'button', dataset: { aktion: 'pv-opname' } }, t('Name setzen'));
    nameKnopf.addEventListener('click', async () => {
      zeigen(meldung, await post('/api/pravik/opname', { id, bus, pos, name: name.value }), t('gespeichert'));
    });

    const leeren = el('button', { type: 'button', dataset: { aktion: 'pv-leeren' } }, t('Leeren'));
    leeren.addEventListener('click', async () => {
      const ja = await bestaetigen({ titel: t('Modul leeren'), text: t('Alle Kommandos auf den Ausgängen {von}–{bis} entfernen?', bereich),
                                     ja: t('Leeren'), name: 'pv-leeren' });
      if (!ja) return;
      const a = await post('/api/pravik/module/clear', { id, first, span });
      zeigen(meldung, a, a.ok ? t('{n} Kommando(s) entfernt.', { n: a.daten.cleared }) : '');
    });

    // A module configuration file: {"commands": [{rel, handler, delay, addr, name}], "dimm": [levels]}.
    const datei = el('input', { type: 'file', accept: '.json,application/json', hidden: true, dataset: { feld: 'pv-import-datei' } });
    const laden = el('button', { type: 'button', dataset: { aktion: 'pv-import' } }, t('Modul-Konfiguration laden …'));
    laden.addEventListener('click', () => datei.click());
    datei.addEventListener('change', async () => {
      const f = datei.files && datei.files[0];
      datei.value = '';
      if (!f) return;
      let inhaltDatei;
      try {
        inhaltDatei = JSON.parse(await f.text());
      } catch {
        inhaltDatei = null;
      }
      if (!inhaltDatei || typeof inhaltDatei !== 'object' || !Array.isArray(inhaltDatei.commands)) {
        zeigen(meldung, { ok: false, meldung: t('Die Datei ist keine Modul-Konfiguration.') });
        return;
      }
      const dimmListe = Array.isArray(inhaltDatei.dimm) ? inhaltDatei.dimm : [];
      const a = await post('/api/pravik/module/import', { id, first, span, commands: inhaltDatei.commands, dimm: dimmListe });
      zeigen(meldung, a, a.ok ? t('{placed} von {total} Kommando(s) geladen.', a.daten) : '');
    });

    const pegel = [];
    for (let k = 0; k < span; k++) pegel.push(zahlFeld(String(first + k), werte[first + k] ?? 0, 0, 64));
    const dimmKnopf = el('button', { type: 'button', dataset: { aktion: 'pv-dimm' } }, t('Dimmung setzen'));
    dimmKnopf.addEventListener('click', async () => {
      const entries = {};
      pegel.forEach((p, k) => { entries[String(first + k)] = zahl(p); });
      zeigen(meldung, await post('/api/pravik/dimm', { id, entries }), t('gespeichert'));
    });

    const karte = el('div', { class: 'pv-modul', dataset: { bus: String(bus), modul: String(m.address), art: m.kind || '' } },
      el('h5', {}, t('Bus {bus} · Modul {modul}: {art}', { bus, modul: m.address, art: m.kind || '' }), ' ',
         el('span', { class: 'leise' }, t('Ausgänge {von}–{bis}', bereich))),
      el('div', { class: 'zeile' }, feld(t('Modulname'), name), nameKnopf, leeren, laden, datei),
      el('div', { class: 'pv-dimm' }, el('span', { class: 'leise' }, t('Dimmung je Ausgang (0–64)')),
         el('div', { class: 'zeile' }, pegel.map((p, k) => feld(String(first + k), p)), dimmKnopf)),
      meldung);
    karte.append(liveTeil(id, first, span));
    if (m.kind === 'Lumra-4') karte.append(ledTeil(id, first, span));
    return karte;
  }

  return d;
}

// --- live outputs ---

// The live sections that are open now, each with the end of its stream; leaving the page or
// redrawing the modules ends them.
const offeneLive = new Map();
export function liveSchliessen(innerhalb = document) {
  for (const [d, ende] of [...offeneLive]) if (innerhalb.contains(d)) ende();
}

// Whether each device is online, as its card shows it: a device that went away shows no levels
// of before, and its live sections start their streams anew once it is back.
const online = new Map();
export function liveVerbunden(id, an) {
  if (online.get(id) === an) return;
  online.set(id, an);
  for (const d of document.querySelectorAll('details.pv-live')) if (d.dataset.id === id && d.verbindung) d.verbindung();
}

// The level that marks an output the device's answer did not contain.
const UNBEKANNT = 160;

// While open, the module's outputs light up with the levels the device reports (0–255).
function liveTeil(id, first, span) {
  const zellen = Array.from({ length: span }, (_, k) =>
    el('span', { class: 'pv-live-ausgang', dataset: { ausgang: String(first + k) } }, String(first + k)));
  const weg = el('p', { class: 'leise', dataset: { feld: 'pv-live-weg' }, hidden: true }, t('Nicht verbunden — keine Live-Werte.'));
  const d = el('details', { class: 'pv-live', dataset: { abschnitt: 'live', id } }, el('summary', {}, t('Live-Ausgänge')),
               weg, el('div', { class: 'pv-live-ausgaenge' }, zellen));
  const zeigenPegel = daten => {
    if (!daten || daten.first !== first || !Array.isArray(daten.levels)) return;
    const da = online.get(id) !== false;
    weg.hidden = da;
    zellen.forEach((z, k) => {
      const v = da ? daten.levels[k] : null;
      const bekannt = Number.isInteger(v) && v !== UNBEKANNT && v >= 0 && v <= 255;
      z.dataset.pegel = bekannt ? String(v) : '';
      z.style.setProperty('--pegel', bekannt ? String(v / 255) : '0');
      z.classList.toggle('an', bekannt && v > 0);
      z.title = bekannt ? t('Ausgang {nr}: {pegel} %', { nr: first + k, pegel: Math.round(v * 100 / 255) }) : t('unbekannt');
    });
  };
  const ende = () => {
    const abo = offeneLive.get(d);
    offeneLive.delete(d);
    if (abo) abo();
    d.open = false;
  };
  const url = `/api/pravik/opstream?${q(id)}&first=${first}&num=${Math.min(Math.max(span, 1), 64)}`;
  let letzte = null;
  const abonnieren = () => {
    const abo = strombus().abonniere(url, 'pravikop', daten => {
      letzte = daten;
      zeigenPegel(daten);
    });
    offeneLive.set(d, () => abo());
  };
  d.addEventListener('toggle', () => {
    if (d.open && !offeneLive.has(d)) abonnieren();
    else if (!d.open) ende();
  });
  // The stream sends only changes: back online, a new one brings the levels of now.
  d.verbindung = () => {
    zeigenPegel(letzte || { first, levels: [] });
    if (online.get(id) !== false && offeneLive.has(d)) {
      offeneLive.get(d)();
      abonnieren();
    }
  };
  return d;
}

// --- LED view ---

const KANAELE = [['r', 'Rot'], ['g', 'Grün'], ['b', 'Blau'], ['w', 'Weiß']];
const EFFEKTE = [['blitzDauer', 'Blitz-Dauer'], ['blitzInt', 'Blitz-Intervall'], ['blitzWahrsch', 'Blitz-Wahrscheinlichkeit'],
                 ['wolkeDauer', 'Wolken-Dauer'], ['wolkeInt', 'Wolken-Intervall'], ['feuerDauer', 'Feuer-Dauer'],
                 ['feuerInt', 'Feuer-Intervall']];
// The device counts a curve's points in four bits.
const HOECHSTE_PUNKTE = 15;
const ZEHN_MINUTEN = 300;

function ledTeil(id, first, span) {
  const kopf = el('p', { class: 'leise', dataset: { feld: 'led-kopf' } });
  const meldung = meldungsZeile('led-meldung');
  const inhalt = el('div', { class: 'pv-led-inhalt' });
  const d = el('details', { class: 'pv-led', dataset: { abschnitt: 'led' } }, el('summary', {}, t('LED-Modul')), kopf, inhalt, meldung);
  d.addEventListener('toggle', () => { if (d.open) laden(); });

  async function laden() {
    const a = await anfragen(`/api/pravik/led?${q(id)}&first=${first}&span=${span}`);
    zeigen(meldung, a);
    if (!a.ok) return;
    const v = a.daten;
    kopf.textContent = t('Adr {adr} · Firmware {fw} · Zustand {z}', { adr: v.addr + 1, fw: v.firmware || '—', z: v.state });
    inhalt.replaceChildren(regler(v.addr), effekte(v.addr, v.effects), startwert(v.addr, v.start), kurven(v.addr));
  }

  // Four sliders; while one moves the newest levels are sent, one request at a time.
  function regler(addr) {
    const schieber = KANAELE.map(([k]) => el('input', { type: 'range', min: 0, max: 1023, step: 1, value: '0', dataset: { kanal: k } }));
    let laeuft = false;
    let wieder = false;
    async function senden() {
      if (laeuft) {
        wieder = true;
        return;
      }
      laeuft = true;
      do {
        wieder = false;
        const werte = Object.fromEntries(KANAELE.map(([k], i) => [k, zahl(schieber[i])]));
        const a = await post('/api/pravik/led/rgbw', { id, addr, ...werte });
        zeigen(meldung, a);
      } while (wieder);
      laeuft = false;
    }
    for (const s of schieber) s.addEventListener('input', senden);
    return el('div', { class: 'pv-regler' }, KANAELE.map(([, name], i) => feld(t(name), schieber[i])));
  }

  function effekte(addr, werte) {
    const felder = EFFEKTE.map(([k]) => zahlFeld(k, werte ? werte[k] : 0, 0, 255));
    const knopf = el('button', { type: 'button', dataset: { aktion: 'led-effekte' } }, t('Effekte speichern'));
    knopf.addEventListener('click', async () => {
      const effects = Object.fromEntries(EFFEKTE.map(([k], i) => [k, zahl(felder[i])]));
      zeigen(meldung, await post('/api/pravik/led/effects', { id, addr, effects }), t('gespeichert'));
    });
    return el('div', {}, el('h5', {}, t('Effekte')),
              el('div', { class: 'zeile' }, EFFEKTE.map(([, name], i) => feld(t(name), felder[i])), knopf));
  }

  function startwert(addr, s) {
    const zeit = el('input', { type: 'time', value: zeitText(s ? s.time : 0), dataset: { feld: 'start-zeit' } });
    const felder = KANAELE.map(([k]) => zahlFeld('start-' + k, s ? s[k] : 0, 0, 1023));
    const knopf = el('button', { type: 'button', dataset: { aktion: 'led-start' } }, t('Startwert speichern'));
    knopf.addEventListener('click', async () => {
      const start = { time: zeitEinheiten(zeit.value), ...Object.fromEntries(KANAELE.map(([k], i) => [k, zahl(felder[i])])) };
      zeigen(meldung, await post('/api/pravik/led/start', { id, addr, start }), t('gespeichert'));
    });
    return el('div', {}, el('h5', {}, t('Startwert')),
              el('div', { class: 'zeile' }, feld(t('Zeit'), zeit), KANAELE.map(([, name], i) => feld(t(name), felder[i])), knopf));
  }

  function kurven(addr) {
    const wahl = el('select', { dataset: { feld: 'kurve-nr' } },
                    [1, 2, 3].map(nr => el('option', { value: String(nr) }, t('Kurve {nr}', { nr }))));
    const name = el('input', { type: 'text', maxlength: 16, dataset: { feld: 'kurve-name' } });
    const punkte = el('tbody');
    const dazu = el('button', { type: 'button', dataset: { aktion: 'kurve-punkt' } }, t('Punkt hinzufügen'));
    const speichern = el('button', { type: 'button', class: 'haupt', dataset: { aktion: 'kurve-speichern' } }, t('Kurve speichern'));

    function punktZeile(p, erster) {
      const zeit = el('input', { type: 'time', value: zeitText(p.time), disabled: erster, dataset: { feld: 'zeit' } });
      const felder = KANAELE.map(([k]) => zahlFeld(k, p[k], 0, 1023));
      const weg = el('button', { type: 'button', disabled: erster, dataset: { aktion: 'punkt-weg' } }, t('entfernen'));
      const tr = el('tr', {}, el('td', {}, zeit), felder.map(f => el('td', {}, f)), el('td', {}, weg));
      weg.addEventListener('click', () => { tr.remove(); knoepfe(); });
      tr.wert = () => ({ time: erster ? 0 : zeitEinheiten(zeit.value), ...Object.fromEntries(KANAELE.map(([k], i) => [k, zahl(felder[i])])) });
      return tr;
    }
    function knoepfe() {
      dazu.disabled = punkte.children.length >= HOECHSTE_PUNKTE;
    }
    function zeichnen(liste) {
      const ps = liste.length ? liste : [{ time: 0, r: 0, g: 0, b: 0, w: 0 }];
      punkte.replaceChildren(...ps.map((p, i) => punktZeile(p, i === 0)));
      knoepfe();
    }
    async function kurveLaden() {
      const a = await anfragen(`/api/pravik/led/curve?${q(id)}&addr=${addr}&nr=${wahl.value}`);
      zeigen(meldung, a);
      name.value = a.ok ? a.daten.name || '' : '';
      zeichnen(a.ok ? a.daten.points || [] : []);
    }
    wahl.addEventListener('change', kurveLaden);
    dazu.addEventListener('click', () => {
      const letzte = punkte.lastElementChild ? punkte.lastElementChild.wert() : { time: 0, r: 0, g: 0, b: 0, w: 0 };
      punkte.append(punktZeile({ ...letzte, time: Math.min(letzte.time + ZEHN_MINUTEN, 43199) }, false));
      knoepfe();
    });
    speichern.addEventListener('click', async () => {
      const points = [...punkte.children].map(tr => tr.wert());
      zeigen(meldung, await post('/api/pravik/led/curve', { id, addr, nr: Number(wahl.value), name: name.value, points }), t('gespeichert'));
    });
    kurveLaden();
    return el('div', { class: 'pv-kurven' }, el('h5', {}, t('Tageskurven')),
              el('div', { class: 'zeile' }, wahl, feld(t('Name'), name)),
              el('table', { class: 'pv-punkte' },
                 el('thead', {}, el('tr', {}, el('th', {}, t('Zeit')), KANAELE.map(([, n]) => el('th', {}, t(n))), el('th'))), punkte),
              el('div', { class: 'knopfreihe' }, dazu, speichern));
  }

  return d;
}

// --- settings card ---

export function einstellungenTeil(id) {
  const { d, inhalt } = abschnitt('Einstellungen', 'einstellungen', laden);
  const zeile = meldungsZeile('pv-einstellungen-meldung');
  const modus = (name, n) => el('select', { dataset: { feld: name } },
                                 Array.from({ length: n }, (_, i) => el('option', { value: String(i) }, t('Modus {n}', { n: i }))));
  const bus1 = modus('bus1', 2);
  const bus2 = modus('bus2', 3);
  const switchConfig = zahlFeld('switchConfig', 0, 0, 255);
  const switchInit = zahlFeld('switchInit', 0, 0, 255);
  const globalDelay = zahlFeld('globalDelay', 0, 0, 255);
  const globalDimm = zahlFeld('globalDimm', 0, 0, 64);
  const noScan = el('input', { type: 'checkbox', dataset: { feld: 'noScan' } });
  const knopf = el('button', { type: 'button', class: 'haupt', dataset: { aktion: 'pv-einstellungen' } }, t('Speichern'));
  inhalt.append(el('div', { class: 'zeile' }, feld(t('Bus 1'), bus1), feld(t('Bus 2'), bus2), feld(t('Weichen-Limit'), switchConfig),
                   feld(t('Einschalten'), switchInit), feld(t('Globale Verzögerung (×20 ms)'), globalDelay),
                   feld(t('Globale Dimmung (0–64)'), globalDimm)),
                el('label', {}, noScan, ' ', t('Bus-Prüfung beim Start abschalten')),
                el('div', { class: 'knopfreihe' }, knopf), zeile, ledGlobalTeil(id));

  async function laden() {
    const a = await anfragen(`/api/pravik/config?${q(id)}`);
    zeigen(zeile, a);
    if (!a.ok) return;
    const v = a.daten;
    bus1.value = String(v.bus1);
    bus2.value = String(v.bus2);
    for (const [e, k] of [[switchConfig, 'switchConfig'], [switchInit, 'switchInit'], [globalDelay, 'globalDelay'], [globalDimm, 'globalDimm']])
      e.value = String(v[k]);
    noScan.checked = !!v.noScan;
  }

  knopf.addEventListener('click', async () => {
    const a = await post('/api/pravik/config', {
      id, bus1: Number(bus1.value), bus2: Number(bus2.value), switchConfig: zahl(switchConfig), switchInit: zahl(switchInit),
      globalDelay: zahl(globalDelay), globalDimm: zahl(globalDimm), noScan: noScan.checked,
    });
    zeigen(zeile, a, t('gespeichert'));
  });
  return d;
}

// Every LED module of the device at once: one of the day curves (or off), or fixed levels.
function ledGlobalTeil(id) {
  const zeile = meldungsZeile('pv-ledglobal-meldung');
  const name = `pv-ledglobal-${id}`;
  const art = wert => el('input', { type: 'radio', name, value: wert, checked: wert === 'kurve', dataset: { feld: 'ledglobal-art-' + wert } });
  const kurveArt = art('kurve');
  const festArt = art('fest');
  const kurve = el('select', { dataset: { feld: 'ledglobal-kurve' } }, el('option', { value: '0' }, t('Aus')),
                   [1, 2, 3].map(nr => el('option', { value: String(nr) }, t('Kurve {nr}', { nr }))));
  const pegel = KANAELE.map(([k]) => zahlFeld('ledglobal-' + k, 0, 0, 1023));
  // A value chosen picks its mode.
  kurve.addEventListener('change', () => { kurveArt.checked = true; });
  for (const p of pegel) p.addEventListener('input', () => { festArt.checked = true; });
  const knopf = el('button', { type: 'button', dataset: { aktion: 'pv-ledglobal' } }, t('Auf alle LED-Module anwenden'));
  knopf.addEventListener('click', async () => {
    const werte = festArt.checked ? Object.fromEntries(KANAELE.map(([k], i) => [k, zahl(pegel[i])])) : { curve: Number(kurve.value) };
    knopf.disabled = true;
    const a = await post('/api/pravik/ledglobal', { id, ...werte });
    knopf.disabled = false;
    zeigen(zeile, a, a.ok ? t('{n} LED-Modul(e) gestellt.', { n: a.daten.leds }) : '');
  });
  return el('div', { class: 'pv-ledglobal', dataset: { feld: 'pv-ledglobal' } },
    el('h5', {}, t('LED global')), el('p', { class: 'leise' }, t('Alle LED-Module des Geräts auf einmal.')),
    el('div', { class: 'zeile' }, el('label', {}, kurveArt, ' ', t('Tageskurve')), kurve),
    el('div', { class: 'zeile' }, el('label', {}, festArt, ' ', t('Feste Werte (0–1023)')),
       KANAELE.map(([, n], i) => feld(t(n), pegel[i]))),
    el('div', { class: 'knopfreihe' }, knopf), zeile);
}

// --- device clock ---

export function uhrTeil(id) {
  const { d, inhalt } = abschnitt('Geräte-Uhr', 'uhr', laden);
  const stand = el('p', { dataset: { feld: 'pv-uhr' } });
  const zeile = meldungsZeile('pv-uhr-meldung');
  const zeit = el('input', { type: 'time', dataset: { feld: 'uhr-zeit' } });
  const tempo = zahlFeld('uhr-tempo', 1, 0, 255);
  let gemerkt = 1;
  const knopf = (text, aktion, fn) => {
    const b = el('button', { type: 'button', dataset: { aktion } }, t(text));
    b.addEventListener('click', fn);
    return b;
  };
  const stellen = async json => {
    const a = await post('/api/pravik/time', { id, ...json });
    zeigen(zeile, a);
    if (a.ok) await laden();
  };
  inhalt.append(stand, el('div', { class: 'zeile' },
    feld(t('Zeit'), zeit), knopf('Zeit stellen', 'uhr-zeit', () => stellen({ time: zeitEinheiten(zeit.value) })),
    feld(t('Tempo'), tempo), knopf('Tempo setzen', 'uhr-tempo', () => stellen({ tempo: zahl(tempo) })),
    knopf('Anhalten', 'uhr-halt', () => stellen({ tempo: 0 })),
    knopf('Weiterlaufen', 'uhr-weiter', () => stellen({ tempo: gemerkt || 1 })),
    knopf('Neu lesen', 'uhr-lesen', laden)), zeile);

  async function laden() {
    const a = await anfragen(`/api/pravik/time?${q(id)}`);
    zeigen(zeile, a);
    if (!a.ok) return;
    const v = a.daten;
    gemerkt = v.savedTempo;
    const text = zeitText(v.time);
    stand.textContent = v.stopped ? t('{zeit} · angehalten', { zeit: text }) : t('{zeit} · Tempo {tempo}', { zeit: text, tempo: v.tempo });
    zeit.value = text;
    if (!v.stopped) tempo.value = String(v.tempo);
  }
  return d;
}
