// The views of System → "Diagnose" beside the data traffic: the server protocol with the table of
// diagnostic facts, the flight recorder per device, the trip recorder of a chosen train, the
// curve log with the route findings and the train's learned curve, what the switching-time
// supervision believes, and the developer probes. While the page is shown each view polls its
// route; the recorders are read incrementally ("nach" = the highest number held), so a train
// that runs adds its lines without a reload. Long lists show their newest rows and grow by a
// page on request, so thousands of lines never go into the page at once.

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Server-Protokoll': 'Server protocol',
  'Diagnose-Fakten': 'Diagnostic facts',
  'Filter': 'Filter',
  'Kopieren': 'Copy',
  '{n} Zeilen kopiert.': '{n} lines copied.',
  'Kopieren ist in diesem Browser nicht möglich.': 'Copying is not possible in this browser.',
  'Keine Zeilen.': 'No lines.',
  'Flugschreiber': 'Flight recorder',
  'Die letzten Rahmen je Gerät, ohne dass ein Mitschnitt laufen muss.':
    'The last frames per device, without a recording running.',
  'alle Geräte': 'all devices',
  'Fahrtenschreiber': 'Trip recorder',
  'Jede Änderung der Fahrstufe mit ihren Gründen: warum ein Zug bremste oder kroch.':
    'Every change of speed step with its reasons: why a train braked or crept.',
  'Zug': 'Train',
  'alle Züge': 'all trains',
  'Ort': 'Location',
  'Modell-Tempo': 'Model speed',
  'Stufe': 'Step',
  'Höchsttempo': 'Top speed',
  'Erlaubt': 'Allowed',
  'Bremsweg': 'Braking distance',
  'Ältere zeigen': 'Show older',
  'Neueste {n} von {gesamt}': 'Newest {n} of {gesamt}',
  'Kurvenlog': 'Curve log',
  'Geschwindigkeits-Proben, gelernt oder verworfen, und die Strecken-Befunde.':
    'Speed samples, learned or refused, and the route findings.',
  'Proben': 'Samples',
  'verworfen': 'refused',
  'Anker-Fehler': 'Anchor misses',
  'mit Weiche': 'with turnout',
  'ohne Weiche': 'without turnout',
  'Quelle': 'Source',
  'Strecke': 'Stretch',
  'Wegstrecke': 'Distance',
  'Dauer': 'Duration',
  'gelernt': 'learned',
  'Grund': 'Reason',
  'Strecken-Befunde': 'Route findings',
  'Anzahl': 'Count',
  'Soll-Länge': 'Expected length',
  'Abweichung': 'Deviation',
  'Gelernte Kennlinie': 'Learned curve',
  'Kurvenmodell: {name}': 'Curve model: {name}',
  'gemessen': 'measured',
  'geglättet': 'smoothed',
  'Weichen-Stellzeiten': 'Turnout switching times',
  'Globale Umlaufzeit: {s} s': 'Global switching time: {s} s',
  'Weiche': 'Turnout',
  'liegt in': 'lies in',
  'Keine Weiche in Bewegung.': 'No turnout moving.',
  'Warteschlange': 'Queue',
  'Plätze': 'Places',
  'Knoten': 'Node',
  'Rückfall-Modell': 'Fallback model',
  'veraltet': 'stale',
  'Befehle': 'Commands',
  'Zurückgehaltene Freigaben': 'Held confirmations',
  'Entwickler-Sonden': 'Developer probes',
  'Sonde': 'Probe',
  'Abfragen': 'Query',
  'Abrufe des Zustands': 'State requests',
  'Verbindungs-Protokolle': 'Connection records',
  'Follower-Zustand': 'Follower state',
  'Stellzeit-Modell': 'Switching-time model',
  'Fahrkarte': 'Driving map',
  'Live-Zustand': 'Live state',
  'Gleisbild mit Entwickler-Sonden öffnen': 'Open the track with developer probes',
});

