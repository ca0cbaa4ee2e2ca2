// The layout's wiring on the track page: the terminals of the drawn bus modules, the cables
// between them and to the turnouts they drive (kind "power2" from a booster output to a feedback
// module, kind "sw3" from a switching module's connector to a turnout's drive), the cable tool,
// and the module inspector's wiring part: what hangs at each terminal, the feed entry ("feed"),
// the device link ("uid", chosen from what the buses report) and the booster that feeds a
// feedback module, as the driving map found it.
//
// Names of modules and pieces go in as text nodes only.

import * as geo from './geometrie.js';
import { el } from '../dialog.js';
import { anfragen } from '../api.js';
import { serverText, t, woerterbuchErgaenzen } from '../sprache.js';
import { melderLesen } from './inspektor.js';

woerterbuchErgaenzen({
  'Verkabelung': 'Wiring', 'Kabel ziehen': 'Draw cable', 'Kabel': 'Cable', 'Stromkabel': 'Power cable',
  'Antriebskabel': 'Drive cable', 'Anschlüsse': 'Terminals', 'frei': 'free', 'Von': 'From', 'Nach': 'To',
  'Ausgang {k}': 'Output {k}', 'Einspeisung': 'Power input', 'Anschluss {k}': 'Connector {k}',
  'Antrieb von {name}': 'Drive of {name}', 'Kabel lösen': 'Disconnect cable', 'verbinden mit …': 'connect to …',
  'Einspeisung laut Eintrag': 'Feed by entry', 'keine': 'none', 'Verbinden mit': 'Connect to',
  'nicht verbunden': 'not connected', 'Gespeist von': 'Fed by',
  'per Kabel': 'by cable', 'laut Eintrag': 'by entry', 'von keinem Booster': 'by no booster',
  '{name}, Ausgang {k}': '{name}, output {k}', 'Booster {n}': 'Booster {n}',
  'laut Fahrkarte: Booster {addr}, Ausgang {k}{an}': 'according to the driving map: booster {addr}, output {k}{an}',
  ' an {zentrale}': ' at {zentrale}',
  'Kabel ziehen: erst einen Anschluss eines Moduls anklicken.': 'Draw cable: first click a terminal of a module.',
  'Kabel ziehen von {von}: jetzt das Ziel anklicken — ein Rückmeldemodul oder eine Weiche.':
    'Draw cable from {von}: now click the target — a feedback module or a turnout.',
  'Dieses Kabel passt hier nicht: ein Booster-Ausgang speist ein Rückmeldemodul, ein Anschluss eines Schaltmoduls treibt eine Weiche.':
    'This cable does not fit here: a booster output feeds a feedback module, a connector of a switching module drives a turnout.',
  'Kabel gezogen: {von} → {nach}.': 'Cable drawn: {von} → {nach}.',
  '{name} (Adresse {adresse})': '{name} (address {adresse})',
  '{name} (Bus {bus}, Adresse {adresse})': '{name} (bus {bus}, address {adresse})',
  'Die Module der Busse werden gelesen …': 'The modules of the buses are being read …',
  'Nummer': 'Number', 'Bus-Adresse': 'Bus address',
  'Schaltkommando anlegen': 'Create switching command', 'Antrieb an': 'Drive at', 'Kommando-Adresse': 'Command address',
  'aus dem Kabel abgeleitet': 'derived from the cable',
  'Erst speichern — das Kommando entsteht nach dem gespeicherten Plan.': 'Save first — the command is made from the saved plan.',
  'Kommando {n} ({kommando}) auf {wo} angelegt.': 'Command {n} ({kommando}) created on {wo}.',
});

export const KABELARTEN = { power2: 'Stromkabel', sw3: 'Antriebskabel' };