// A table in a frame that scrolls on its own (sideways on a narrow screen, downwards when long).
function tabelle(kopf, feld) {
  const tbody = el('tbody', { dataset: { feld } });
  const rahmen = el('div', { class: 'diag-rahmen' },
    el('table', { class: 'mitschnitt diag-tabelle' }, el('thead', {}, el('tr', {}, kopf.map(k => el('th', {}, t(k))))), tbody));
  return { rahmen, tbody };
}

const zahl1 = x => (typeof x === 'number' && Number.isFinite(x) ? x.toLocaleString('de-DE', { maximumFractionDigits: 1 }) : '');
const mitEinheit = (x, einheit) => (typeof x === 'number' && Number.isFinite(x) ? `${zahl1(x)} ${einheit}` : '');

// The newest rows of a list that grows at its end (oldest first), newest on top: new items are
// put on top one by one, and "Ältere zeigen" adds a page of older ones below.
class Seitenliste {
  constructor(tbody, zeile, { seite = 200, platz = 4000 } = {}) {
    this.tbody = tbody;
    this.zeile = zeile;
    this.seite = seite;
    this.platz = platz;
    this.sicht = seite;
    this.eintraege = [];
    this.mehr = el('button', { type: 'button', hidden: true, on: { click: () => this.aelter() } }, t('Ältere zeigen'));
    this.stand = el('small', { class: 'leise' });
    this.fuss = el('div', { class: 'knopfreihe' }, this.stand, this.mehr);
  }

  leeren() {
    this.eintraege = [];
    this.sicht = this.seite;
    this.tbody.replaceChildren();
    this.fussZeichnen();
  }

  dazu(neue) {
    if (!neue.length) return;
    this.eintraege.push(...neue);
    if (this.eintraege.length > this.platz) this.eintraege.splice(0, this.eintraege.length - this.platz);
    const zeilen = neue.slice(-this.sicht).reverse().map(this.zeile);
    this.tbody.prepend(...zeilen);
    while (this.tbody.children.length > this.sicht) this.tbody.lastElementChild.remove();
    this.fussZeichnen();
  }

  aelter() {
    const da = this.tbody.children.length;
    this.sicht += this.seite;
    const bis = this.eintraege.length - da;
    const von = Math.max(0, this.eintraege.length - this.sicht);
    this.tbody.append(...this.eintraege.slice(von, bis).reverse().map(this.zeile));
    this.fussZeichnen();
  }

  fussZeichnen() {
    const n = this.tbody.children.length;
    this.stand.textContent = this.eintraege.length > n
      ? t('Neueste {n} von {gesamt}', { n, gesamt: this.eintraege.length }) : '';
    this.mehr.hidden = this.eintraege.length <= n;
  }
}

// A view that polls while the page is shown.
class Ansicht {
  constructor(takt) {
    this.takt = takt;
    this.uhr = null;
    this.laeuft = false;
    this.meldung = el('p', { class: 'meldung', role: 'status', hidden: true });
  }

  melden(text) {
    this.meldung.textContent = text || '';
    this.meldung.hidden = !text;
  }

  zeigen() {
    if (this.uhr) return;
    const runde = async () => {
      if (this.laeuft) return;
      this.laeuft = true;
      try {
        await this.holen();
      } finally {
        this.laeuft = false;
      }
    };
    runde();
    this.uhr = setInterval(runde, this.takt);
  }

  verlassen() {
    clearInterval(this.uhr);
    this.uhr = null;
  }
}

// The server's protocol, newest first, with a text filter and a copy button, and its facts.
class Protokoll extends Ansicht {
  constructor() {
    super(2000);
    this.zeilen = [];
    this.filter = el('input', { type: 'search', placeholder: t('Filter'), dataset: { feld: 'protokoll-filter' },
                                on: { input: () => this.zeichnen() } });
    this.kopieren = el('button', { type: 'button', dataset: { aktion: 'protokoll-kopieren' },
                                   on: { click: () => this.kopierenKlick() } }, t('Kopieren'));
    // The server writes its protocol in German; it is shown as written, marked as such.
    this.liste = el('ol', { class: 'diag-protokoll', lang: 'de', dataset: { feld: 'protokoll' } });
    this.fakten = el('dl', { class: 'diag-fakten', dataset: { feld: 'fakten' } });
    this.wurzel = el('section', { class: 'diag-teil', id: 'diag-protokoll' }, el('h3', {}, t('Server-Protokoll')),
      el('div', { class: 'mitschnitt-kopf' }, this.filter, this.kopieren), this.meldung, this.liste,
      el('details', {}, el('summary', {}, t('Diagnose-Fakten')), this.fakten));
  }

  async holen() {
    const a = await anfragen('/api/diagnostics/log');
    if (!a.ok) return this.melden(a.meldung);
    const log = Array.isArray(a.daten && a.daten.log) ? a.daten.log : [];
    const fakten = a.daten && a.daten.facts && typeof a.daten.facts === 'object' ? a.daten.facts : {};
    const roh = JSON.stringify(fakten);
    if (roh !== this.faktenRoh) {
      this.faktenRoh = roh;
      this.fakten.replaceChildren(...Object.entries(fakten).flatMap(([k, v]) =>
        [el('dt', {}, k), el('dd', {}, typeof v === 'object' && v !== null ? JSON.stringify(v) : String(v))]));
    }
    if (log.length !== this.zeilen.length || log[log.length - 1] !== this.zeilen[this.zeilen.length - 1]) {
      this.zeilen = log;
      this.zeichnen();
    }
  }

  sichtbar() {
    const f = this.filter.value.trim().toLowerCase();
    return this.zeilen.filter(z => !f || z.toLowerCase().includes(f)).reverse();
  }

  zeichnen() {
    const z = this.sichtbar();
    this.liste.replaceChildren(...(z.length ? z.map(x => el('li', {}, x)) : [el('li', { class: 'leise' }, t('Keine Zeilen.'))]));
  }

  async kopierenKlick() {
    const z = this.sichtbar();
    const text = z.join('\n');
    let ok = false;
    try {
      await navigator.clipboard.writeText(text);
      ok = true;
    } catch {
      // Without a secure context the clipboard API is missing: the old way through a selection.
      const feld = el('textarea', { class: 'diag-kopie' });
      feld.value = text;
      document.body.append(feld);
      feld.select();
      try {
        ok = document.execCommand('copy');
      } catch {
        ok = false;
      }
      feld.remove();
    }
    this.melden(ok ? t('{n} Zeilen kopiert.', { n: z.length }) : t('Kopieren ist in diesem Browser nicht möglich.'));
  }
}

// A recorder read incrementally: the lines with a number above the highest one held, for the
// choice of its select (empty: all), into a list of the newest rows.
class Aufzeichnung extends Ansicht {
  // o: takt, id, titel, text, wahl (label of the select), optionen(select, u), kopf, feld,
  // zeile, platz, pfad, schluessel (the list in the answer), filter (query key of the choice),
  // mehr (further query keys).
  constructor(u, o) {
    super(o.takt);
    this.u = u;
    this.o = o;
    this.nach = 0;
    this.wahl = el('select', { dataset: { feld: `${o.feld}-wahl` }, on: { change: () => this.neu() } });
    const { rahmen, tbody } = tabelle(o.kopf, o.feld);
    this.liste = new Seitenliste(tbody, o.zeile, { seite: 200, platz: o.platz });
    this.wurzel = el('section', { class: 'diag-teil', id: o.id }, el('h3', {}, t(o.titel)),
      el('p', { class: 'leise' }, t(o.text)),
      el('label', { class: 'feld' }, el('span', {}, t(o.wahl)), this.wahl), this.meldung, rahmen, this.liste.fuss);
  }