// The module kinds as the program's driving map counts them: the feeders with their number of
// outputs, and the switching output modules with their connectors and their letter.
const SPEIST = { booster: 2, boostermaxi: 1, boostermaxip: 1 };
const SCHALTEND = { nolva_ac: [4, 'W'], nolva_dc: [4, 'W'], nolva_acp: [4, 'W'], sekta16fl: [16, 'A'], sekta32fl50: [32, 'A'] };
const ANDERE = new Set(['nolva_ac', 'nolva_dc', 'sekta16fl', 'sekta32fl50', 'nolva_acp', 'pv_nolva2fs', 'pv_lumra4',
  'pv_sekta2fsm', 'pv_lumraws28', 'pv_board', 'booster', 'boostermaxi', 'boostermaxip', 'tachrin']);
// A module of a kind the table lacks counts as a feedback module, as for the program.
export const istMelder = art => !ANDERE.has(typeof art === 'string' ? art : '');
export const istBooster = art => Object.prototype.hasOwnProperty.call(SPEIST, art);
const istSchaltmodul = art => Object.prototype.hasOwnProperty.call(SCHALTEND, art);
// Modules on the switching controller's bus are linked by interface, bus and address.
const amSchaltbus = art => typeof art === 'string' && (istSchaltmodul(art) || art.startsWith('pv_'));

const idText = v => (typeof v === 'number' ? geo.zahlText(v) : String(v ?? ''));
const textVon = v => (typeof v === 'string' ? v : '');
const liste = v => (Array.isArray(v) ? v.filter(x => x && typeof x === 'object') : []);
const KLEMME_ABSTAND = 12;

// The terminals of a module: { port, art (cable kind), aus (true: the cable's start), label }.
export function klemmen(modul) {
  const art = textVon(modul && modul.type);
  if (istBooster(art)) {
    return Array.from({ length: SPEIST[art] }, (_, i) => ({ port: i + 1, art: 'power2', aus: true,
      label: t('Ausgang {k}', { k: i ? 'B' : 'A' }) }));
  }
  if (istSchaltmodul(art)) {
    const [n, buchstabe] = SCHALTEND[art];
    return Array.from({ length: n }, (_, i) => ({ port: i + 1, art: 'sw3', aus: true,
      label: t('Anschluss {k}', { k: buchstabe + (i + 1) }) }));
  }
  if (istMelder(art)) return [{ port: 1, art: 'power2', aus: false, label: t('Einspeisung') }];
  return [];
}

export function klemmePunkt(modul, port) {
  return { x: geo.zahl(modul.px) + 8 + (port - 1) * KLEMME_ABSTAND, y: geo.zahl(modul.py) + 40 };
}

// A booster tile is called as the plan check calls it: its name, else "Booster", and its number.
export function modulName(m) {
  const name = textVon(m.name).trim();
  if (!istBooster(textVon(m.type))) return name || textVon(m.type) || idText(m.id);
  const n = typeof m.num === 'number' && m.num > 0 ? Math.trunc(m.num) : 0;
  return (name || 'Booster') + (n ? ' #' + n : '');
}

// The booster channels that feed a feedback module, as the driving map finds them: along the
// power cables first, else from the module's feed entry ("3b": booster 3, output B).
export function speisequellen(modell, s) {
  const module = liste(modell.modules), kabel = liste(modell.cables);
  const sid = textVon(s.id);
  const aus = [];
  // A cable end's id may be a number, read as its decimal text; a module's must be a text.
  const term = (k, id, port) => k && k.t === 'term' && idText(k.id) !== '' && idText(k.id) === id && (port === undefined || geo.zahl(k.port) === port);
  for (const m of module) {
    if (!istBooster(textVon(m.type)) || !sid) continue;
    for (let c = 1; c <= SPEIST[m.type]; c++) {
      const gespeist = kabel.some(k => k.kind === 'power2' &&
        ((term(k.from, textVon(m.id), c) && term(k.to, sid)) || (term(k.to, textVon(m.id), c) && term(k.from, sid))));
      if (gespeist) aus.push({ modul: m, port: c, weg: 'kabel' });
    }
  }
  if (aus.length) return aus;
  const e = /^(\d+)\s*([abAB])$/.exec(textVon(s.feed).trim());
  if (!e) return aus;
  const n = Number(e[1]), c = /b/i.test(e[2]) ? 2 : 1;
  const m = module.find(x => istBooster(textVon(x.type)) && geo.zahl(x.addr) === n);
  if (m && c <= SPEIST[m.type]) aus.push({ modul: m, port: c, weg: 'eintrag' });
  return aus;
}