  neu() {
    this.nach = 0;
    this.liste.leeren();
    this.holen();
  }

  async holen() {
    this.o.optionen(this.wahl, this.u);
    const gefragt = this.wahl.value;
    const q = new URLSearchParams({ nach: String(this.nach), ...this.o.mehr });
    if (gefragt) q.set(this.o.filter, gefragt);
    const a = await anfragen(`${this.o.pfad}?${q}`);
    if (!a.ok) return this.melden(a.meldung);
    this.melden('');
    // An answer for the choice before a change is dropped: the list was started anew.
    if (gefragt !== this.wahl.value) return;
    const liste = a.daten && Array.isArray(a.daten[this.o.schluessel]) ? a.daten[this.o.schluessel] : [];
    const neue = liste.filter(e => e.nr > this.nach);
    if (neue.length) this.nach = neue[neue.length - 1].nr;
    this.liste.dazu(neue);
  }
}

// The options of a select, kept (and its choice with them) while they stay the same.
function optionenSetzen(select, optionen) {
  const roh = JSON.stringify(optionen);
  if (roh === select.dataset.roh) return;
  select.dataset.roh = roh;
  const wert = select.value;
  select.replaceChildren(...optionen.map(([id, name]) => el('option', { value: id }, name)));
  select.value = optionen.some(([id]) => id === wert) ? wert : '';
}

// The configured interfaces, the first option "all".
function geraeteOptionen(select, u) {
  const itfs = (u.staat() && u.staat().project && u.staat().project.interfaces) || [];
  optionenSetzen(select, [['', t('alle Geräte')], ...itfs.map(i => [i.id, i.name ? `${i.name} (${i.host || i.id})` : i.id])]);
}

// The trains of the project, the first option "all".
function zugOptionen(select, u) {
  const zuege = (u.staat() && u.staat().project && u.staat().project.trains) || [];
  optionenSetzen(select, [['', t('alle Züge')], ...zuege.map(z => [z.id, z.name && z.name !== z.id ? `${z.name} (${z.id})` : z.id])]);
}

const RAHMEN_SPALTEN = ['at', 'host', 'dir', 'protokoll', 'typeName', 'cmdName', 'len', 'hex', 'detail'];

// The flight recorder: the newest frames of one device or of all.
const flugschreiber = u => new Aufzeichnung(u, {
  takt: 1500, id: 'diag-flugschreiber', titel: 'Flugschreiber', feld: 'flug', wahl: 'Gerät',
  text: 'Die letzten Rahmen je Gerät, ohne dass ein Mitschnitt laufen muss.',
  kopf: ['Zeit', 'Gerät', 'Richtung', 'Protokoll', 'Typ', 'Kommando', 'Länge', 'Bytes', 'Beschreibung'],
  zeile: f => el('tr', { dataset: { nr: String(f.nr), dir: f.dir || '' } },
    RAHMEN_SPALTEN.map(s => el('td', {}, f[s] === undefined || f[s] === null ? '' : String(f[s])))),
  optionen: geraeteOptionen, platz: 2000, pfad: '/api/diagnostics/flugschreiber', schluessel: 'frames',
  filter: 'interface', mehr: { max: '2000' },
});

// One line of the trip recorder: the speeds with their causes in words.
function fahrtZeile(e) {
  const grund = (v, text) => [mitEinheit(v, 'cm/s'), text ? serverText(text) : ''].filter(Boolean).join(' · ');
  return el('tr', { dataset: { nr: String(e.nr), stufe: String(e.stufeNeu), block: e.block || '', erlaubt: String(e.erlaubtCmS ?? '') } },
    el('td', {}, e.zeit || ''),
    el('td', {}, e.name || e.zug || ''),
    el('td', {}, e.block ? `${e.block} · ${zahl1(e.posCm)} cm` : ''),
    el('td', {}, mitEinheit(e.modellCmS, 'cm/s')),
    el('td', { class: 'diag-stufe' }, `${e.stufeAlt} → ${e.stufeNeu}`),
    el('td', {}, grund(e.maxCmS, e.maxGrund)),
    el('td', { dataset: { feld: 'erlaubt' } }, grund(e.erlaubtCmS, e.erlaubtGrund)),
    el('td', {}, mitEinheit(e.restCm, 'cm')),
    el('td', {}, [e.stufeGrund, e.halt].filter(Boolean).map(serverText).join(' · ')));
}

const fahrtenschreiber = u => new Aufzeichnung(u, {
  takt: 1000, id: 'diag-fahrtenschreiber', titel: 'Fahrtenschreiber', feld: 'fahrt', wahl: 'Zug',
  text: 'Jede Änderung der Fahrstufe mit ihren Gründen: warum ein Zug bremste oder kroch.',
  kopf: ['Zeit', 'Zug', 'Ort', 'Modell-Tempo', 'Stufe', 'Höchsttempo', 'Erlaubt', 'Bremsweg', 'Grund'],
  zeile: fahrtZeile, optionen: zugOptionen, platz: 4000, pfad: '/api/follower/fahrtenschreiber',
  schluessel: 'eintraege', filter: 'zug', mehr: {},
});

// The curve log: samples newest first, the summary, the route findings and the chosen train's
// learned curve with its fit.
class Kurvenlog extends Ansicht {
  constructor(u) {
    super(3000);
    this.u = u;
    this.zug = el('select', { dataset: { feld: 'kurven-zug' }, on: { change: () => this.holen() } });
    const proben = tabelle(['Zeit', 'Zug', 'Stufe', 'Modell-Tempo', 'Wegstrecke', 'Dauer', 'Quelle', 'Strecke', 'Weiche', 'gelernt', 'Grund'], 'kurvenproben');
    const strecken = tabelle(['Stufe', 'Strecke', 'Anzahl', 'Modell-Tempo', 'Wegstrecke', 'Soll-Länge', 'Weiche', 'Quelle', 'Abweichung'], 'strecken');
    const kurve = tabelle(['Stufe', 'gemessen', 'geglättet'], 'kennlinie');
    this.proben = proben.tbody;
    this.strecken = strecken.tbody;
    this.kurve = kurve.tbody;
    this.bilanz = el('p', { class: 'leise', dataset: { feld: 'bilanz' } });
    this.modell = el('p', { class: 'leise', dataset: { feld: 'fahrkurve' } });
    this.wurzel = el('section', { class: 'diag-teil', id: 'diag-kurvenlog' }, el('h3', {}, t('Kurvenlog')),
      el('p', { class: 'leise' }, t('Geschwindigkeits-Proben, gelernt oder verworfen, und die Strecken-Befunde.')),
      el('label', { class: 'feld' }, el('span', {}, t('Zug')), this.zug), this.meldung, this.bilanz, proben.rahmen,
      el('h4', {}, t('Strecken-Befunde')), strecken.rahmen,
      el('h4', {}, t('Gelernte Kennlinie')), this.modell, kurve.rahmen);
  }