// The booster channel feeding each block: the first sensor whose module has a source decides.
export function blockSpeisung(modell) {
  const module = liste(modell.modules);
  const aus = new Map();
  for (const b of liste(modell.blocks)) {
    for (const s of liste(b.sensors)) {
      const m = melderLesen(textVon(s.addr).trim());
      const melder = m && module.find(x => istMelder(x.type) && geo.zahl(x.addr) === m.modul);
      const q = melder ? speisequellen(modell, melder) : [];
      if (q.length) { aus.set(idText(b.id), q[0]); break; }
    }
  }
  return aus;
}

export const boosterItf = uid => {
  const u = textVon(uid).trim(), p = u.lastIndexOf(':');
  return p > 0 ? u.slice(0, p) : '';
};

// ctx: modell(), bearbeitbar(), aendern(fn), waehlen(ref), meldung(text), auswahl(), svg(tag, attrs),
// stueckMitte(inst), zeigen() (whether the wiring is drawn), schnittstellen(), zentraleName(id), karte() (the driving map's
// { revision, speisung } or null), revision(), geaendert(), auffrischen(), istWeiche(type).
export function kabelTeil(ctx) {
  let werkzeug = null;   // null, or { start: null | { modul, port, art, aus } }
  const berichte = { busse: null, schaltbusse: null, laeuft: false, zeit: 0 };
  const BERICHT_ALTER_MS = 10000;   // what the buses report is asked again when older

  const module = () => liste(ctx.modell().modules);
  const modulVon = id => module().find(m => idText(m.id) === id) || null;
  const stueckVon = id => liste(ctx.modell().insts).find(i => idText(i.id) === id) || null;

  function endPunkt(k) {
    if (!k || typeof k !== 'object') return null;
    if (k.t === 'term') {
      const m = modulVon(idText(k.id));
      return m ? klemmePunkt(m, geo.zahl(k.port) || 1) : null;
    }
    const i = stueckVon(idText(k.id));
    return i ? ctx.stueckMitte(i) : null;
  }

  function endName(k) {
    if (!k || typeof k !== 'object') return '?';
    if (k.t === 'term') {
      const m = modulVon(idText(k.id));
      if (!m) return idText(k.id);
      const kl = klemmen(m).find(x => x.port === geo.zahl(k.port));
      return modulName(m) + (kl ? ' · ' + kl.label : '');
    }
    const i = stueckVon(idText(k.id));
    return t('Antrieb von {name}', { name: i ? textVon(i.name).trim() || idText(i.id) : idText(k.id) });
  }

  // The cables and, in edit mode, the modules' terminals, for the layer over the plan.
  function ebene() {
    const g = ctx.svg('g', { id: 'kabel' });
    if (!ctx.zeigen()) return g;
    const fuehrung = geo.darstellung(ctx.modell().settings).kabel;
    g.dataset.fuehrung = fuehrung;
    for (const k of liste(ctx.modell().cables)) {
      const a = endPunkt(k.from), b = endPunkt(k.to);
      if (!a || !b) continue;
      const d = geo.kabelPfad(a, b, fuehrung);
      const art = KABELARTEN[k.kind] ? k.kind : 'anders';
      const kg = ctx.svg('g', { class: 'kabel kabel-' + art, 'data-obj': 'cables:' + idText(k.id), 'data-kabel-art': textVon(k.kind) });
      kg.append(ctx.svg('path', { d, class: 'kabel-griff' }), ctx.svg('path', { d, class: 'kabel-linie' }));
      g.append(kg);
    }
    if (!ctx.bearbeitbar()) return g;
    for (const m of module()) {
      for (const kl of klemmen(m)) {
        const p = klemmePunkt(m, kl.port);
        const start = werkzeug && werkzeug.start && werkzeug.start.modul === idText(m.id) && werkzeug.start.port === kl.port;
        const c = ctx.svg('circle', { cx: p.x, cy: p.y, r: 4, class: 'klemme klemme-' + kl.art + (start ? ' start' : ''),
                                      'data-klemme': idText(m.id) + '|' + kl.port });
        const titel = ctx.svg('title');
        titel.textContent = modulName(m) + ' · ' + kl.label;
        c.append(titel);
        g.append(c);
      }
    }
    return g;
  }

  function neueKabelId(m) {
    const belegt = new Set(liste(m.cables).map(k => idText(k.id)));
    let n = Math.max(1, Math.trunc(geo.zahl(m.counters.cid)) || 1);
    while (belegt.has('c' + n)) n++;
    m.counters.cid = n + 1;
    return 'c' + n;
  }

  // A cable from terminal `von` to a target: { t: 'term', modul } or { t: 'obj', stueck }.
  // The start may also be the feedback module's input, the target then a booster's output.
  function verbinden(von, ziel) {
    let kabel = null;
    if (von.art === 'power2') {
      const m = ziel.t === 'term' ? modulVon(ziel.modul) : null;
      const kl = m ? klemmen(m).filter(x => x.art === 'power2' && x.aus !== von.aus) : [];
      const gegen = kl.find(x => ziel.port === undefined || x.port === ziel.port) || null;
      if (gegen && m && idText(m.id) !== von.modul) {
        const a = { t: 'term', id: von.modul, port: von.port }, b = { t: 'term', id: idText(m.id), port: gegen.port };
        kabel = { kind: 'power2', from: von.aus ? a : b, to: von.aus ? b : a };
      }
    } else if (von.art === 'sw3' && ziel.t === 'obj') {
      const i = stueckVon(ziel.stueck);
      if (i && ctx.istWeiche(i.type)) kabel = { kind: 'sw3', from: { t: 'term', id: von.modul, port: von.port },
                                                to: { t: 'obj', id: i.id, slot: 'drive' } };
    }
    if (!kabel) {
      ctx.meldung(t('Dieses Kabel passt hier nicht: ein Booster-Ausgang speist ein Rückmeldemodul, ein Anschluss eines Schaltmoduls treibt eine Weiche.'));
      return false;
    }
    const gleich = (x, y) => x && y && x.t === y.t && idText(x.id) === idText(y.id) && geo.zahl(x.port) === geo.zahl(y.port) && textVon(x.slot) === textVon(y.slot);
    ctx.aendern(m => {
      // A connector drives one turnout and a drive hangs at one connector; the same power
      // cable twice is one.
      m.cables = m.cables.filter(k => !(k && (
        (kabel.kind === 'sw3' && k.kind === 'sw3' && (gleich(k.from, kabel.from) || gleich(k.to, kabel.to))) ||
        (k.kind === kabel.kind && gleich(k.from, kabel.from) && gleich(k.to, kabel.to)))));
      m.cables.push({ id: neueKabelId(m), ...kabel });
      if (kabel.kind === 'sw3') {
        // A drive on the switching controller's output is switched by it.
        const i = m.insts.find(x => x && idText(x.id) === idText(kabel.to.id));
        if (i) i.swProto = 'pv';
      }
    });
    ctx.meldung(t('Kabel gezogen: {von} → {nach}.', { von: endName(kabel.from), nach: endName(kabel.to) }));
    return true;
  }

  function werkzeugAn() {
    werkzeug = { start: null };
    document.body.dataset.kabelWerkzeug = 'an';
    ctx.meldung(t('Kabel ziehen: erst einen Anschluss eines Moduls anklicken.'));
    ctx.neuZeichnen();
  }

  function werkzeugAus() {
    werkzeug = null;
    delete document.body.dataset.kabelWerkzeug;
    ctx.neuZeichnen();
  }

  // A pointer press in edit mode; true when the wiring took it.
  function zeiger(e) {
    if (!ctx.bearbeitbar()) return false;
    const klemme = e.target.closest && e.target.closest('[data-klemme]');
    if (klemme) {
      const [modul, port] = klemme.dataset.klemme.split('|');
      const m = modulVon(modul), kl = m && klemmen(m).find(x => x.port === Number(port));
      if (!kl) return true;
      if (werkzeug && werkzeug.start) {
        const von = werkzeug.start;
        if (verbinden(von, { t: 'term', modul, port: kl.port })) werkzeugAus();
        return true;
      }
      werkzeug = { start: { modul, port: kl.port, art: kl.art, aus: kl.aus } };
      document.body.dataset.kabelWerkzeug = 'start';
      ctx.meldung(t('Kabel ziehen von {von}: jetzt das Ziel anklicken — ein Rückmeldemodul oder eine Weiche.',
                    { von: modulName(m) + ' · ' + kl.label }));
      ctx.neuZeichnen();
      return true;
    }
    const kabel = e.target.closest && e.target.closest('[data-obj^="cables:"]');
    if (kabel && !(werkzeug && werkzeug.start)) {
      ctx.waehlen({ sammlung: 'cables', id: kabel.dataset.obj.slice('cables:'.length) });
      return true;
    }
    if (!werkzeug) return false;
    const o = e.target.closest && e.target.closest('[data-obj]');
    // Before a terminal is chosen a click selects as ever; one beside the plan's objects ends the tool.
    if (!werkzeug.start) {
      if (!o) werkzeugAus();
      return false;
    }
    if (o) {
      const [sammlung, ...rest] = o.dataset.obj.split(':');
      const id = rest.join(':');
      const ziel = sammlung === 'modules' ? { t: 'term', modul: id } : sammlung === 'insts' ? { t: 'obj', stueck: id } : null;
      if (ziel && verbinden(werkzeug.start, ziel)) werkzeugAus();
      else if (!ziel) ctx.meldung(t('Dieses Kabel passt hier nicht: ein Booster-Ausgang speist ein Rückmeldemodul, ein Anschluss eines Schaltmoduls treibt eine Weiche.'));
      return true;
    }
    werkzeugAus();
    return false;
  }

  // Deleting an object takes the cables at it with it (in the same undo step).
  function nachLoeschen(m, ref) {
    const art = ref.sammlung === 'modules' ? 'term' : ref.sammlung === 'insts' ? 'obj' : '';
    if (!art || !Array.isArray(m.cables)) return;
    const trifft = k => k && typeof k === 'object' && k.t === art && idText(k.id) === ref.id;
    m.cables = m.cables.filter(k => !(k && (trifft(k.from) || trifft(k.to))));
  }

  // ---- the inspector ---------------------------------------------------------------------------

  const zeile = (beschriftung, ...inhalt) => el('label', { class: 'feld' }, el('span', {}, t(beschriftung)), ...inhalt);
  const gruppe = (titel, ...felder) => el('fieldset', { class: 'gruppe-feld', dataset: { gruppe: titel } }, el('legend', {}, t(titel)), ...felder);

  function wahl(name, werte, jetzt, aendern) {
    const s = el('select', { dataset: { feld: name }, disabled: !ctx.bearbeitbar() });
    const alle = [...werte];
    if (jetzt && !alle.some(([w]) => w === jetzt)) alle.push([jetzt, jetzt + ' (' + t('unbekannt') + ')']);
    for (const [w, l] of alle) s.append(el('option', { value: w }, l));
    s.value = jetzt;
    s.addEventListener('change', () => aendern(s.value));
    return s;
  }

  // Where a terminal's cables go, with a way to take each off and to draw one to a target.
  function klemmenGruppe(o) {
    const m = ctx.modell();
    const id = idText(o.id);
    const zeilen = klemmen(o).map(kl => {
      const an = liste(m.cables).filter(k => [k.from, k.to].some(e => e && e.t === 'term' && idText(e.id) === id && geo.zahl(e.port) === kl.port));
      const ziele = an.map(k => {
        const gegen = k.from && k.from.t === 'term' && idText(k.from.id) === id && geo.zahl(k.from.port) === kl.port ? k.to : k.from;
        return el('li', { dataset: { kabel: idText(k.id) } }, el('span', { dataset: { feld: 'kabel-ziel' } }, endName(gegen)), ' ',
          el('button', { type: 'button', title: t('Kabel lösen'), 'aria-label': t('Kabel lösen'), disabled: !ctx.bearbeitbar(),
                         dataset: { aktion: 'kabel-weg' },
                         on: { click: () => ctx.aendern(mm => { mm.cables = mm.cables.filter(x => !(x && idText(x.id) === idText(k.id))); }) } }, '×'));
      });
      const kandidaten = kl.art === 'sw3'
        ? liste(m.insts).filter(i => ctx.istWeiche(i.type)).map(i => ['obj:' + idText(i.id), textVon(i.name).trim() || idText(i.id)])
        : module().filter(x => idText(x.id) !== id && klemmen(x).some(y => y.art === 'power2' && y.aus !== kl.aus))
          .map(x => ['term:' + idText(x.id), modulName(x)]);
      const neu = wahl('kabel-' + kl.port, [['', t('verbinden mit …')], ...kandidaten], '', wert => {
        const [art, ...rest] = wert.split(':');
        if (!art) return;
        verbinden({ modul: id, port: kl.port, art: kl.art, aus: kl.aus },
                  art === 'obj' ? { t: 'obj', stueck: rest.join(':') } : { t: 'term', modul: rest.join(':') });
      });
      return el('div', { class: 'klemmenzeile', dataset: { klemme: String(kl.port) } },
        el('span', { class: 'leise' }, kl.label + (an.length ? '' : ' — ' + t('frei'))), el('ul', { class: 'kabelziele' }, ...ziele), neu);
    });
    return zeilen.length ? gruppe('Anschlüsse', ...zeilen) : null;
  }

  // The feed entry as one of the plan's booster outputs.
  function feedFeld(o) {
    const werte = [['', t('keine')]];
    for (const b of module().filter(x => istBooster(x.type) && geo.zahl(x.addr) > 0)) {
      for (let c = 1; c <= SPEIST[b.type]; c++) {
        werte.push([geo.zahl(b.addr) + (c === 2 ? 'b' : 'a'),
                    t('{name}, Ausgang {k}', { name: modulName(b) + ' (' + t('Booster {n}', { n: geo.zahl(b.addr) }) + ')', k: c === 2 ? 'B' : 'A' })]);
      }
    }
    return zeile('Einspeisung laut Eintrag', wahl('feed', werte, textVon(o.feed), wert => ctx.aendern(() => {
      if (wert) o.feed = wert;
      else delete o.feed;
    })));
  }

  // The booster that feeds this feedback module, with how it was found, and what the driving
  // map of the last save says for its number.
  function gespeistZeile(o) {
    const q = speisequellen(ctx.modell(), o);
    const text = q.length
      ? q.map(x => t('{name}, Ausgang {k}', { name: modulName(x.modul), k: x.port === 2 ? 'B' : 'A' }) + ' — ' + t(x.weg === 'kabel' ? 'per Kabel' : 'laut Eintrag')).join('; ')
      : t('von keinem Booster');
    const karte = ctx.karte();
    const eintraege = [];
    if (karte && karte.revision === ctx.revision() && karte.speisung && typeof karte.speisung === 'object') {
      for (const [key, f] of Object.entries(karte.speisung)) {
        if (!f || key.slice(key.lastIndexOf('|') + 1) !== geo.zahlText(geo.zahl(o.addr))) continue;
        eintraege.push(t('laut Fahrkarte: Booster {addr}, Ausgang {k}{an}', {
          addr: geo.zahl(f.addr), k: f.channel === 'b' ? 'B' : 'A',
          an: textVon(f.itf) ? t(' an {zentrale}', { zentrale: ctx.zentraleName(f.itf) }) : '' }));
      }
    }
    return zeile('Gespeist von', el('output', { dataset: { feld: 'gespeist', weg: q.length ? q[0].weg : '' } }, text),
      ...eintraege.map(e => el('small', { class: 'leise', dataset: { feld: 'fahrkarte-speisung' } }, e)),
      ctx.geaendert() && eintraege.length ? el('small', { class: 'leise' }, t('Stand der letzten Speicherung')) : null);
  }

  // What the buses report: the module buses' states, and the switching controllers' boards.
  async function berichteHolen() {
    if (berichte.laeuft) return;
    berichte.laeuft = true;
    try {
      const r = await anfragen('/api/booster/poll');
      berichte.busse = r.ok && r.daten && r.daten.states && typeof r.daten.states === 'object' ? r.daten.states : {};
      const schalt = {};
      for (const i of ctx.schnittstellen().filter(s => s.deviceId === 9)) {
        const b = await anfragen('/api/pravik/boards?id=' + encodeURIComponent(i.id));
        if (b.ok && b.daten && Array.isArray(b.daten.buses)) schalt[i.id] = b.daten.buses;
      }
      berichte.schaltbusse = schalt;
      // Buses that report nothing yet (a station still connecting) are asked again soon.
      const leer = !Object.values(berichte.busse).some(st => liste(st && st.modules).length) && !Object.keys(schalt).length;
      berichte.zeit = leer ? Date.now() - BERICHT_ALTER_MS + 2000 : Date.now();
      if (leer) setTimeout(() => ctx.auffrischen(), 2100);
      ctx.auffrischen();
    } finally {
      berichte.laeuft = false;
    }
  }

  function uidFeld(o) {
    if (Date.now() - berichte.zeit > BERICHT_ALTER_MS) berichteHolen();
    const art = textVon(o.type);
    const werte = [['', t('nicht verbunden')]];
    const name = id => ctx.zentraleName(id);
    if (amSchaltbus(art)) {
      for (const [itf, busse] of Object.entries(berichte.schaltbusse || {})) {
        for (const bus of liste(busse)) {
          for (const mod of liste(bus.live)) {
            if (!(geo.zahl(mod.address) > 0)) continue;
            werte.push([`${itf}:${geo.zahl(bus.bus)}:${geo.zahl(mod.address)}`,
              name(itf) + ' · ' + t('{name} (Bus {bus}, Adresse {adresse})', { name: textVon(mod.name).trim() || textVon(mod.kind), bus: geo.zahl(bus.bus), adresse: geo.zahl(mod.address) })]);
          }
        }
      }
    } else {
      for (const [itf, st] of Object.entries(berichte.busse || {})) {
        for (const mod of liste(st && st.modules)) {
          // A booster tile links to a booster, another module to anything but one.
          if (!(geo.zahl(mod.address) > 0) || istBooster(art) !== !!mod.booster) continue;
          werte.push([`${itf}:${geo.zahl(mod.address)}`,
            name(itf) + ' · ' + t('{name} (Adresse {adresse})', { name: textVon(mod.name).trim() || textVon(mod.typeName) || textVon(mod.kind), adresse: geo.zahl(mod.address) })]);
        }
      }
    }
    const s = wahl('uid', werte, textVon(o.uid), wert => ctx.aendern(() => {
      if (!wert) { delete o.uid; return; }
      o.uid = wert;
      // A booster tile shows and switches the booster of that bus address.
      if (istBooster(art)) o.addr = Number(wert.slice(wert.lastIndexOf(':') + 1));
    }));
    const lesen = !berichte.busse ? el('small', { class: 'leise' }, t('Die Module der Busse werden gelesen …')) : null;
    return zeile('Verbinden mit', s, lesen);
  }

  function modulFelder(o) {
    const teile = [];
    if (istBooster(o.type)) {
      const num = el('input', { type: 'text', inputMode: 'numeric', dataset: { feld: 'num' }, disabled: !ctx.bearbeitbar(),
                                value: o.num === undefined ? '' : String(o.num) });
      num.addEventListener('change', () => ctx.aendern(() => {
        const n = Number(num.value.trim());
        if (num.value.trim() === '' || !Number.isInteger(n) || n < 0) delete o.num;
        else o.num = n;
      }));
      teile.push(zeile('Nummer', num));
    }
    teile.push(uidFeld(o));
    if (istMelder(o.type)) teile.push(feedFeld(o), gespeistZeile(o));
    teile.push(klemmenGruppe(o));
    return teile.filter(Boolean);
  }

  function kabelFelder(o) {
    return [
      zeile('Art', el('output', { dataset: { feld: 'kind' } }, t(KABELARTEN[o.kind] || textVon(o.kind)))),
      zeile('Von', el('output', { dataset: { feld: 'from' } }, endName(o.from))),
      zeile('Nach', el('output', { dataset: { feld: 'to' } }, endName(o.to))),
    ];
  }

  // The drive cable of a turnout, if it has one: its module's terminal.
  function antriebVon(stueck) {
    const id = idText(stueck.id);
    const k = liste(ctx.modell().cables).find(x => x.kind === 'sw3' && x.to && x.to.slot === 'drive' && idText(x.to.id) === id);
    return k ? k.from : null;
  }

  // A turnout wired to a switching module: where its drive hangs, the command address the
  // program derived for it, and the creation of that command on the device.
  const angelegt = new Map();   // turnout id -> { text, fehler }
  function weicheFelder(o) {
    const antrieb = antriebVon(o);
    if (!antrieb) return null;
    const id = idText(o.id);
    const knoten = typeof o.pvNode === 'number' ? String(o.pvNode + 1) : '—';
    const ergebnis = angelegt.get(id);
    const aus = el('output', { dataset: { feld: 'kommando-ergebnis', art: ergebnis ? (ergebnis.fehler ? 'fehler' : 'ok') : '' },
                               class: ergebnis && ergebnis.fehler ? 'fehler' : 'leise' }, ergebnis ? ergebnis.text : '');
    const knopf = el('button', { type: 'button', dataset: { aktion: 'kommando-anlegen' }, disabled: ctx.geaendert() },
                     t('Schaltkommando anlegen'));
    knopf.addEventListener('click', async () => {
      knopf.disabled = true;
      const a = await anfragen('/api/pravik/weiche/anlegen', { methode: 'POST', json: { weiche: o.id } });
      const d = a.daten || {};
      angelegt.set(id, a.ok
        ? { text: t('Kommando {n} ({kommando}) auf {wo} angelegt.', { n: geo.zahl(d.adresse) + 1, kommando: textVon(d.kommando), wo: serverText(textVon(d.wo)) }), fehler: false }
        : { text: serverText(a.meldung), fehler: true });
      ctx.auffrischen(true);
    });
    return gruppe('Verkabelung',
      zeile('Antrieb an', el('output', { dataset: { feld: 'antrieb' } }, endName(antrieb))),
      zeile('Kommando-Adresse', el('output', { dataset: { feld: 'kommando-adresse' } }, knoten),
            typeof o.pvNode === 'number' ? el('small', { class: 'leise' }, t('aus dem Kabel abgeleitet')) : null),
      knopf, ctx.geaendert() ? el('small', { class: 'leise' }, t('Erst speichern — das Kommando entsteht nach dem gespeicherten Plan.')) : null,
      aus);
  }

  return {
    istBooster,
    weicheFelder,
    ebene,
    zeiger,
    nachLoeschen,
    modulFelder,
    kabelFelder,
    antriebVon,
    endName,
    werkzeug: () => (werkzeug ? werkzeugAus() : werkzeugAn()),
    fehlerText: a => serverText(a.meldung),
  };
}