  async holen() {
    zugOptionen(this.zug, this.u);
    const q = new URLSearchParams({ limit: '300' });
    if (this.zug.value) q.set('train', this.zug.value);
    const a = await anfragen('/api/follower/curvelog?' + q);
    if (!a.ok) return this.melden(a.meldung);
    this.melden('');
    const d = a.daten || {};
    const roh = JSON.stringify(d);
    if (roh === this.roh) return;
    this.roh = roh;
    const b = d.bilanz || {};
    this.bilanz.textContent = [`${t('Proben')}: ${b.gesamt || 0}`, `${t('verworfen')}: ${b.verworfen || 0}`,
      `${t('Anker-Fehler')}: ${b.ankerFehl || 0}`, `${t('mit Weiche')}: ${b.mitWeiche || 0} (${zahl1(b.schnittMitWeicheCmS || 0)} cm/s)`,
      `${t('ohne Weiche')}: ${b.ohneWeiche || 0} (${zahl1(b.schnittOhneWeicheCmS || 0)} cm/s)`].join(' · ');
    const proben = Array.isArray(d.samples) ? d.samples : [];
    this.proben.replaceChildren(...proben.map(p => el('tr', { class: p.taken ? '' : 'verworfen', dataset: { quelle: p.source || '', gelernt: String(!!p.taken) } },
      el('td', {}, p.ts ? new Date(p.ts).toLocaleTimeString('de-DE') : ''),
      el('td', {}, p.name || p.train || ''),
      el('td', {}, String(p.step ?? '')),
      el('td', {}, mitEinheit(p.cmS, 'cm/s')),
      el('td', {}, mitEinheit(p.distCm, 'cm')),
      el('td', {}, mitEinheit(p.dtS, 's')),
      el('td', {}, p.source || ''),
      el('td', {}, p.where || ''),
      el('td', {}, p.vias ? `${p.vias}${p.viaIds ? ' (' + p.viaIds + ')' : ''}` : ''),
      el('td', {}, p.taken ? '✓' : '✗'),
      el('td', {}, p.reject ? serverText(p.reject) : ''))));
    const befunde = Array.isArray(d.strecken) ? d.strecken : [];
    this.strecken.replaceChildren(...befunde.map(s => el('tr', {},
      el('td', {}, String(s.step)), el('td', {}, s.where || ''), el('td', {}, String(s.n)),
      el('td', {}, mitEinheit(s.cmS, 'cm/s')), el('td', {}, mitEinheit(s.distCm, 'cm')),
      el('td', {}, mitEinheit(s.sollCm, 'cm')), el('td', {}, String(s.vias || 0)), el('td', {}, s.quelle || ''),
      el('td', {}, `${zahl1(s.prozent)} %`))));
    this.modell.textContent = d.fahrkurve ? t('Kurvenmodell: {name}', { name: d.fahrkurve }) : '';
    const gemessen = d.curve && d.curve.cmPerS && typeof d.curve.cmPerS === 'object' ? d.curve.cmPerS : {};
    const fit = new Map((Array.isArray(d.curveFit) ? d.curveFit : []).map(p => [Number(p.step), p.cmS]));
    const stufen = [...new Set([...Object.keys(gemessen).map(Number), ...fit.keys()])].filter(Number.isFinite).sort((x, y) => x - y);
    this.kurve.replaceChildren(...stufen.map(s => el('tr', {}, el('td', {}, String(s)),
      el('td', {}, mitEinheit(gemessen[s], 'cm/s')), el('td', {}, mitEinheit(fit.get(s), 'cm/s')))));
  }
}

// What the switching-time supervision believes right now.
class Stellzeit extends Ansicht {
  constructor() {
    super(2000);
    this.umlauf = el('p', { dataset: { feld: 'umlauf' } });
    const weichen = tabelle(['Weiche', 'liegt in'], 'weichen-liegen');
    const befehle = tabelle(['Gerät', 'Plätze', 'Knoten', 'Rückfall-Modell', 'veraltet', 'Befehle'], 'vortell');
    const freigaben = tabelle(['Zug', 'Weiche', 'liegt in'], 'freigaben');
    this.weichen = weichen.tbody;
    this.befehle = befehle.tbody;
    this.freigaben = freigaben.tbody;
    this.wurzel = el('section', { class: 'diag-teil', id: 'diag-stellzeit' }, el('h3', {}, t('Weichen-Stellzeiten')),
      this.meldung, this.umlauf, weichen.rahmen, el('h4', {}, t('Warteschlange')), befehle.rahmen,
      el('h4', {}, t('Zurückgehaltene Freigaben')), freigaben.rahmen);
  }

  async holen() {
    const a = await anfragen('/api/stellzeit');
    if (!a.ok) return this.melden(a.meldung);
    this.melden('');
    const d = a.daten || {};
    const ms = x => `${(Number(x) / 1000).toLocaleString('de-DE', { maximumFractionDigits: 1 })} s`;
    this.umlauf.textContent = t('Globale Umlaufzeit: {s} s', { s: zahl1(Number(d.umlaufZentraleS) || 0) });
    const liegen = Object.entries(d.weichenLiegenInMs || {});
    this.weichen.replaceChildren(...(liegen.length ? liegen.map(([id, x]) => el('tr', {}, el('td', {}, id), el('td', {}, ms(x))))
      : [el('tr', {}, el('td', { class: 'leise', colSpan: 2 }, t('Keine Weiche in Bewegung.')))]));
    this.befehle.replaceChildren(...Object.entries(d.pravikVortell || {}).map(([id, m]) => el('tr', {},
      el('td', {}, id), el('td', {}, String(m.plaetze)), el('td', {}, String(m.knoten)),
      el('td', {}, m.rueckfall ? '✓' : ''), el('td', {}, m.veraltet ? '✓' : ''),
      el('td', {}, (m.befehle || []).map(b => `#${b.seq} ${b.adresse}/${b.aspekt} ${ms(b.dauerMs)} → ${ms(b.liegtInMs)}`).join(', ')))));
    this.freigaben.replaceChildren(...Object.entries(d.freigabeWartet || {}).flatMap(([zug, l]) => (l || []).map(f =>
      el('tr', {}, el('td', {}, zug), el('td', {}, (f.weichen || []).join(', ')), el('td', {}, ms(f.liegtInMs))))));
  }
}

const SONDEN = [
  ['/api/diagnostics/state-abrufe', 'Abrufe des Zustands'],
  ['/api/diagnostics/verbindungen', 'Verbindungs-Protokolle'],
  ['/api/follower/debug', 'Follower-Zustand'],
  ['/api/stellzeit', 'Stellzeit-Modell'],
  ['/api/follower/topology', 'Fahrkarte'],
  ['/api/live', 'Live-Zustand'],
];

// The developer probes: the raw answer of a diagnostic route, and the track page with its probes
// of the selected object.
class Sonden {
  constructor() {
    this.wahl = el('select', { dataset: { feld: 'sonde' } }, SONDEN.map(([pfad, name]) => el('option', { value: pfad }, `${t(name)} (${pfad})`)));
    this.ausgabe = el('pre', { class: 'diag-sonde', dataset: { feld: 'sonde-ausgabe' } });
    this.wurzel = el('section', { class: 'diag-teil', id: 'diag-sonden' }, el('h3', {}, t('Entwickler-Sonden')),
      el('div', { class: 'zeile' }, el('label', { class: 'feld' }, el('span', {}, t('Sonde')), this.wahl),
         el('button', { type: 'button', dataset: { aktion: 'sonde' }, on: { click: () => this.abfragen() } }, t('Abfragen'))),
      this.ausgabe,
      el('p', {}, el('a', { href: '/?tab=track&dev=1', dataset: { aktion: 'gleis-sonden' } }, t('Gleisbild mit Entwickler-Sonden öffnen'))));
  }

  async abfragen() {
    const a = await anfragen(this.wahl.value);
    this.ausgabe.textContent = a.ok ? JSON.stringify(a.daten, null, 2) : a.meldung;
  }
}

let ansichten = null;

// Builds the views under the data traffic once, then starts their polling.
export function ansichtenZeigen(wurzel, u) {
  if (!ansichten) {
    ansichten = [new Protokoll(), flugschreiber(u), fahrtenschreiber(u), new Kurvenlog(u), new Stellzeit()];
    const sonden = new Sonden();
    wurzel.append(...ansichten.map(a => a.wurzel), sonden.wurzel);
  }
  for (const a of ansichten) a.zeigen();
}

export function ansichtenVerlassen() {
  if (ansichten) for (const a of ansichten) a.verlassen();
}
